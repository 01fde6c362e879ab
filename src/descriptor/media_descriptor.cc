/*
 * Turns a media descriptor into a mount. The descriptor is read whole and parsed into a
 * DescriptorSummary of sessions, tracks and the data file's name. From that summary come the
 * stored extents, each a sector range with its layout and offset in the data file, and, for CDs of
 * more than one track, a full TOC. LoadMediaDescriptor runs these steps in order, opens the data
 * file named by the descriptor, and checks every extent against that file's size before it fills
 * the MountInfo. Parser refusals carry a DescriptorFault whose detail reaches the error text only
 * when explain is set. Once the data handle is stored, a failure restores the caller's MountInfo.
 */
#include "descriptor/media_descriptor.h"

#include "common/bytes.h"
#include "common/ecma130.h"
#include "common/msf.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "platform/system.h"
#include "platform/text.h"
#include "toc/full_toc.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace nimbrova {

namespace {

constexpr char16_t kFailedToParse[] = u"Failed to parse file";
constexpr char16_t kNoDataFile[] = u"no .mdf file found";

template <typename... Args>
std::u16string Text(const char16_t* format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  // The trailing empty FormatArg keeps the array non-empty when no arguments are given; the span
  // passes only the real ones.
  return FormatWideString(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// A refusal of the parser: result 6 with its detail, shown to the user when explain is set.
int Refuse(DescriptorFault* fault, std::u16string detail, bool explain) {
  fault->detail = std::move(detail);
  fault->explain = explain;
  return kLoaderBadImage;
}

// offset + count records of size bytes lie inside a file of fileBytes bytes.
bool TableInside(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t fileBytes) {
  // Dividing rather than multiplying keeps the test free of overflow, and offset is checked first
  // so the subtraction cannot wrap. Example: offset 88, three records of 8 bytes, a file of 100
  // bytes: (100 - 88) / 8 = 1, so the table is refused.
  return offset <= fileBytes && count <= (fileBytes - offset) / size;
}

std::uint8_t MediaTypeOfMedium(std::uint8_t medium) {
  // Medium codes below kFirstDvdMedium are CDs, those up to kLastDvdMedium are DVDs, and any
  // higher code is a BD.
  if (medium < mds::kFirstDvdMedium) return kMediaTypeCd;
  return medium <= mds::kLastDvdMedium ? kMediaTypeDvd : kMediaTypeBd;
}

DescriptorTrack ReadTrackBlock(const std::uint8_t* p, bool cd) {
  DescriptorTrack t;
  t.mode = p[mds::kTrackModeAt];
  t.adrControl = p[mds::kTrackAdrControlAt];
  t.point = p[mds::kTrackPointAt];
  t.minute = p[mds::kTrackMsfAt];
  t.second = p[mds::kTrackMsfAt + 1];
  t.frame = p[mds::kTrackMsfAt + 2];
  // For CDs the zero field is 0 whatever the block holds.
  t.zero = cd ? 0 : p[mds::kTrackZeroAt];
  t.pMinute = p[mds::kTrackPmsfAt];
  t.pSecond = p[mds::kTrackPmsfAt + 1];
  t.pFrame = p[mds::kTrackPmsfAt + 2];
  t.bytesPerSector = LoadLE16(p + mds::kTrackBytesPerSectorAt);
  t.firstSector = LoadLE32(p + mds::kTrackFirstSectorAt);
  t.fileOffset = LoadLE64(p + mds::kTrackFileOffsetAt);
  return t;
}

// The name a file-name entry points at, up to its NUL, which must lie inside the file. A
// name is UTF-16 when its flags say so, or when its second byte is 0 (a narrow entry
// written in UTF-16 all the same); otherwise text in the ANSI code page.
bool ReadName(std::span<const std::uint8_t> bytes, const std::uint8_t* entry, std::u16string* name) {
  const std::uint64_t at = LoadLE32(entry + mds::kNameOffsetAt);
  const std::uint32_t flags = LoadLE32(entry + mds::kNameFlagsAt);
  // A name offset at or past the end of the file leaves nothing to read.
  if (at >= bytes.size()) return false;
  const std::uint8_t* text = bytes.data() + at;
  const std::size_t available = bytes.size() - static_cast<std::size_t>(at);
  // Example: the bytes "A", 0, 0, 0 read as wide give "A". A one-letter narrow name at the very
  // end of the file is taken as wide too; it finds no wide NUL there and fails.
  const bool wide = (flags & mds::kNameFlagWide) != 0 || (available >= 2 && text[1] == 0);
  name->clear();
  if (wide) {
    // Only whole units are read, so an odd last byte is never touched, and a name with no NUL
    // within reach fails.
    for (std::size_t i = 0; i + 1 < available; i += 2) {
      const char16_t unit = static_cast<char16_t>(LoadLE16(text + i));
      if (unit == 0) return true;
      name->push_back(unit);
    }
    return false;
  }
  const void* end = std::memchr(text, 0, available);
  if (end == nullptr) return false;
  const std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - text);
  *name = os::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(text), length));
  return true;
}

