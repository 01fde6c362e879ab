/*
 * Loads a disc image described by an INI control file with .img and .sub siblings.
 * ParseControlFile turns the [CloneCD], [Disc], [CDText] and [Entry n] keys into a full TOC block
 * and a CD-TEXT block with computed pack CRCs; ReadControlFile copies them into heap blocks and
 * MountInfo fields. BuildSessionExtentList maps each session, from its first track to its
 * lead-out, onto runs of the .img file, where sessions lie back to back and the gaps between them
 * are not stored. LoadCloneCdImage runs these in order, then checks the lead-out and the .img
 * size. Any failure after the TOC is stored goes through ReleaseLoad, which frees what MountInfo
 * holds and restores its presets.
 */
#include "descriptor/clonecd.h"

#include "common/bytes.h"
#include "common/crc.h"
#include "common/ecma130.h"
#include "common/strings.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/text.h"
#include "toc/cd_text.h"
#include "toc/full_toc.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace nimbrova {

namespace {

using ecma130::kRawSectorBytes;

// Enough for a raw sector's sync pattern and the mode and submode bytes read by
// SectorModeOfRawBytes.
constexpr std::size_t kSectorModeProbeBytes = 32;
// Point 0xA2: the lead-out of a session.
constexpr std::uint8_t kPointA2 = kPointLeadOut;
// A CD-TEXT entry: 16 bytes as two-digit hexadecimal numbers with a blank between.
constexpr std::size_t kCdTextEntryMinChars = 47;
// The 16 bytes taken from the file; the pack's CRC is stored right after them, at byte 16.
constexpr std::size_t kCdTextEntryBytes = 16;
constexpr std::uint32_t kMaxSessions = 99;

// Always returns false, so a caller can fail with `return Fail(...)`.
bool Fail(CloneCdProblem* problem, std::string reason, std::u16string text = {}) {
  problem->reason = std::move(reason);
  problem->text = std::move(text);
  return false;
}

// A text for the user, formatted like the error text.
template <typename... Args>
std::u16string Text(const char16_t* format, const Args&... args) {
  // A trailing empty FormatArg keeps the array non-empty when there are no arguments; the span
  // leaves it out.
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return FormatWideString(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

std::string Section(const char* prefix, std::uint32_t number) { return prefix + std::to_string(number); }

// A key that must be there: present and not empty.
bool Required(const IniFile& file, std::string_view section, std::string_view key, int base, std::uint32_t* value,
              CloneCdProblem* problem) {
  // An absent key and an empty value both read as empty and fail alike.
  const std::string_view text = file.Get(section, key);
  if (text.empty()) {
    return Fail(problem, "[" + std::string(section) + "] " + std::string(key) + " is missing");
  }
  *value = ParseUnsigned32(text, base);
  return true;
}

// A key with a default: only an empty value counts as missing.
bool WithDefault(const IniFile& file, std::string_view section, std::string_view key, std::string_view fallback,
                 std::uint32_t* value, CloneCdProblem* problem) {
  // The fallback only applies when the key is absent; a key written with an empty value still
  // fails.
  const std::string_view text = file.Get(section, key, fallback);
  if (text.empty()) return Fail(problem, "[" + std::string(section) + "] " + std::string(key) + " is empty");
  *value = ParseUnsigned32(text, 10);
  return true;
}

// One "Entry %d" of [CDText]: 16 hexadecimal numbers, the low byte of each.
bool ParseCdTextEntry(std::string_view text, std::uint8_t* pack) {
  // 47 characters is 16 two-digit numbers with 15 blanks between them.
  if (text.size() < kCdTextEntryMinChars) return false;
  for (std::size_t i = 0; i < kCdTextEntryBytes; ++i) {
    std::size_t end = 0;
    const std::uint32_t value = ParseUnsigned32(text, 16, &end);
    // end is the count of characters consumed; 0 means no number could be read there.
    if (end == 0) return false;
    // Only the low byte is kept, so a value such as 1FF stores 0xFF.
    pack[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(end);
  }
  return true;
}

struct TocKey {
  const char* name;
  int base;
};
// The keys of one "Entry %d" in the order they are read.
constexpr TocKey kTocKeys[] = {{"Session", 10}, {"Point", 16}, {"ADR", 16},  {"Control", 16},
                               {"TrackNo", 10}, {"AMin", 10},  {"ASec", 10}, {"AFrame", 10},
                               {"Zero", 10},    {"PMin", 10},  {"PSec", 10}, {"PFrame", 10}};
// These indices must follow the order of kTocKeys, since values[k] is filled in that order.
enum TocKeyIndex { kSession, kPoint, kAdr, kControl, kTrackNo, kAMin, kASec, kAFrame, kZero, kPMin, kPSec, kPFrame };

TocDescriptor DescriptorOf(const std::uint32_t (&v)[std::size(kTocKeys)]) {
  TocDescriptor d{};
  d.session = static_cast<std::uint8_t>(v[kSession]);
  // ADR goes in the high nibble and Control in the low one: ADR 1 with Control 4 gives 0x14.
  d.adrControl = static_cast<std::uint8_t>(((v[kAdr] & 0xF) << 4) | (v[kControl] & 0xF));
  d.tno = static_cast<std::uint8_t>(v[kTrackNo]);
  d.point = static_cast<std::uint8_t>(v[kPoint]);
  d.minute = static_cast<std::uint8_t>(v[kAMin]);
  d.second = static_cast<std::uint8_t>(v[kASec]);
  d.frame = static_cast<std::uint8_t>(v[kAFrame]);
  d.zero = static_cast<std::uint8_t>(v[kZero]);
  d.pMinute = static_cast<std::uint8_t>(v[kPMin]);
  d.pSecond = static_cast<std::uint8_t>(v[kPSec]);
  d.pFrame = static_cast<std::uint8_t>(v[kPFrame]);
  return d;
}

// Version 3 files say each track's sector mode in [TRACK n] MODE; byte 2 of the track's
// descriptor carries it as a sectorMode (0 unknown, 1 audio, 2 mode 1, 3 mode 2).
std::uint8_t SectorModeCode(const IniFile& file, const TocDescriptor& d) {
  // Without a MODE key, the control nibble is the fallback: 0 means audio, anything else is
  // unknown.
  std::uint8_t code = (d.adrControl & 0x0F) == 0 ? kSectorModeAudio : kSectorModeUnknown;
  // Only ADR 1 entries with points up to 99 are tracks; lead-in points such as 0xA2 keep the
  // fallback.
  if ((d.adrControl >> 4) != 1 || d.point > 99) return code;
  const std::string_view mode = file.Get(Section("TRACK ", d.point), "MODE");
  // A track whose [TRACK n] section lacks MODE counts as unknown, even when its control nibble
  // says audio.
  if (mode.empty()) return kSectorModeUnknown;
  switch (ParseUnsigned32(mode, 10)) {
    case 0:
      return kSectorModeAudio;
    case 1:
      return kSectorModeMode1;
    case 2:
      return kSectorModeMode2Formless;
    default:
      return code;
  }
}

std::int64_t LbaOf(std::uint8_t minute, std::uint8_t second, std::uint8_t frame) {
  // Minutes, seconds and frames to a frame count at 75 per second, less kLeadInOffset; for
  // example, 01:00:00 counts 4500 frames before the offset is taken off.
  return (std::int64_t{minute} * 60 + second) * 75 + frame - kLeadInOffset;
}

TocDescriptor DescriptorAt(std::span<const std::uint8_t> toc, std::size_t i) {
  TocDescriptor d;
  // No bounds check here; callers keep i below DescriptorCount.
  std::memcpy(&d, toc.data() + kTocHeaderBytes + i * kTocDescriptorBytes, sizeof(d));
  return d;
}

std::size_t DescriptorCount(std::span<const std::uint8_t> toc) {
  if (toc.size() < kTocHeaderBytes) return 0;
  const std::size_t length = LoadBE16(toc.data());
  // The length field counts the two header bytes after it plus the descriptors, so a length below
  // 2 means none.
  const std::size_t count = length < 2 ? 0 : (length - 2) / kTocDescriptorBytes;
  // Never more than the block holds, whatever its length field says.
  return std::min(count, (toc.size() - kTocHeaderBytes) / kTocDescriptorBytes);
}

// The control file's bytes, at most kCloneCdMaxControlFileBytes of them.
bool ReadWholeFile(const char16_t* path, std::string* text, CloneCdProblem* problem) {
  std::uint64_t size = 0;
  // Reading stops at kCloneCdMaxControlFileBytes; size reports the file's actual size for the
  // message.
  switch (os::ReadWholeFile(path, kCloneCdMaxControlFileBytes, text, &size)) {
    case os::WholeFile::kRead:
      return true;
    case os::WholeFile::kCannotOpen:
      return Fail(problem, "cannot open the control file (error " + std::to_string(os::GetLastError()) + ")");
    case os::WholeFile::kTooLarge:
      return Fail(problem, "control file of " + std::to_string(size) + " bytes",
                  u"The control file is larger than 16 MB; it is not a CloneCD control file");
    case os::WholeFile::kCannotRead:
      break;
  }
  return Fail(problem, "cannot read the control file (error " + std::to_string(os::GetLastError()) + ")");
}

// The path with its extension (after the file name's last '.') replaced.
std::u16string Sibling(const std::u16string& path, std::size_t extensionOffset, const char16_t* extension) {
  // The extension offset is where the extension starts, so "disc.ccd" with an offset of 5 becomes
  // "disc.img".
  return path.substr(0, extensionOffset) + extension;
}

os::Handle OpenForReading(const std::u16string& path) {
  return os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
}

void StoreSubchannelFile(MountInfo* info, os::Handle file) {
  // A missing .sub file is stored as 0.
  const std::uint64_t value = file == os::kInvalidHandle ? 0 : static_cast<std::uint64_t>(file);
  // kindData is a byte array, so the value is copied in at the field's offset and not written
  // through a CloneCdKindData pointer.
  std::memcpy(info->kindData + offsetof(CloneCdKindData, subchannelFile), &value, sizeof(value));
}

// What a failed load leaves behind: nothing open, nothing allocated, the presets of the
// dispatch back in place.
int ReleaseLoad(MountInfo* info, int result) {
  // Release comes first, so whatever the load attached is freed before the fields are reset.
  ReleaseMountInfo(info);
  info->imageKind = kImageKindSingleFile;
  info->sessionCount = 1;
  info->dataScrambled = 0;
  info->sectorSize = 0;
  info->sectorCount = 0;
  info->mediaType = 0;
  std::memset(info->kindData, 0, sizeof(info->kindData));
  return result;
}

int Refuse(MountInfo* info, char16_t* errorText, const CloneCdProblem& problem) {
  // The message goes through a %s format, so the problem text is never read as a format string.
  FormatWide(errorText, kErrorTextUnits, u"%s", problem.text.c_str());
  return ReleaseLoad(info, kLoaderBadImage);
}

// The bytes of the .img file the layout reads: the stored runs of the extents, or the
// sectors from 0 to the lead-out.
std::uint64_t StoredBytesNeeded(std::span<const Extent> extents, std::uint32_t sectorCount) {
  // Without extents, the .img is one contiguous run of raw sectors from 0 to the lead-out.
  if (extents.empty()) return std::uint64_t{sectorCount} * kRawSectorBytes;
  std::uint64_t needed = 0;
  for (const Extent& e : extents) {
    // Gap extents store no bytes.
    if (e.bytesPerSector == 0) continue;
    // The largest end offset of any stored run; for example, a run at offset 0 of 200 sectors
    // needs 200 * kRawSectorBytes bytes.
    needed = std::max(needed, e.fileOffset + std::uint64_t{e.endSector - e.firstSector} * e.bytesPerSector);
  }
  return needed;
}

}  // namespace

// Reads the keys in a fixed order and reports the first problem found. It fills control only as
// far as it gets, so a false return leaves control partly written.
bool ParseControlFile(const IniFile& file, CloneCdControl* control, CloneCdProblem* problem) {
  std::uint32_t version = 0;
  std::uint32_t entries = 0;
  std::uint32_t sessions = 0;
  // The first missing key among Version, TocEntries and Sessions is the one reported.
  if (!Required(file, "CloneCD", "Version", 10, &version, problem) ||
      !Required(file, "Disc", "TocEntries", 10, &entries, problem) ||
      !Required(file, "Disc", "Sessions", 10, &sessions, problem)) {
    return false;
  }
  // The counts are checked whole: cut to the width of their field, a damaged count
  // would describe another disc.
  if (entries > kCloneCdMaxTocEntries) {
    return Fail(problem, "TocEntries " + std::to_string(entries),
                Text(u"The control file lists %u TOC entries; a full TOC holds at most %u", entries, kCloneCdMaxTocEntries));
  }
  if (sessions == 0 || sessions > kMaxSessions) {
    return Fail(problem, "Sessions " + std::to_string(sessions),
                Text(u"The control file gives the disc %u sessions; a disc has 1 to 99", sessions));
  }
  control->version = static_cast<std::uint16_t>(version);
  control->sessions = static_cast<std::uint8_t>(sessions);

  control->dataScrambled = 0;
  // Only files below version 2 carry DataTracksScrambled; it defaults to 1, so data counts as
  // scrambled.
  if (control->version < 2) {
    std::uint32_t scrambled = 0;
    if (!WithDefault(file, "Disc", "DataTracksScrambled", "1", &scrambled, problem)) return false;
    control->dataScrambled = scrambled != 0 ? 1 : 0;
  }

  std::uint32_t cdTextBytes = 0;
  if (!WithDefault(file, "Disc", "CDTextLength", "0", &cdTextBytes, problem)) return false;
  if (cdTextBytes > kCloneCdMaxCdTextBytes) {
    return Fail(problem, "CDTextLength " + std::to_string(cdTextBytes),
                Text(u"The control file gives %u bytes of CD-TEXT; a CD-TEXT block holds at most %u", cdTextBytes, kCloneCdMaxCdTextBytes));
  }
  // Only whole packs can be read from [CDText] entries.
  if (cdTextBytes % kCdTextPackBytes != 0) {
    return Fail(problem, "CDTextLength " + std::to_string(cdTextBytes) + " is not whole packs");
  }
  control->cdText.clear();
  if (cdTextBytes != 0) {
    control->cdText.assign(kCdTextHeaderBytes + cdTextBytes, 0);
    // Like the TOC, the length counts the two header bytes after the length field itself.
    StoreBE16(control->cdText.data(), static_cast<std::uint16_t>(cdTextBytes + 2));
    for (std::uint32_t i = 0; i < cdTextBytes / kCdTextPackBytes; ++i) {
      std::uint8_t* pack = control->cdText.data() + kCdTextHeaderBytes + std::size_t{i} * kCdTextPackBytes;
      const std::string key = Section("Entry ", i);
      if (!ParseCdTextEntry(file.Get("CDText", key), pack)) {
        return Fail(problem, "[CDText] " + key + " is not 16 hexadecimal bytes");
      }
      // The pack CRC is recomputed, so the file only has to give the 16 data bytes.
      StoreBE16(pack + kCdTextEntryBytes, CdTextPackCrc(pack));
    }
  }

  control->fullToc.assign(kTocHeaderBytes + std::size_t{entries} * kTocDescriptorBytes, 0);
  StoreBE16(control->fullToc.data(), static_cast<std::uint16_t>(entries * kTocDescriptorBytes + 2));
  // Byte 2 is the first session, always 1, and byte 3 is the last session, given by the session
  // count.
  control->fullToc[2] = 1;
  control->fullToc[3] = control->sessions;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::string section = Section("Entry ", i);
    std::uint32_t values[std::size(kTocKeys)] = {};
    for (std::size_t k = 0; k < std::size(kTocKeys); ++k) {
      // All twelve keys are required for every entry; the first one missing fails the whole parse.
      if (!Required(file, section, kTocKeys[k].name, kTocKeys[k].base, &values[k], problem)) return false;
    }
    TocDescriptor d = DescriptorOf(values);
    // From version 3 on, the TNO byte carries the sector mode code, which BuildSessionExtentList
    // later reads as the track's mode.
    if (control->version > 2) d.tno = SectorModeCode(file, d);
    std::memcpy(control->fullToc.data() + kTocHeaderBytes + std::size_t{i} * kTocDescriptorBytes, &d, sizeof(d));
  }
  return true;
}

// On success, the caller takes the returned TOC block, and info holds the CD-TEXT block along with
// the session count and scrambling flag.
std::uint8_t* ReadControlFile(const char16_t* path, MountInfo* info, CloneCdProblem* problem) {
  CloneCdProblem ignored;
  // A problem argument is optional; without one, the reasons are written to a local and dropped.
  if (problem == nullptr) problem = &ignored;
  std::string text;
  if (path == nullptr || info == nullptr || !ReadWholeFile(path, &text, problem)) return nullptr;
  const IniFile file(std::move(text));
  CloneCdControl control;
  if (!ParseControlFile(file, &control, problem)) return nullptr;
  std::uint8_t* toc = CopyToHeapBlock(control.fullToc);
  std::uint8_t* cdText = control.cdText.empty() ? nullptr : CopyToHeapBlock(control.cdText);
  // If either copy fails, both are freed, so no partial result is handed back.
  if (toc == nullptr || (!control.cdText.empty() && cdText == nullptr)) {
    os::HeapFree(toc);
    os::HeapFree(cdText);
    Fail(problem, "out of memory");
    return nullptr;
  }
  // info is changed only after both blocks exist, so a failed read leaves it untouched.
  info->sessionCount = control.sessions;
  info->dataScrambled = control.dataScrambled;
  info->cdText = BlockField(cdText);
  return toc;
}

// Reads the mode from a raw sector's header: mode 1, or mode 2 split by the submode's form-2 bit.
std::uint8_t SectorModeOfRawBytes(std::span<const std::uint8_t> first) {
  if (first.size() < kSectorModeProbeBytes ||
      std::memcmp(first.data(), ecma130::kSyncPattern, ecma130::kSyncBytes) != 0) {
    return kSectorModeUnknown;
  }
  switch (first[ecma130::kModeByteOffset]) {
    case 1:
      return kSectorModeMode1;
    case 2:
      return (first[ecma130::kSubmodeByteOffset] & ecma130::kSubmodeForm2) != 0 ? kSectorModeMode2Form2
                                                                               : kSectorModeMode2Form1;
    default:
      return kSectorModeUnknown;
  }
}

// Reads 32 bytes at offset, moving the file pointer, and classifies them as a raw sector.
std::uint8_t DetectSectorMode(os::Handle file, std::uint64_t offset) {
  std::uint8_t first[kSectorModeProbeBytes] = {};
  std::uint32_t read = 0;
  // An offset above INT64_MAX would turn negative once cast, so it is refused first.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
      !os::SetFilePointerEx(file, static_cast<std::int64_t>(offset), nullptr, os::kFileBegin) ||
      !os::ReadFile(file, first, sizeof(first), &read)) {
    return kSectorModeUnknown;
  }
  // The span uses the count actually read, so a read that stops short fails the size check.
  return SectorModeOfRawBytes(std::span<const std::uint8_t>(first, read));
}

// Fills extents with one stored run per group of adjacent sessions and an unstored gap between
// groups. It also writes into fullToc, zeroing the TNO byte of every 0xA2 entry.
bool BuildSessionExtentList(std::span<std::uint8_t> fullToc, const std::function<std::uint8_t(std::uint64_t)>& probe,
                            std::vector<Extent>* extents, CloneCdProblem* problem) {
  struct Span {
    std::int64_t start;
    std::int64_t end;
    std::uint8_t mode;
  };
  extents->clear();
  const std::size_t count = DescriptorCount(fullToc);
  // The first track of a session: the entry right after its lead-out, as CloneCD writes
  // them; else its lowest-numbered track anywhere in the TOC.
  const auto isTrackOf = [](const TocDescriptor& t, std::uint8_t session) {
    // A track entry is ADR 1 with a point from 1 to 99 in the given session.
    return (t.adrControl >> 4) == 1 && t.point >= 1 && t.point <= 99 && t.session == session;
  };
  const auto firstTrackOf = [&](std::uint8_t session, std::size_t* at) {
    bool found = false;
    for (std::size_t j = 0; j < count; ++j) {
      const TocDescriptor t = DescriptorAt(fullToc, j);
      // Of all matching entries the lowest point wins, so the result does not depend on their
      // order.
      if (isTrackOf(t, session) && (!found || t.point < DescriptorAt(fullToc, *at).point)) {
        *at = j;
        found = true;
      }
    }
    return found;
  };
  std::vector<Span> spans;
  std::uint32_t leadOuts = 0;
  std::uint32_t sessionWithoutTrack = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TocDescriptor d = DescriptorAt(fullToc, i);
    if (d.point != kPointA2) continue;
    // This writes into the caller's TOC, clearing the sector mode code that ParseControlFile may
    // have put in a lead-out's TNO byte.
    fullToc[kTocHeaderBytes + i * kTocDescriptorBytes + offsetof(TocDescriptor, tno)] = 0;
    ++leadOuts;
    std::size_t first = i + 1;
    if (first < count && isTrackOf(DescriptorAt(fullToc, first), d.session)) {
      // The track entry right after the lead-out is consumed here, so the loop does not look at it
      // again.
      ++i;
    } else if (!firstTrackOf(d.session, &first)) {
      // Session 0 is recorded as 256 so the flag stays nonzero; the & 0xFF below turns it back
      // into 0.
      if (sessionWithoutTrack == 0) sessionWithoutTrack = d.session == 0 ? 256 : d.session;
      continue;
    }
    const TocDescriptor track = DescriptorAt(fullToc, first);
    // A span runs from the first track's start to the lead-out's start, with its mode taken from
    // the track's TNO byte.
    spans.push_back({LbaOf(track.pMinute, track.pSecond, track.pFrame), LbaOf(d.pMinute, d.pSecond, d.pFrame),
                     track.tno});
  }
  // One session needs no layout; of several, each must say where its sectors begin.
  if (leadOuts >= 2 && sessionWithoutTrack != 0) {
    const std::uint32_t session = sessionWithoutTrack & 0xFF;
    return Fail(problem, "session " + std::to_string(session) + " has no track",
                Text(u"The control file gives session %u a lead-out but no track", session));
  }
  // With fewer than two spans, extents stay empty and the .img is read as one contiguous run.
  if (spans.size() < 2) return true;

