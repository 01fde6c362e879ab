/*
 * Reads a Nero NRG image's footer and chunk list into an NrgSummary, checks it, and turns it into
 * the loader's mount description. ReadNrgChunks finds the list through the footer. ParseNrgChunks
 * hands each chunk to a parser that adds cue lists, DAO or TAO track layouts, CD-TEXT, session
 * counts or medium bits to the summary. DescribeNrgTaoTracks builds one session's cue points when
 * only track-at-once entries were read. CheckNrgSummary must pass before TrackSpans, StoredSectors
 * and LayOutNrgExtents are used, because they index cue points by track and divide by sector sizes
 * without checks of their own. LoadNrgImage runs these steps in that order, then builds the TOC,
 * extent table and medium.
 */
#include "descriptor/nrg_image.h"

#include "common/bytes.h"
#include "common/ecma130.h"
#include "common/msf.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "platform/system.h"
#include "platform/text.h"
#include "toc/cd_text.h"
#include "toc/full_toc.h"

#include <climits>
#include <cstring>
#include <string>

namespace nimbrova {

namespace {

// Packs the four characters big-endian, so the value equals what LoadBE32 reads from a chunk
// header holding those bytes; the literal's terminator in element 4 is ignored.
constexpr std::uint32_t ChunkId(const char (&text)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(text[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(text[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(text[2])} << 8) | static_cast<unsigned char>(text[3]);
}

constexpr std::uint32_t kIdEnd = ChunkId("END!");
constexpr std::uint32_t kIdCues = ChunkId("CUES");
constexpr std::uint32_t kIdCuex = ChunkId("CUEX");
constexpr std::uint32_t kIdDaoi = ChunkId("DAOI");
constexpr std::uint32_t kIdDaox = ChunkId("DAOX");
constexpr std::uint32_t kIdCdtx = ChunkId("CDTX");
constexpr std::uint32_t kIdSinf = ChunkId("SINF");
constexpr std::uint32_t kIdMtyp = ChunkId("MTYP");
constexpr std::uint32_t kIdEtnf = ChunkId("ETNF");
constexpr std::uint32_t kIdEtn2 = ChunkId("ETN2");
constexpr std::uint32_t kFooterNew = ChunkId("NER5");
constexpr std::uint32_t kFooterOld = ChunkId("NERO");
// Fails the build if ChunkId stops matching the byte order that LoadBE32 gives.
static_assert(kIdEnd == 0x454E4421 && kIdCues == 0x43554553 && kIdDaox == 0x44414F58 && kIdMtyp == 0x4D545950);

// The footer is the file's last 12 bytes: an identifier and a big-endian u64 list offset, or 4
// bytes, the old identifier and a big-endian u32 offset.
constexpr std::size_t kFooterBytes = 12;
// A big-endian u32 identifier, then a big-endian u32 count of the body bytes that follow.
constexpr std::size_t kChunkHeaderBytes = 8;

// Cue point: ADR/CONTROL, track (BCD), index, unused, position (CUES: unused, then MIN,
// SEC, FRAME in BCD; CUEX: a big-endian i32 LBA).
constexpr std::size_t kCuePointBytes = 8;
// ParseCues keeps a lead-in point whatever its index; a lead-out point passes only with index 1.
constexpr std::uint8_t kLeadInTrack = 0x00;
constexpr std::uint8_t kLeadOutTrack = 0xAA;

// DAO chunk: a 22-byte header, then entries with these fields.
constexpr std::size_t kDaoHeaderBytes = 22;
// DAOX widens the index-1 and end offsets to u64, so its entries are 12 bytes longer and those
// fields start 4 bytes later.
constexpr std::size_t kDaoiEntryBytes = 30;
constexpr std::size_t kDaoxEntryBytes = 42;
constexpr std::size_t kDaoSectorSizeAt = 12;  // u16
constexpr std::size_t kDaoModeAt = 14;        // u8
constexpr std::size_t kDaoiIndex1At = 22;     // u32
constexpr std::size_t kDaoiEndAt = 26;        // u32
constexpr std::size_t kDaoxIndex1At = 26;     // u64
constexpr std::size_t kDaoxEndAt = 34;        // u64

// Track-at-once entries (ETNF 32-bit, ETN2 64-bit): file offset, length, mode, LBA.
constexpr std::size_t kEtnfEntryBytes = 20;
constexpr std::size_t kEtn2EntryBytes = 32;
// Between two track-at-once tracks lie 150 sectors the image does not store.
constexpr std::int32_t kTaoGapSectors = 150;

// ParseDao and ParseTao refuse a chunk that would take their track count past 99; ParseCues and
// ParseDao refuse the 100th cue list or layout.
constexpr std::uint32_t kMaxTracks = 99;
constexpr std::uint32_t kMaxSessions = 99;

// MTYP bits by medium.
constexpr std::uint32_t kMediaBitsCd = 0x00000401;
constexpr std::uint32_t kMediaBitsDvd = 0x000C021C;
constexpr std::uint32_t kMediaBitsHdDvd = 0x03800000;

// DAO track modes of audio tracks (7, 8: audio; 16: audio with subchannel) have their
// sectorMode from the table; the data modes that store whole raw sectors with the header
// (6 mode 2, 15 mode 1 and 17 mode 2 with subchannel) get the mode their header carries.
constexpr std::uint8_t kSectorModeOfTrackMode[18] = {
    kSectorModeMode1,      kSectorModeMode2Form1, kSectorModeMode2Form1, kSectorModeMode2Form1,
    kSectorModeMode1,      kSectorModeMode1,      kSectorModeMode2Form1, kSectorModeAudio,
    kSectorModeAudio,      kSectorModeMode1,      kSectorModeMode1,      kSectorModeMode2Form1,
    kSectorModeAudio,      kSectorModeAudio,      kSectorModeMode2Form2, kSectorModeMode1,
    kSectorModeAudio,      kSectorModeMode2Form1};

// Converts a packed BCD byte, for example 0x59 to 59. A byte with a nibble above 9 is returned
// unchanged, so 0x5A stays 90.
std::uint8_t FromBcd(std::uint8_t value) {
  if ((value >> 4) > 9 || (value & 0x0F) > 9) return value;
  return static_cast<std::uint8_t>((value >> 4) * 10 + (value & 0x0F));
}

// CheckNrgSummary refuses any other size, which also keeps the divisor in StoredSectors from being
// zero.
bool IsStoredSectorSize(std::uint32_t bytes) {
  return bytes == ecma130::kUserDataBytes || bytes == ecma130::kMode2FormlessBytes ||
         bytes == ecma130::kRawSectorBytes || bytes == ecma130::kRawWithSubchannelBytes;
}

// 2048 bytes hold user data only, and 2336 hold everything after the header. Every other size
// reaching here (2352, or 2352 with subchannel) is taken as a whole raw sector.
std::uint8_t RawPartsOfSize(std::uint32_t bytesPerSector) {
  if (bytesPerSector == ecma130::kUserDataBytes) return 0x00;
  if (bytesPerSector == ecma130::kMode2FormlessBytes) return kRawPartSubheader | kRawPartEdcEcc;
  return kRawPartSync | kRawPartHeader | kRawPartSubheader | kRawPartEdcEcc;
}

// The chunk identifier as text for a message; bytes outside printable ASCII become '?'.
struct IdText {
  char text[5];
  // For example, identifier bytes 'C','U',0,'S' give "CU?S", so a damaged identifier can be
  // printed safely.
  explicit IdText(std::uint32_t id) {
    for (int i = 0; i < 4; ++i) {
      const char c = static_cast<char>(id >> (24 - 8 * i));
      text[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    text[4] = '\0';
  }
};

// Writes the message into the caller's kErrorTextUnits buffer and returns false, so a parser can
// end with return Fail(...).
template <typename... Args>
bool Fail(char16_t* errorText, const char16_t* format, const Args&... args) {
  FormatWide(errorText, kErrorTextUnits, format, args...);
  return false;
}

// Appends one session of cue points per CUES or CUEX chunk. Trailing bytes short of a whole 8-byte
// point are ignored.
bool ParseCues(std::uint32_t id, std::span<const std::uint8_t> body, NrgSummary* summary, char16_t* errorText) {
  if (summary->sessions.size() == kMaxSessions) {
    return Fail(errorText, u"Failed to parse file: more than %u cue lists", kMaxSessions);
  }
  NrgSessionCues session;
  for (std::size_t at = 0; at + kCuePointBytes <= body.size(); at += kCuePointBytes) {
    const std::uint8_t* p = body.data() + at;
    NrgCuePoint point{p[0], p[1], p[2], 0, 0};
    if (id == kIdCues) {
      // An MSF of 00:02:00 in BCD goes through MsfToLba; CUEX stores the LBA directly.
      point.lba = MsfToLba(FromBcd(p[5]), FromBcd(p[6]), FromBcd(p[7]));
    } else {
      point.lba = static_cast<std::int32_t>(LoadBE32(p + 4));
    }
    // Only a lead-in point and index-1 points are kept. The other index points of a track, such as
    // index 0 pregaps, are dropped.
    if (point.track != kLeadInTrack && point.index != 1) continue;
    // The disc's lead-out is the largest lead-out LBA over all cue lists, so the last session's
    // lead-out wins.
    if (point.track == kLeadOutTrack && static_cast<std::uint32_t>(point.lba) > summary->leadOut) {
      summary->leadOut = static_cast<std::uint32_t>(point.lba);
    }
    session.points.push_back(point);
  }
  // The kept lead-in and lead-out take two points, so lead-in, three tracks and lead-out give 3.
  // CheckNrgSummary later requires exactly this shape.
  session.trackCount = session.points.size() >= 2 ? static_cast<std::uint32_t>(session.points.size() - 2) : 0;
  summary->sessions.push_back(std::move(session));
  if (id == kIdCues) summary->hasCues = true;
  return true;
}

// Appends one NrgTrack per entry, tagged with the index of this DAO chunk, which stands for its
// session.
bool ParseDao(std::uint32_t id, std::span<const std::uint8_t> body, NrgSummary* summary, char16_t* errorText) {
  const bool wide = id == kIdDaox;
  const std::size_t entryBytes = wide ? kDaoxEntryBytes : kDaoiEntryBytes;
  if (body.size() < kDaoHeaderBytes) {
    return Fail(errorText, u"Failed to parse file: a %S chunk of %u bytes is shorter than its header",
                IdText(id).text, body.size());
  }
  // Returns with the error text left empty; LoadNrgImage then writes the generic "Failed to parse
  // file".
  if ((body.size() - kDaoHeaderBytes) % entryBytes != 0) return false;
  const std::size_t entries = (body.size() - kDaoHeaderBytes) / entryBytes;
  if (summary->daoChunks == kMaxSessions || summary->tracks.size() + entries > kMaxTracks) {
    return Fail(errorText, u"Failed to parse file: more than %u tracks or %u track layouts", kMaxTracks,
                kMaxSessions);
  }
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* p = body.data() + kDaoHeaderBytes + i * entryBytes;
    NrgTrack track{};
    // The first DAO chunk gives session 0, so CheckNrgSummary can match layout k with cue list k.
    track.session = static_cast<std::uint8_t>(summary->daoChunks);
    track.mode = p[kDaoModeAt];
    track.bytesPerSector = LoadBE16(p + kDaoSectorSizeAt);
    track.index1Offset = wide ? LoadBE64(p + kDaoxIndex1At) : LoadBE32(p + kDaoiIndex1At);
    track.endOffset = wide ? LoadBE64(p + kDaoxEndAt) : LoadBE32(p + kDaoiEndAt);
    summary->tracks.push_back(track);
  }
  ++summary->daoChunks;
  return true;
}

// Stores the packs behind a header whose big-endian length counts the bytes after the length
// field. A body of n bytes stores n + 2, which is why n + 2 must fit 16 bits.
bool ParseCdText(std::span<const std::uint8_t> body, NrgSummary* summary, char16_t* errorText) {
  if (body.size() % kCdTextPackBytes != 0) return false;
  if (summary->hasCdText) return Fail(errorText, u"Failed to parse file: more than one CD-TEXT chunk");
  // The block's length field counts the bytes after itself.
  if (body.size() + 2 > 0xFFFF) {
    return Fail(errorText, u"Failed to parse file: a CD-TEXT chunk of %u bytes", body.size());
  }
  summary->cdText.assign(kCdTextHeaderBytes, 0);
  StoreBE16(summary->cdText.data(), static_cast<std::uint16_t>(body.size() + 2));
  summary->cdText.insert(summary->cdText.end(), body.begin(), body.end());
  summary->hasCdText = true;
  return true;
}

// Collects the entries only. Sessions, cue points and sector sizes are made from them later by
// DescribeNrgTaoTracks.
bool ParseTao(std::uint32_t id, std::span<const std::uint8_t> body, NrgSummary* summary, char16_t* errorText) {
  const bool wide = id == kIdEtn2;
  const std::size_t entryBytes = wide ? kEtn2EntryBytes : kEtnfEntryBytes;
  if (body.size() % entryBytes != 0) {
    return Fail(errorText, u"Failed to parse file: a %S chunk of %u bytes is not whole entries", IdText(id).text,
                body.size());
  }
  const std::size_t entries = body.size() / entryBytes;
  if (summary->taoTracks.size() + entries > kMaxTracks) {
    return Fail(errorText, u"Failed to parse file: more than %u tracks", kMaxTracks);
  }
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* p = body.data() + i * entryBytes;
    NrgTaoTrack track{};
    track.fileOffset = wide ? LoadBE64(p) : LoadBE32(p);
    track.length = wide ? LoadBE64(p + 8) : LoadBE32(p + 4);
    track.mode = LoadBE32(p + (wide ? 16 : 8));
    track.lba = LoadBE32(p + (wide ? 20 : 12));
    summary->taoTracks.push_back(track);
  }
  return true;
}

// What a track-at-once mode stores: its sector size and the DAO mode of the same layout.
bool TaoLayout(std::uint32_t mode, std::uint16_t* bytesPerSector, std::uint8_t* daoMode) {
  // Modes 0 and 2 keep their own number as the DAO mode. Modes 3 and 6 both map to DAO mode 3, and
  // any other mode is refused by the caller.
  switch (mode) {
    case 0:  // mode 1
    case 2:  // mode 2 form 1
      *bytesPerSector = ecma130::kUserDataBytes;
      *daoMode = static_cast<std::uint8_t>(mode);
      return true;
    case 3:  // mode 2, everything after the header
    case 6:  // mode 2, forms mixed
      *bytesPerSector = ecma130::kMode2FormlessBytes;
      *daoMode = 3;
      return true;
    case 7:  // audio
      *bytesPerSector = ecma130::kRawSectorBytes;
      *daoMode = 7;
      return true;
    default:
      return false;
  }
}

// Where track i of a session starts and ends (its cue points j + 1 and j + 2), for
// tracks of a summary whose counts agree.
struct TrackSpan {
  std::int32_t start;
  std::int32_t end;
};
// Prefix sums turn a global track index into its place in its session. With sessions of 2 and 1
// tracks, before is {0, 2, 3}, so track 2 is session 1's track 0, spanning its points 1 and 2.
std::vector<TrackSpan> TrackSpans(const NrgSummary& summary) {
  std::vector<std::size_t> before(summary.sessions.size() + 1, 0);
  for (std::size_t k = 0; k < summary.sessions.size(); ++k) before[k + 1] = before[k] + summary.sessions[k].trackCount;
  std::vector<TrackSpan> spans;
  for (std::size_t i = 0; i < summary.tracks.size(); ++i) {
    const std::size_t k = summary.tracks[i].session;
    const std::size_t j = i - before[k];
    const std::vector<NrgCuePoint>& points = summary.sessions[k].points;
    spans.push_back({points[j + 1].lba, points[j + 2].lba});
  }
  return spans;
}

std::int64_t SpanSectors(const TrackSpan& span) { return std::int64_t{span.end} - span.start; }

// How many of a track's sectors the file holds from its index-1 offset on: up to its end,
// or when the next track's data follow in the file, up to them (the next track's stored
// pregap lies between), never more than the sectors up to the next track.
std::int64_t StoredSectors(const std::vector<NrgTrack>& tracks, const std::vector<TrackSpan>& spans,
                           std::size_t i) {
  // Offsets are checked first: CheckNrgSummary refuses index1Offset above endOffset before calling
  // this, so the subtraction below cannot wrap.
  const NrgTrack& track = tracks[i];
  std::uint64_t limit = track.endOffset;
  if (i + 1 < tracks.size() && tracks[i + 1].session == track.session && tracks[i + 1].index1Offset > limit) {
    limit = tracks[i + 1].index1Offset;
  }
  // For example, a 2352-byte track at offset 0 with end 235200, whose next track starts at 352800,
  // reaches 352800, which is 150 sectors.
  const std::uint64_t sectors = (limit - track.index1Offset) / track.bytesPerSector;
  const std::int64_t span = SpanSectors(spans[i]);
  // A length that reaches past the next track's start is cut to the cue span, so a run never
  // claims sectors of the next track.
  return sectors < static_cast<std::uint64_t>(span) ? static_cast<std::int64_t>(sectors) : span;
}

// True when the single extent describes what the reader does with no table at all: the whole disc
// from offset 0. BuildNrgExtents then stores no table.
bool MatchesImplicitRun(const Extent& extent, const NrgSummary& summary) {
  if (extent.fileOffset != 0 || extent.firstSector != 0 || extent.endSector != summary.leadOut) return false;
  // A disc without extents reads the file as 2048-byte blocks, or on a CD as raw sectors
  // whose headers give their modes.
  if (NrgMediaType(summary) != kMediaTypeCd) return extent.bytesPerSector == ecma130::kUserDataBytes;
  return extent.bytesPerSector == ecma130::kRawSectorBytes && extent.sectorMode != kSectorModeAudio;
}

}  // namespace

// Walks the chunks in order. It succeeds only at an END! identifier, and fails if the list runs
// out first or a parser fails. Unknown identifiers are skipped by their length.
bool ParseNrgChunks(std::span<const std::uint8_t> list, NrgSummary* summary, char16_t* errorText) {
  errorText[0] = u'\0';
  std::size_t at = 0;
  // Each chunk moves the walk on by at least its 8-byte header, so it ends within the list.
  while (list.size() - at >= 4) {
    const std::uint32_t id = LoadBE32(list.data() + at);
    // The list ends the moment END! is read; its length field may lie in the footer.
    if (id == kIdEnd) return true;
    // END! is tested before this, so a list whose last four bytes are END! is accepted with no
    // length field.
    if (list.size() - at < kChunkHeaderBytes) break;
    const std::uint32_t length = LoadBE32(list.data() + at + 4);
    // Compares against what is left instead of adding to at, so a huge length cannot wrap. With 20
    // bytes left after the header, 20 fits and 21 fails.
    if (length > list.size() - at - kChunkHeaderBytes) {
      return Fail(errorText, u"Failed to parse file: chunk %S at %u has %u bytes, %u are left", IdText(id).text,
                  at, length, list.size() - at - kChunkHeaderBytes);
    }
    const std::span<const std::uint8_t> body = list.subspan(at + kChunkHeaderBytes, length);
    bool parsed = true;
    switch (id) {
      case kIdCues:
      case kIdCuex:
        parsed = ParseCues(id, body, summary, errorText);
        break;
      case kIdDaoi:
      case kIdDaox:
        parsed = ParseDao(id, body, summary, errorText);
        break;
      case kIdCdtx:
        parsed = ParseCdText(body, summary, errorText);
        break;
      case kIdEtnf:
      case kIdEtn2:
        parsed = ParseTao(id, body, summary, errorText);
        break;
      case kIdSinf:
      case kIdMtyp:
        // Both chunks need a 4-byte body. Each SINF only counts a session, and MTYP keeps its
        // first big-endian u32 as medium bits; a later MTYP overwrites an earlier one.
        if (body.size() < 4) {
          return Fail(errorText, u"Failed to parse file: a %S chunk of %u bytes", IdText(id).text, body.size());
        }
        if (id == kIdSinf) {
          ++summary->sessionCount;
        } else {
          summary->hasMediaType = true;
          summary->mediaTypeBits = LoadBE32(body.data());
        }
        break;
      default:
        break;
    }
    if (!parsed) return false;
    at += kChunkHeaderBytes + length;
  }
  return Fail(errorText, u"Failed to parse file: the chunk list ends without END!");
}

// Returns false with an empty error text on I/O errors, a file shorter than the footer, an unknown
// footer or an offset past the list end.
bool ReadNrgChunks(os::Handle file, NrgSummary* summary, char16_t* errorText) {
  errorText[0] = u'\0';
  std::int64_t size = 0;
  if (!os::GetFileSizeEx(file, &size) || size < static_cast<std::int64_t>(kFooterBytes)) return false;
  const std::uint64_t fileSize = static_cast<std::uint64_t>(size);
  std::uint8_t footer[kFooterBytes];
  std::uint32_t bytesRead = 0;
  if (!os::SetFilePointerEx(file, size - static_cast<std::int64_t>(kFooterBytes), nullptr, os::kFileBegin) ||
      !os::ReadFile(file, footer, kFooterBytes, &bytesRead) || bytesRead != kFooterBytes) {
    return false;
  }
  std::uint64_t offset = 0;
  // The new footer's identifier is at byte 0 and the old one's at byte 4, so both layouts are
  // tried on the same 12 bytes.
  if (LoadBE32(footer) == kFooterNew) {
    offset = LoadBE64(footer + 4);
  } else if (LoadBE32(footer + 4) == kFooterOld) {
    offset = LoadBE32(footer + 8);
    summary->oldFooter = true;
  } else {
    return false;
  }
  // With a 10000-byte file and offset 9000, the list spans bytes 9000 to 9988, which is 988 bytes,
  // and the sector data end at 9000.
  const std::uint64_t listEnd = fileSize - kFooterBytes;
  if (offset > listEnd) return false;
  const std::uint64_t listBytes = listEnd - offset;
  // Caps the allocation made below, since the offset comes from the file.
  if (listBytes > kMaxNrgChunkListBytes) {
    const std::string count = std::to_string(listBytes);
    return Fail(errorText, u"Failed to parse file: a chunk list of %S bytes", count.c_str());
  }
  // Everything before the chunk list counts as sector data; CheckNrgSummary measures track offsets
  // against this.
  summary->dataEnd = offset;
  std::vector<std::uint8_t> list(static_cast<std::size_t>(listBytes));
  bytesRead = 0;
  if (!os::SetFilePointerEx(file, static_cast<std::int64_t>(offset), nullptr, os::kFileBegin) ||
      (!list.empty() && (!os::ReadFile(file, list.data(), static_cast<std::uint32_t>(list.size()), &bytesRead) ||
                         bytesRead != list.size()))) {
    return false;
  }
  if (ParseNrgChunks(list, summary, errorText)) return true;
  // Nothing read from a refused list is kept.
  *summary = NrgSummary{};
  return false;
}

// Runs only for an image with track-at-once entries and no cue lists or DAO chunks. It fills in
// one session as if it had been read from them.
bool DescribeNrgTaoTracks(NrgSummary* summary, char16_t* errorText) {
  if (summary->taoTracks.empty() || !summary->sessions.empty() || summary->daoChunks != 0) return true;
  NrgSessionCues session;
  std::int64_t end = 0;
  for (std::size_t i = 0; i < summary->taoTracks.size(); ++i) {
    const NrgTaoTrack& tao = summary->taoTracks[i];
    NrgTrack track{};
    if (!TaoLayout(tao.mode, &track.bytesPerSector, &track.mode)) {
      return Fail(errorText, u"Track %u has a track-at-once mode this loader does not read: %u", i + 1, tao.mode);
    }
    if (tao.length % track.bytesPerSector != 0 || tao.length == 0) {
      return Fail(errorText, u"Track %u holds %S bytes, not whole %u-byte sectors", i + 1,
                  std::to_string(tao.length).c_str(), track.bytesPerSector);
    }
    track.index1Offset = tao.fileOffset;
    track.endOffset = tao.fileOffset + tao.length;
    // A wrapped end saturates to UINT64_MAX, so CheckNrgSummary refuses the track as lying outside
    // the sector data.
    if (track.endOffset < tao.fileOffset) track.endOffset = UINT64_MAX;
    // Each later track is moved 150 sectors further on. Two tracks with LBAs 0 and 1000 start at 0
    // and 1150.
    const std::int64_t start = std::int64_t{tao.lba} + kTaoGapSectors * static_cast<std::int64_t>(i);
    end = start + static_cast<std::int64_t>(tao.length / track.bytesPerSector);
    if (end > kMaxDiscSectors) return Fail(errorText, u"Track %u lies beyond the largest disc", i + 1);
    const std::uint8_t control = NrgSectorMode(track.mode) == kSectorModeAudio ? 0x0 : 0x4;
    const std::uint8_t adrControl = static_cast<std::uint8_t>((control << 4) | 1);
    // The lead-in point carries the first track's control, at the negated kLeadInOffset.
    if (i == 0) session.points.push_back({adrControl, kLeadInTrack, 1, 0, -kLeadInOffset});
    session.points.push_back({adrControl, static_cast<std::uint8_t>(i + 1), 1, 0, static_cast<std::int32_t>(start)});
    summary->tracks.push_back(track);
  }
  session.points.push_back({session.points.back().adrControl, kLeadOutTrack, 1, 0, static_cast<std::int32_t>(end)});
  session.trackCount = static_cast<std::uint32_t>(summary->taoTracks.size());
  summary->sessions.push_back(std::move(session));
  // One layout to match the one cue list. CheckNrgSummary still needs exactly one SINF chunk to
  // have been read.
  summary->daoChunks = 1;
  summary->leadOut = static_cast<std::uint32_t>(end);
  return true;
}

// Track modes past the table's 18 entries are treated as audio.
std::uint8_t NrgSectorMode(std::uint8_t trackMode) {
  return trackMode < sizeof(kSectorModeOfTrackMode) ? kSectorModeOfTrackMode[trackMode] : std::uint8_t{kSectorModeAudio};
}

// Known MTYP bits decide the medium, checked in the order CD, DVD, HD DVD. Only when none is set
// is the medium guessed from the other chunks.
std::uint8_t NrgMediaType(const NrgSummary& summary) {
  const std::uint32_t bits = summary.hasMediaType ? summary.mediaTypeBits : 0;
  if ((bits & kMediaBitsCd) != 0) return kMediaTypeCd;
  if ((bits & kMediaBitsDvd) != 0) return kMediaTypeDvd;
  if ((bits & kMediaBitsHdDvd) != 0) return kMediaTypeHdDvd;
  // Without a known MTYP: the old footer predates every medium but the CD; MSF cue
  // positions, CD-TEXT, audio tracks and sectors stored other than as 2048-byte user
  // data exist only on CDs.
  bool cd = summary.oldFooter || summary.hasCues || summary.hasCdText;
  for (const NrgTrack& track : summary.tracks) {
    cd = cd || track.bytesPerSector != ecma130::kUserDataBytes || NrgSectorMode(track.mode) == kSectorModeAudio;
  }
  return cd ? kMediaTypeCd : kMediaTypeBd;
}

// Checks, in order: chunk counts, the shape of each cue list, track counts, cue order, sector
// sizes, offsets, stored sectors and extents. Later steps index by the counts checked earlier.
bool CheckNrgSummary(const NrgSummary& summary, char16_t* errorText) {
  const std::size_t lists = summary.sessions.size();
  if (lists != summary.sessionCount || lists != summary.daoChunks) {
    return Fail(errorText, u"The image's chunks disagree: %u sessions, %u cue lists, %u track layouts",
                summary.sessionCount, lists, summary.daoChunks);
  }
  std::vector<std::size_t> layouts(lists, 0);
  for (const NrgTrack& track : summary.tracks) ++layouts[track.session];
  // Carries across sessions, so a session's first track must lie after the previous session's
  // lead-out. Each session's own lead-in point, index 0, is not compared.
  std::int64_t previousEnd = INT32_MIN;
  for (std::size_t k = 0; k < lists; ++k) {
    const std::vector<NrgCuePoint>& points = summary.sessions[k].points;
    bool shaped = points.size() >= 3 && points.front().track == kLeadInTrack && points.back().track == kLeadOutTrack;
    for (std::size_t j = 1; shaped && j + 1 < points.size(); ++j) {
      shaped = points[j].track != kLeadInTrack && points[j].track != kLeadOutTrack;
    }
    if (!shaped) {
      return Fail(errorText, u"Session %u's cue points are not a lead-in, tracks and a lead-out", k + 1);
    }
    if (layouts[k] != summary.sessions[k].trackCount) {
      return Fail(errorText, u"Session %u has %u tracks in its cue points and %u in its track layout", k + 1,
                  summary.sessions[k].trackCount, layouts[k]);
    }
    // Tracks in order from sector 0, each session after the one before it.
    for (std::size_t j = 1; j < points.size(); ++j) {
      if (points[j].lba < 0 || points[j].lba <= previousEnd) {
        return Fail(errorText, u"Session %u's cue point %u is not after the one before it", k + 1, j + 1);
      }
      previousEnd = points[j].lba;
    }
  }
  for (std::size_t i = 0; i < summary.tracks.size(); ++i) {
    const NrgTrack& track = summary.tracks[i];
    const bool audio = NrgSectorMode(track.mode) == kSectorModeAudio;
    // Audio needs whole raw sectors, 2352 or more bytes each, because sector modes come only from
    // the table.
    if (!IsStoredSectorSize(track.bytesPerSector) ||
        (audio && track.bytesPerSector < ecma130::kRawSectorBytes)) {
      return Fail(errorText, u"Track %u has a mode (%u) and sector size (%u) this loader does not read", i + 1,
                  track.mode, track.bytesPerSector);
    }
    // Makes index1Offset ≤ endOffset ≤ dataEnd, which StoredSectors relies on.
    if (track.index1Offset > track.endOffset || track.endOffset > summary.dataEnd) {
      return Fail(errorText, u"Track %u lies outside the sector data of the image", i + 1);
    }
  }
  if (summary.tracks.empty()) return true;
  // A track may leave out the pregap of the track after it, but not its own sectors.
  const std::vector<TrackSpan> spans = TrackSpans(summary);
  for (std::size_t i = 0; i < summary.tracks.size(); ++i) {
    const bool lastOfSession =
        i + 1 == summary.tracks.size() || summary.tracks[i + 1].session != summary.tracks[i].session;
    const std::int64_t stored = StoredSectors(summary.tracks, spans, i);
    // A track short of its span is allowed only if it is not last in its session and stores at
    // least one sector. The missing sectors then become a gap extent.
    if (stored < SpanSectors(spans[i]) && (lastOfSession || stored == 0)) {
      return Fail(errorText, u"Track %u holds fewer sectors than its cue points give it", i + 1);
    }
  }
  // Every extent's sectors inside the sector data.
  for (const Extent& extent : LayOutNrgExtents(summary)) {
    // The sector count is widened to 64 bits before multiplying, so a large count of 2448-byte
    // sectors cannot wrap.
    const std::uint64_t bytes = std::uint64_t{extent.endSector - extent.firstSector} * extent.bytesPerSector;
    if (extent.bytesPerSector != 0 &&
        (extent.fileOffset > summary.dataEnd || bytes > summary.dataEnd - extent.fileOffset)) {
      return Fail(errorText, u"The tracks from sector %u on need more sector data than the image holds",
                  extent.firstSector);
    }
  }
  return true;
}

// Merges consecutive tracks into runs of stored sectors, each one extent. Unstored sectors before
// the next run get a gap extent with 0 bytes per sector and offset 0.
std::vector<Extent> LayOutNrgExtents(const NrgSummary& summary) {
  std::vector<Extent> extents;
  const std::vector<TrackSpan> spans = TrackSpans(summary);
  const std::vector<NrgTrack>& tracks = summary.tracks;
  for (std::size_t first = 0; first < tracks.size();) {
    // A run goes on within a session while the next track's data follow the one before
    // it, stored alike, and the track before fills all the sectors up to the next one.
    std::size_t last = first;
    // For example, a 2352-byte audio track ending at byte 705600, which is 300 sectors, followed
    // at that offset by a 2352-byte audio track, joins one run from sector 0.
    while (last + 1 < tracks.size() && tracks[last + 1].session == tracks[first].session &&
           tracks[last + 1].index1Offset == tracks[last].endOffset &&
           tracks[last + 1].bytesPerSector == tracks[first].bytesPerSector &&
           NrgSectorMode(tracks[last + 1].mode) == NrgSectorMode(tracks[first].mode) &&
           StoredSectors(tracks, spans, last) == SpanSectors(spans[last])) {
      ++last;
    }
    Extent data{};
    data.sectorMode = NrgSectorMode(tracks[first].mode);
    data.rawParts = RawPartsOfSize(tracks[last].bytesPerSector);
    data.firstSector = static_cast<std::uint32_t>(spans[first].start);
    // A run ends where its last track's stored sectors end, which may be before the next track's
    // start.
    data.endSector = static_cast<std::uint32_t>(spans[last].start) +
                     static_cast<std::uint32_t>(StoredSectors(tracks, spans, last));
    data.bytesPerSector = tracks[last].bytesPerSector;
    data.fileOffset = tracks[first].index1Offset;
    extents.push_back(data);
    first = last + 1;
    // The sectors up to the next run are not stored (a pregap the image leaves out, the
    // lead-out and lead-in between sessions).
    if (first < tracks.size() && static_cast<std::uint32_t>(spans[first].start) > data.endSector) {
      Extent gap = data;
      gap.firstSector = data.endSector;
      gap.endSector = static_cast<std::uint32_t>(spans[first].start);
      gap.bytesPerSector = 0;
      gap.fileOffset = 0;
      extents.push_back(gap);
    }
  }
  return extents;
}

// Builds session by session: a B0 pointing back to the previous session, one C0 when the second
// session is reached, then A0, A1 and A2, then one descriptor per track. Track numbers continue
// across sessions.
std::uint8_t* BuildNrgToc(const NrgSummary& summary) {
  std::vector<TocDescriptor> descriptors;
  std::uint32_t trackNumber = 1;
  auto control = [](const NrgCuePoint& point) { return static_cast<std::uint8_t>(point.adrControl >> 4); };
  for (std::size_t s = 0; s < summary.sessions.size(); ++s) {
    const NrgSessionCues& cues = summary.sessions[s];
    // An empty cue list yields no TOC. CheckNrgSummary refuses such a summary before this is
    // reached.
    if (cues.points.empty()) return nullptr;
    const std::uint8_t c = control(cues.points.front());
    const std::uint8_t session = static_cast<std::uint8_t>(s + 1);
    const Msf leadOut = LbaToMsf(cues.points.back().lba);
    if (s >= 1) {
      const std::uint8_t previous = control(summary.sessions[s - 1].points.front());
      // Filed under the previous session, with that session's control, an absolute time from this
      // session's lead-in point and a point time from this session's lead-out.
      TocDescriptor b0 = MakeTocDescriptor(static_cast<std::uint8_t>(s), kAdrControlMultiSession | previous,
                                           kPointNextProgramArea);
      SetAbsoluteTime(&b0, LbaToMsf(cues.points.front().lba));
      b0.zero = 2;
      SetPointTime(&b0, leadOut);
      descriptors.push_back(b0);
    }
    if (s == 1) {
      TocDescriptor c0 = MakeTocDescriptor(1, kAdrControlMultiSession | control(summary.sessions[0].points.front()),
                                           kPointFirstLeadIn);
      c0.pMinute = 95;
      descriptors.push_back(c0);
    }
    TocDescriptor a0 = MakeTocDescriptor(session, kAdrControlAudioPoint | c, kPointFirstTrack);
    a0.pMinute = static_cast<std::uint8_t>(trackNumber);
    // The first session is marked CD-ROM and later sessions XA.
    a0.pSecond = s >= 1 ? kDiscTypeXa : kDiscTypeCdRom;
    descriptors.push_back(a0);
    TocDescriptor a1 = MakeTocDescriptor(session, kAdrControlAudioPoint | c, kPointLastTrack);
    // trackCount is at least 1 once CheckNrgSummary has passed, so this gives the session's last
    // track number.
    a1.pMinute = static_cast<std::uint8_t>(trackNumber + cues.trackCount - 1);
    descriptors.push_back(a1);
    TocDescriptor a2 = MakeTocDescriptor(session, kAdrControlAudioPoint | c, kPointLeadOut);
    SetPointTime(&a2, leadOut);
    descriptors.push_back(a2);
    // Skips the lead-in point at index 0 and the lead-out point at the end.
    for (std::size_t j = 1; j + 1 < cues.points.size(); ++j) {
      TocDescriptor track = MakeTocDescriptor(session, kAdrControlAudioPoint | control(cues.points[j]),
                                              static_cast<std::uint8_t>(trackNumber));
      SetPointTime(&track, LbaToMsf(cues.points[j].lba));
      descriptors.push_back(track);
      ++trackNumber;
    }
  }
  // The session count comes from the SINF chunks, which CheckNrgSummary has matched to the cue
  // lists.
  return CopyToHeapBlock(WriteFullToc(static_cast<std::uint8_t>(summary.sessionCount), descriptors));
}

std::uint8_t* BuildNrgExtents(const NrgSummary& summary) {
  const std::vector<Extent> extents = LayOutNrgExtents(summary);
  // No table is stored when the single run is what the reader assumes without one.
  if (extents.empty() || (extents.size() == 1 && MatchesImplicitRun(extents[0], summary))) return nullptr;
  return CopyExtentTable(extents);
}

// Order matters: parse, make TAO sessions, check leadOut, check the summary, then build. Each
// failing step closes the file.
int LoadNrgImage(MountInfo* info, const char16_t* path, char16_t* errorText) {
  if (info == nullptr || path == nullptr) return kLoaderBadImage;
  const os::Handle file = os::CreateFileW(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  if (file == os::kInvalidHandle) return FormatOpenError(errorText, path, 0);

  NrgSummary summary;
  // Closes the file before returning, so a refused image holds no open handle.
  auto refuse = [&](int result) {
    os::CloseHandle(file);
    return result;
  };
  if (!ReadNrgChunks(file, &summary, errorText)) {
    // Parsers that fail without a message still leave the caller some text.
    if (errorText[0] == u'\0') FormatWide(errorText, kErrorTextUnits, u"Failed to parse file");
    return refuse(kLoaderBadImage);
  }
  if (!DescribeNrgTaoTracks(&summary, errorText)) return refuse(kLoaderBadImage);
  // No lead-out cue point was read. The image is refused with an empty message.
  if (summary.leadOut == 0) {
    errorText[0] = u'\0';
    return refuse(kLoaderBadImage);
  }
  // Tested before CheckNrgSummary, so an oversized disc gets its own refusal instead of a generic
  // one.
  if (summary.leadOut > kMaxDiscSectors) return refuse(RefuseOversizedDisc(errorText, summary.leadOut));
  if (!CheckNrgSummary(summary, errorText)) return refuse(kLoaderBadImage);

  // From here the open file belongs to info, and this function no longer closes it.
  info->imageFile = static_cast<std::uint64_t>(file);
  info->imageKind = kImageKindNrg;
  info->mediaType = NrgMediaType(summary);
  if (summary.hasCdText) info->cdText = BlockField(CopyToHeapBlock(summary.cdText));
  info->fullToc = BlockField(BuildNrgToc(summary));
  info->extentTable = BlockField(BuildNrgExtents(summary));
  info->sessionCount = static_cast<std::uint8_t>(summary.sessionCount);
  // A CD is read as 2352-byte raw sectors, and every other medium as 2048-byte user data.
  info->sectorSize = static_cast<std::uint16_t>(info->mediaType == kMediaTypeCd ? ecma130::kRawSectorBytes
                                                                                : ecma130::kUserDataBytes);
  info->sectorCount = summary.leadOut;
  return kLoaderSuccess;
}

}  // namespace nimbrova