// Which stored sector sizes the disc core reads each sector mode from.
bool ReadableLayout(std::uint8_t sectorMode, std::uint32_t bytesPerSector) {
  // Raw sizes carry any mode from audio through mode 2 form 2. The user-data size carries only
  // mode 1 and mode 2 form 1, and the form-less mode 2 size only the mode 2 variants.
  switch (bytesPerSector) {
    case ecma130::kRawSectorBytes:
    case ecma130::kRawWithSubchannelBytes:
      return sectorMode >= kSectorModeAudio && sectorMode <= kSectorModeMode2Form2;
    case ecma130::kUserDataBytes:
      return sectorMode == kSectorModeMode1 || sectorMode == kSectorModeMode2Form1;
    case ecma130::kMode2FormlessBytes:
      return sectorMode >= kSectorModeMode2Formless && sectorMode <= kSectorModeMode2Form2;
    default:
      return false;
  }
}

bool CheckLayout(const DescriptorTrack& track, std::size_t session, std::u16string* reason) {
  if (ReadableLayout(track.sectorMode(), track.bytesPerSector)) return true;
  *reason = Text(u"Track %u of session %u stores %u bytes a sector in mode %u, which cannot be read",
                 track.point, session + 1, track.bytesPerSector, track.sectorMode());
  return false;
}

Extent MakeExtent(const DescriptorTrack& track, std::uint32_t first, std::uint32_t end, std::uint64_t offset) {
  Extent e{};
  e.sectorMode = track.sectorMode();
  // rawParts is derived from the stored mode byte, while sectorMode comes from the track's
  // accessor; Continues compares both.
  e.rawParts = RawPartsOfTrackMode(track.mode);
  e.firstSector = first;
  e.endSector = end;
  e.bytesPerSector = track.bytesPerSector;
  e.fileOffset = offset;
  return e;
}

// A session's stored run: from its first data track to its lead-out.
struct Span {
  const DescriptorTrack* track;
  std::uint32_t start;
  std::uint32_t end;
};

// The next span continues the extent: it starts where the extent ends, is stored alike,
// and its sectors follow the extent's in the file, so one run maps both.
bool Continues(const Extent& extent, const Span& next) {
  // Example: take an extent [0, 100) of 2352-byte sectors at offset 0. A span starting at sector
  // 100 whose track lies at offset 100 * 2352 = 235200 continues it.
  return next.start == extent.endSector && next.track->sectorMode() == extent.sectorMode &&
         RawPartsOfTrackMode(next.track->mode) == extent.rawParts &&
         next.track->bytesPerSector == extent.bytesPerSector &&
         next.track->fileOffset ==
             extent.fileOffset + std::uint64_t{extent.endSector - extent.firstSector} * extent.bytesPerSector;
}