  // Each session lies on the disc after the one before; a session that begins before
  // the one before has ended, or ends before it begins, is no disc a drive could read.
  std::int64_t previousEnd = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    // For example, a session [0, 1000) followed by one starting at 900 fails, as does any span
    // whose end is not after its start.
    if (spans[k].start < previousEnd || spans[k].end <= spans[k].start) {
      return Fail(problem, "session span " + std::to_string(k) + " [" + std::to_string(spans[k].start) + ", " +
                               std::to_string(spans[k].end) + ") out of order",
                  Text(u"The sessions of the control file overlap or are out of order (session %u)", static_cast<std::uint32_t>(k + 1)));
    }
    previousEnd = spans[k].end;
  }

  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < spans.size();) {
    std::size_t last = k;
    while (last + 1 < spans.size() && spans[last + 1].start == spans[last].end) ++last;
    Extent data{};
    const std::uint8_t mode = spans[last].mode;
    // Audio and mode 1 are taken from the TOC; any other mode is probed from the run's first
    // sector in the .img file.
    data.sectorMode = mode == kSectorModeAudio || mode == kSectorModeMode1 ? mode : probe(offset);
    data.rawParts = kRawPartSync | kRawPartHeader | kRawPartSubheader | kRawPartEdcEcc;
    data.firstSector = static_cast<std::uint32_t>(spans[k].start);
    data.endSector = static_cast<std::uint32_t>(spans[last].end);
    data.bytesPerSector = kRawSectorBytes;
    data.fileOffset = offset;
    extents->push_back(data);
    // The offset grows only by stored sectors, since gaps take no bytes in the file.
    offset += std::uint64_t{data.endSector - data.firstSector} * kRawSectorBytes;
    k = last + 1;
    if (k < spans.size()) {
      Extent gap = data;
      gap.firstSector = data.endSector;
      gap.endSector = static_cast<std::uint32_t>(spans[k].start);
      // A bytesPerSector of 0 marks the gap as not stored.
      gap.bytesPerSector = 0;
      extents->push_back(gap);
    }
  }
  // A lone stored run needs no table; the image is then read as one contiguous run.
  if (extents->size() == 1) extents->clear();
  return true;
}