// Splits the stored extent that holds the mixed-mode track x at x's start: from there to
// the end of x's session the sectors are stored as x says. What a merged extent holds of
// later sessions keeps its own layout.
bool SplitAtMixedModeTrack(const DescriptorTrack& x, std::size_t xSession, const std::vector<Span>& spans,
                           std::vector<Extent>* extents, std::u16string* reason) {
  // The track's start comes from its point time, not from firstSector, and it must fall inside the
  // span of its own session.
  const std::int32_t start = MsfToLba(x.pMinute, x.pSecond, x.pFrame);
  const Span& own = spans[xSession];
  if (start < 0 || static_cast<std::uint32_t>(start) < own.start || static_cast<std::uint32_t>(start) >= own.end) {
    *reason = Text(u"Track %u of session %u begins outside its session's data", x.point, xSession + 1);
    return false;
  }
  const auto xStart = static_cast<std::uint32_t>(start);
  for (std::size_t i = 0; i < extents->size(); ++i) {
    Extent& e = (*extents)[i];
    // Gap extents have bytesPerSector 0 and are skipped, so the start must lie in a stored extent.
    if (e.bytesPerSector == 0 || xStart < e.firstSector || xStart >= e.endSector) continue;
    if (xStart == e.firstSector) {
      // The track opens its session's run, which already has its layout.
      if (e.sectorMode == x.sectorMode()) return true;
      *reason = Text(u"Track %u of session %u begins where a track of another mode begins", x.point, xSession + 1);
      return false;
    }
    // before is a copy because push_back can move the vector and leave e dangling. Example: an
    // extent [0, 1500) merged from two sessions, x at 600, x's session ending at 1000. e becomes
    // [0, 600), x's layout maps [600, 1000) from x.fileOffset, and the rest [1000, 1500) keeps e's
    // layout at fileOffset + 1000 * bytesPerSector.
    const Extent before = e;
    const std::uint32_t xEnd = std::min(own.end, before.endSector);
    e.endSector = xStart;
    extents->push_back(MakeExtent(x, xStart, xEnd, x.fileOffset));
    if (xEnd < before.endSector) {
      const std::uint64_t offset = before.fileOffset + std::uint64_t{xEnd - before.firstSector} * before.bytesPerSector;
      Extent rest = before;
      rest.firstSector = xEnd;
      rest.fileOffset = offset;
      extents->push_back(rest);
    }
    // Only the first extent holding the start is split. The new pieces go to the end of the
    // vector, after any extents of later sectors.
    return true;
  }
  *reason = Text(u"Track %u of session %u begins outside its session's data", x.point, xSession + 1);
  return false;
}

// A failed load closes and frees what it took and leaves the MountInfo as it came.
int FailLoad(MountInfo* info, const MountInfo& preset, char16_t* errorText, int result, const std::u16string& text) {
  ReleaseMountInfo(info);
  *info = preset;
  FormatWide(errorText, kErrorTextUnits, u"%s", text);
  return result;
}

// Every stored extent lies inside the data file, so no sector reads past its end.
bool ExtentsInsideFile(const std::vector<Extent>& extents, std::uint64_t fileBytes, std::u16string* reason) {
  for (const Extent& e : extents) {
    if (e.bytesPerSector == 0) continue;
    // The product is taken in 64 bits so that a long extent cannot wrap, and fileOffset is known
    // to fit before it is subtracted.
    const std::uint64_t bytes = std::uint64_t{e.endSector - e.firstSector} * e.bytesPerSector;
    if (e.fileOffset <= fileBytes && bytes <= fileBytes - e.fileOffset) continue;
    const std::string held = std::to_string(fileBytes);
    *reason = Text(u"Sectors %u to %u lie past the end of the data file, which holds %S bytes", e.firstSector,
                   e.endSector - 1, held);
    return false;
  }
  return true;
}

// The header's refusals, in the order the user learns of them, then the size of the whole
// file (fileBytes), which is refused before more than the header is read.
int CheckHeader(std::span<const std::uint8_t> bytes, std::uint64_t fileBytes, DescriptorFault* fault) {
  if (bytes.size() < mds::kHeaderBytes) return Refuse(fault, u"shorter than the header", false);
  const std::uint8_t major = bytes[mds::kMajorVersionAt];
  const std::uint8_t minor = bytes[mds::kMinorVersionAt];
  if (major == 0) return Refuse(fault, u"major version 0", false);
  if (std::memcmp(bytes.data(), mds::kSignature, sizeof(mds::kSignature) - 1) != 0) {
    return Refuse(fault, u"no signature", false);
  }
  // A newer major version returns kLoaderOtherEdition instead of kLoaderBadImage; its detail is
  // set, but explain stays false.
  if (major > mds::kMajorVersion) {
    fault->detail = Text(u"major version %u", major);
    return kLoaderOtherEdition;
  }
  if (minor > mds::kMaxMinorVersion) return Refuse(fault, Text(u"minor version %u", minor), false);
  // ParseMediaDescriptor calls this after reading only the header, so a file over the limit is
  // refused before the rest of it is allocated or read.
  if (fileBytes > mds::kMaxDescriptorBytes) {
    const std::string size = std::to_string(fileBytes);
    return Refuse(fault, Text(u"the descriptor is %S bytes, more than a descriptor holds", size), true);
  }
  return kLoaderSuccess;
}

}  // namespace

int ParseMediaDescriptorBytes(std::span<const std::uint8_t> bytes, DescriptorSummary* summary,
                              DescriptorFault* fault) {
  *summary = DescriptorSummary{};
  *fault = DescriptorFault{};
  const int header = CheckHeader(bytes, bytes.size(), fault);
  if (header != kLoaderSuccess) return header;

  // cd decides whether ReadTrackBlock reads each track's zero field.
  const bool cd = MediaTypeOfMedium(bytes[mds::kMediumTypeAt]) == kMediaTypeCd;
  summary->mediaType = MediaTypeOfMedium(bytes[mds::kMediumTypeAt]);
  summary->sessionCount = LoadLE16(bytes.data() + mds::kSessionCountAt);
  const std::uint32_t sessionsAt = LoadLE32(bytes.data() + mds::kSessionsOffsetAt);
  if (summary->sessionCount > mds::kMaxSessions) {
    return Refuse(fault, Text(u"%u sessions, more than a disc holds", summary->sessionCount), true);
  }
  // A count of 0 needs no table, so its offset is not checked.
  if (summary->sessionCount != 0 &&
      !TableInside(sessionsAt, summary->sessionCount, mds::kSessionBlockBytes, bytes.size())) {
    return Refuse(fault, u"the session blocks lie outside the file", true);
  }
  std::size_t trackBlocks = 0;
  for (std::size_t s = 0; s < summary->sessionCount; ++s) {
    const std::uint8_t* block = bytes.data() + sessionsAt + s * mds::kSessionBlockBytes;
    DescriptorSession session;
    session.endSector = static_cast<std::int32_t>(LoadLE32(block + mds::kSessionEndAt));
    const std::uint32_t count = block[mds::kSessionTrackCountAt];
    const std::uint32_t tracksAt = LoadLE32(block + mds::kSessionTracksOffsetAt);
    if (count != 0 && !TableInside(tracksAt, count, mds::kTrackBlockBytes, bytes.size())) {
      return Refuse(fault, Text(u"the track blocks of session %u lie outside the file", s + 1), true);
    }
    trackBlocks += count;
    // The running total across all sessions caps the summary's size however the counts are spread
    // between them.
    if (trackBlocks > mds::kMaxTrackBlocks) {
      return Refuse(fault, Text(u"more than %u track blocks", mds::kMaxTrackBlocks), true);
    }
    for (std::uint32_t b = 0; b < count; ++b) {
      const std::uint8_t* track = bytes.data() + tracksAt + std::size_t{b} * mds::kTrackBlockBytes;
      session.tracks.push_back(ReadTrackBlock(track, cd));
      // Once a name is found, later track blocks are still read, but their name tables are no
      // longer checked against the file.
      if (summary->hasDataFileName) continue;
      // Only the first file-name entry of the descriptor names the data file; later ones
      // are not read.
      const std::uint32_t names = LoadLE32(track + mds::kTrackNameCountAt);
      const std::uint32_t namesAt = LoadLE32(track + mds::kTrackNamesOffsetAt);
      if (names == 0) continue;
      // Only the first entry of the table is read, yet the whole table must lie inside the file.
      if (!TableInside(namesAt, names, mds::kNameEntryBytes, bytes.size())) {
        return Refuse(fault, Text(u"the file-name entries of track block %u of session %u lie outside the file",
                                  b + 1, s + 1),
                      true);
      }
      if (!ReadName(bytes, bytes.data() + namesAt, &summary->dataFileName)) {
        return Refuse(fault, Text(u"the file name of track block %u of session %u lies outside the file", b + 1,
                                  s + 1),
                      true);
      }
      summary->hasDataFileName = true;
    }
    summary->sessions.push_back(std::move(session));
  }
  return kLoaderSuccess;
}