bool BuildSessionExtents(os::Handle dataFile, std::span<std::uint8_t> fullToc, std::uint8_t** table,
                         CloneCdProblem* problem) {
  *table = nullptr;
  std::vector<Extent> extents;
  // The probe moves dataFile's file pointer.
  const auto probe = [dataFile](std::uint64_t offset) { return DetectSectorMode(dataFile, offset); };
  if (!BuildSessionExtentList(fullToc, probe, &extents, problem)) return false;
  // With no extents, *table stays null, which means a contiguous image.
  if (extents.empty()) return true;
  *table = CopyExtentTable(extents);
  if (*table == nullptr) return Fail(problem, "out of memory");
  return true;
}

// Every 0xA2 entry is visited and the last one found wins, so with several sessions the result is
// the lead-out of the last session listed.
bool CloneCdLeadOut(std::span<const std::uint8_t> fullToc, std::int64_t* leadOut) {
  bool found = false;
  for (std::size_t i = 0; i < DescriptorCount(fullToc); ++i) {
    const TocDescriptor d = DescriptorAt(fullToc, i);
    if (d.point != kPointA2) continue;
    *leadOut = LbaOf(d.pMinute, d.pSecond, d.pFrame);
    found = true;
  }
  return found;
}

// The steps run in a fixed order: control file, .img, optional .sub, extents, lead-out, then the
// size check. info->fullToc is set right after the control file is read, so every later failure
// goes through ReleaseLoad.
int LoadCloneCdImage(MountInfo* info, const char16_t* path, char16_t* errorText) {
  if (info == nullptr || path == nullptr) return kLoaderBadImage;
  const std::u16string controlPath(path);
  const ExtensionInfo extension = GetExtensionInfo(path);
  // Without an extension no sibling names can be built; this returns with no error text.
  if (!extension.hasExtension) return kLoaderBadImage;

  CloneCdProblem problem;
  std::uint8_t* const toc = ReadControlFile(path, info, &problem);
  if (toc == nullptr) {
    // If the control file does not exist, a file-not-found message replaces the parse problem.
    if (os::GetFileAttributesW(path) == os::kInvalidFileAttributes) {
      return FormatOpenError(errorText, path, os::kErrorFileNotFound);
    }
    return Refuse(info, errorText, problem);
  }
  info->fullToc = BlockField(toc);
  info->imageKind = kImageKindCloneCd;
  // The TOC's byte count is worked out from its own length field, matching what ParseControlFile
  // wrote.
  const std::size_t tocBytes = kTocHeaderBytes + std::size_t{LoadBE16(toc)} - 2;

  const std::u16string imagePath = Sibling(controlPath, extension.offset, u"img");
  const os::Handle image = OpenForReading(imagePath);
  if (image == os::kInvalidHandle) {
    const int result = FormatOpenError(errorText, imagePath.c_str(), 0);
    return ReleaseLoad(info, result);
  }
  info->imageFile = static_cast<std::uint64_t>(image);
  // The .sub file is optional; when it cannot be opened, 0 is stored.
  StoreSubchannelFile(info, OpenForReading(Sibling(controlPath, extension.offset, u"sub")));

  std::uint8_t* extentTable = nullptr;
  // The span is writable because building the extents clears the TNO bytes of the lead-out
  // entries.
  if (!BuildSessionExtents(image, std::span<std::uint8_t>(toc, tocBytes), &extentTable, &problem)) {
    return Refuse(info, errorText, problem);
  }
  info->extentTable = BlockField(extentTable);
  info->sectorSize = static_cast<std::uint16_t>(kRawSectorBytes);

  std::int64_t leadOut = 0;
  // A lead-out at or before sector 0 leaves the disc with no sectors and is refused.
  if (!CloneCdLeadOut(std::span<const std::uint8_t>(toc, tocBytes), &leadOut) || leadOut <= 0) {
    problem = {"no lead-out", u"The control file gives the disc no lead-out (an entry with Point=0xa2)"};
    return Refuse(info, errorText, problem);
  }
  if (leadOut > std::int64_t{kMaxDiscSectors}) {
    RefuseOversizedDisc(errorText, static_cast<std::uint64_t>(leadOut));
    return ReleaseLoad(info, kLoaderBadImage);
  }
  info->sectorCount = static_cast<std::uint32_t>(leadOut);

  // The extents lie inside the disc, and the .img file holds every stored sector.
  std::span<const Extent> extents;
  if (extentTable != nullptr) {
    // The entry count is the table's first little-endian 16-bit field, and the entries follow the
    // ExtentTable header.
    extents = std::span<const Extent>(reinterpret_cast<const Extent*>(extentTable + sizeof(ExtentTable)),
                                      LoadLE16(extentTable));
    // Extents are built in ascending order, so the last one ends furthest.
    if (extents.back().endSector > info->sectorCount) {
      problem = {"extents past the lead-out",
                 u"The sessions of the control file end after the disc's lead-out"};
      return Refuse(info, errorText, problem);
    }
  }
  std::int64_t imageBytes = 0;
  const std::uint64_t needed = StoredBytesNeeded(extents, info->sectorCount);
  // A failed size query is refused too; the message then reports 0 sectors held.
  if (!os::GetFileSizeEx(image, &imageBytes) || static_cast<std::uint64_t>(imageBytes) < needed) {
    FormatWide(errorText, kErrorTextUnits, u"The image file %s holds %u sectors; the control file describes %u",
               imagePath.c_str(), static_cast<std::uint32_t>(static_cast<std::uint64_t>(imageBytes) / kRawSectorBytes),
               static_cast<std::uint32_t>(needed / kRawSectorBytes));
    return ReleaseLoad(info, kLoaderBadImage);
  }

  // The media type is set only once every check has passed.
  info->mediaType = kMediaTypeCd;
  return kLoaderSuccess;
}

}  // namespace nimbrova