int ParseMediaDescriptor(os::Handle file, DescriptorSummary* summary, DescriptorFault* fault) {
  *summary = DescriptorSummary{};
  *fault = DescriptorFault{};
  std::vector<std::uint8_t> bytes(mds::kHeaderBytes);
  std::uint32_t read = 0;
  // Reading the header alone first lets CheckHeader refuse the file by its size before the buffer
  // grows to hold it.
  if (!os::ReadFile(file, bytes.data(), mds::kHeaderBytes, &read) || read != mds::kHeaderBytes) {
    return Refuse(fault, u"shorter than the header", false);
  }
  std::int64_t size = 0;
  if (!os::GetFileSizeEx(file, &size) || size < static_cast<std::int64_t>(mds::kHeaderBytes)) {
    return Refuse(fault, u"the file's size cannot be read", true);
  }
  const int header = CheckHeader(bytes, static_cast<std::uint64_t>(size), fault);
  if (header != kLoaderSuccess) return header;
  bytes.resize(static_cast<std::size_t>(size));
  // ReadFile may return fewer bytes than asked, so the loop goes on from where it stopped. A read
  // of 0 bytes before the end refuses the file instead of looping forever.
  for (std::size_t have = mds::kHeaderBytes; have < bytes.size(); have += read) {
    read = 0;
    if (!os::ReadFile(file, bytes.data() + have, static_cast<std::uint32_t>(bytes.size() - have), &read) ||
        read == 0) {
      return Refuse(fault, u"the file cannot be read whole", true);
    }
  }
  // CheckHeader runs again here, now with the size of the buffer as the file size.
  return ParseMediaDescriptorBytes(bytes, summary, fault);
}

const DescriptorTrack* FindFirstDataTrack(const DescriptorSummary& summary, std::size_t sessionIndex) {
  if (sessionIndex >= summary.sessions.size()) return nullptr;
  for (const DescriptorTrack& t : summary.sessions[sessionIndex].tracks) {
    // Tracks whose sectorMode() is 0 are passed over; the first other track is the session's data
    // track.
    if (t.sectorMode() != 0) return &t;
  }
  return nullptr;
}

std::vector<std::uint8_t> BuildDescriptorToc(const DescriptorSummary& summary) {
  if (summary.mediaType != kMediaTypeCd) return {};
  // Any medium other than a CD, and a disc of one session with one track, gets an empty vector,
  // which means no full TOC.
  if (summary.sessions.size() == 1 && summary.sessions[0].tracks.size() == 1) return {};
  std::vector<TocDescriptor> descriptors;
  for (std::size_t s = 0; s < summary.sessions.size(); ++s) {
    for (const DescriptorTrack& t : summary.sessions[s].tracks) {
      // The ADR as stored; of the control only the data bit, as a drive reports it.
      TocDescriptor d = MakeTocDescriptor(static_cast<std::uint8_t>(s + 1),
                                          static_cast<std::uint8_t>((t.adrControl & 0xF0) | (t.adrControl & 0x04)),
                                          t.point);
      SetAbsoluteTime(&d, Msf{t.minute, t.second, t.frame});
      SetPointTime(&d, Msf{t.pMinute, t.pSecond, t.pFrame});
      descriptors.push_back(d);
    }
  }
  // sessionCount equals sessions.size() here, since parsing returns success only after pushing a
  // session for every count.
  return WriteFullToc(static_cast<std::uint8_t>(summary.sessionCount), descriptors);
}

bool BuildDescriptorExtents(const DescriptorSummary& summary, std::vector<Extent>* extents, std::u16string* reason) {
  extents->clear();
  std::vector<Span> spans;
  for (std::size_t s = 0; s < summary.sessions.size(); ++s) {
    const DescriptorTrack* track = FindFirstDataTrack(summary, s);
    if (track == nullptr) {
      *reason = Text(u"Session %u has no track", s + 1);
      return false;
    }
    if (!CheckLayout(*track, s, reason)) return false;
    const std::int32_t end = summary.sessions[s].endSector;
    // endSector is signed as stored. An end of 0 or below, or one not past the data track's
    // firstSector, leaves the session empty.
    if (end <= 0 || static_cast<std::uint32_t>(end) <= track->firstSector) {
      *reason = Text(u"Session %u ends before its first track begins", s + 1);
      return false;
    }
    // Sessions must follow one another in sector order without overlap, which the merge and gap
    // steps below rely on.
    if (!spans.empty() && track->firstSector < spans.back().end) {
      *reason = Text(u"Session %u begins before session %u ends", s + 1, s);
      return false;
    }
    spans.push_back(Span{track, track->firstSector, static_cast<std::uint32_t>(end)});
  }

  for (const Span& span : spans) {
    if (!extents->empty()) {
      // The last extent is stored: a gap is only ever followed by the data after it.
      Extent& last = extents->back();
      if (Continues(last, span)) {
        last.endSector = span.end;
        continue;
      }
      // A gap keeps bytesPerSector 0 and fileOffset 0, marking sectors the disc has but the file
      // does not. Its mode and raw parts are copied from the extent before it.
      if (span.start > last.endSector) {
        Extent gap{};
        gap.sectorMode = last.sectorMode;
        gap.rawParts = last.rawParts;
        gap.firstSector = last.endSector;
        gap.endSector = span.start;
        extents->push_back(gap);
      }
    }
    extents->push_back(MakeExtent(*span.track, span.start, span.end, span.track->fileOffset));
  }

  // A mixed-mode disc: the first track of another mode than the disc's first, in the last
  // session that has one, and what follows it in that session, are stored as it says.
  std::uint8_t firstMode = 0;
  const DescriptorTrack* mixed = nullptr;
  std::size_t mixedSession = 0;
  // The break leaves only the inner loop, so a differing track in a later session replaces an
  // earlier pick; that is how the last session with one wins.
  for (std::size_t s = 0; s < summary.sessions.size(); ++s) {
    for (const DescriptorTrack& t : summary.sessions[s].tracks) {
      if (t.sectorMode() == 0) continue;
      if (firstMode == 0) firstMode = t.sectorMode();
      if (t.sectorMode() != firstMode) {
        mixed = &t;
        mixedSession = s;
        break;
      }
    }
  }
  // Without a second mode, the extents stand as built.
  if (mixed == nullptr) return true;
  if (!CheckLayout(*mixed, mixedSession, reason)) return false;
  return SplitAtMixedModeTrack(*mixed, mixedSession, spans, extents, reason);
}

bool DataFilePath(const std::u16string& descriptorPath, const std::u16string& name, std::u16string* path) {
  if (!name.empty() && name[0] == u'*') {
    // The descriptor's own name with the extension after the '*'.
    const ExtensionInfo extension = GetExtensionInfo(descriptorPath.c_str());
    // With no extension, the text after the '*' is appended to the whole path; otherwise the path
    // is cut one unit before the extension's offset and the text is appended there.
    const std::size_t cut = extension.hasExtension ? extension.offset - 1 : descriptorPath.size();
    *path = descriptorPath.substr(0, cut) + name.substr(1);
  } else {
    std::size_t folderEnd = 0;
    // Both the platform separator and '/' end the folder. With neither present, folderEnd stays 0
    // and the name stands alone.
    for (std::size_t i = descriptorPath.size(); i > 0; --i) {
      if (descriptorPath[i - 1] == os::kPathSeparator || descriptorPath[i - 1] == u'/') {
        folderEnd = i;
        break;
      }
    }
    *path = descriptorPath.substr(0, folderEnd) + name;
  }
  // A path of kDataPathUnits units or more is refused, and the caller reports it with the
  // filename-range error.
  return path->size() < mds::kDataPathUnits;
}

int LoadMediaDescriptor(MountInfo* info, const char16_t* path, char16_t* errorText) {
  if (info == nullptr || path == nullptr) return kLoaderBadImage;
  const os::Handle descriptor = os::CreateFileW(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  // No MountInfo field has been touched yet, so the returns before the data file is opened need no
  // undoing.
  if (descriptor == os::kInvalidHandle) return FormatOpenError(errorText, path, 0);
  DescriptorSummary summary;
  DescriptorFault fault;
  const int parsed = ParseMediaDescriptor(descriptor, &summary, &fault);
  os::CloseHandle(descriptor);
  if (parsed != kLoaderSuccess) {
    if (fault.explain) {
      FormatWide(errorText, kErrorTextUnits, u"%s: %s", kFailedToParse, fault.detail);
    } else {
      FormatWide(errorText, kErrorTextUnits, u"%s", kFailedToParse);
    }
    return parsed;
  }
  // An empty name names no file: the descriptor's folder is not its data.
  if (!summary.hasDataFileName || summary.dataFileName.empty()) {
    FormatWide(errorText, kErrorTextUnits, u"%s", kNoDataFile);
    return kLoaderBadImage;
  }
  std::vector<Extent> extents;
  std::u16string reason;
  if (!BuildDescriptorExtents(summary, &extents, &reason)) {
    FormatWide(errorText, kErrorTextUnits, u"%s", reason);
    return kLoaderBadImage;
  }
  // The last session's end becomes the disc's sector count; BuildDescriptorExtents has already
  // required every session's end to be positive.
  const auto sectorCount = static_cast<std::uint32_t>(summary.sessions.back().endSector);
  if (sectorCount > kMaxDiscSectors) return RefuseOversizedDisc(errorText, sectorCount);

  std::u16string dataPath;
  if (!DataFilePath(path, summary.dataFileName, &dataPath)) {
    return FormatOpenError(errorText, dataPath.c_str(), os::kErrorFilenameExceedRange);
  }
  const os::Handle data = os::CreateFileW(dataPath.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  if (data == os::kInvalidHandle) return FormatOpenError(errorText, dataPath.c_str(), 0);
  // preset is taken just before the data handle goes into info, so restoring it takes back
  // everything this load did.
  const MountInfo preset = *info;
  info->imageFile = static_cast<std::uint64_t>(data);
  std::int64_t dataBytes = 0;
  // The error code is read before ReleaseMountInfo runs, so it is the one GetFileSizeEx left.
  if (!os::GetFileSizeEx(data, &dataBytes) || dataBytes < 0) {
    const std::uint32_t error = os::GetLastError();
    ReleaseMountInfo(info);
    *info = preset;
    return FormatOpenError(errorText, dataPath.c_str(), error);
  }
  if (!ExtentsInsideFile(extents, static_cast<std::uint64_t>(dataBytes), &reason)) {
    return FailLoad(info, preset, errorText, kLoaderBadImage, reason);
  }

  info->mediaType = summary.mediaType;
  // CDs are reported with raw-sized sectors, any other medium with user-data-sized ones.
  info->sectorSize = static_cast<std::uint16_t>(summary.mediaType == kMediaTypeCd ? ecma130::kRawSectorBytes
                                                                                  : ecma130::kUserDataBytes);
  info->sessionCount = static_cast<std::uint8_t>(summary.sessionCount);
  info->imageKind = kImageKindMediaDescriptor;
  info->sectorCount = sectorCount;
  const std::vector<std::uint8_t> toc = BuildDescriptorToc(summary);
  if (!toc.empty()) {
    // An empty TOC leaves fullToc as preset; a copy that yields 0 fails the whole load.
    info->fullToc = BlockField(CopyToHeapBlock(toc));
    if (info->fullToc == 0) return FailLoad(info, preset, errorText, kLoaderBadImage, u"Out of memory");
  }
  info->extentTable = BlockField(CopyExtentTable(extents));
  if (info->extentTable == 0 && !extents.empty()) return FailLoad(info, preset, errorText, kLoaderBadImage, u"Out of memory");
  return kLoaderSuccess;
}

}  // namespace nimbrova
