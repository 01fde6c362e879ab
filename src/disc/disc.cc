#include "disc/disc.h"

#include "common/ecma130.h"
#include "common/msf.h"
#include "disc/sector_codec.h"
#include "toc/full_toc.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nimbrova {

namespace {

using ecma130::kRawSectorBytes;
using ecma130::kSubchannelBytes;
using ecma130::kUserDataBytes;

constexpr std::uint8_t kControlData = 0x4;
// The mode-2 subheader of a generated sector (ECMA-130 14.6): file 0, channel 0, the
// submode (data for form 1, form 2 bit for form 2), coding 0; written twice.
constexpr std::uint8_t kSubmodeData = 0x08;
// The most sectors one batch of a read takes from the source at once.
constexpr std::uint32_t kBatchSectors = 4096;

bool IsAudioKind(std::uint8_t kind) {
  return kind == kImageKindFlac || kind == kImageKindMonkeysAudio || kind == kImageKindWav;
}

bool IsModeTwo(std::uint8_t sectorMode) {
  return sectorMode == kSectorModeMode2Formless || sectorMode == kSectorModeMode2Form1 ||
         sectorMode == kSectorModeMode2Form2;
}

std::uint32_t LbaOfPoint(const TocDescriptor& d) {
  const std::int32_t lba = MsfToLba(d.pMinute, d.pSecond, d.pFrame);
  return lba < 0 ? 0 : static_cast<std::uint32_t>(lba);
}

// The mode of a raw sector from its header, and for mode 2 its subheader's form bit.
std::uint8_t ModeOfRawSector(const std::uint8_t* raw) {
  switch (raw[ecma130::kModeByteOffset]) {
    case 1:
      return kSectorModeMode1;
    case 2:
      return (raw[ecma130::kSubmodeByteOffset] & ecma130::kSubmodeForm2) != 0 ? kSectorModeMode2Form2
                                                                             : kSectorModeMode2Form1;
    default:
      return kSectorModeUnknown;
  }
}

// A data sector stored scrambled keeps its sync field (ECMA-130 annex B scrambles bytes
// 12..2351 only); a stored sector without one was never a scrambled data sector.
bool HasSync(const std::uint8_t* raw) { return std::memcmp(raw, ecma130::kSyncPattern, ecma130::kSyncBytes) == 0; }

void SetSubmode(std::uint8_t* raw, std::uint8_t submode) {
  raw[ecma130::kSubmodeByteOffset] = submode;
  raw[ecma130::kSubmodeByteOffset + 4] = submode;
}

}  // namespace

// Where a sector's bytes lie (which source, and where in its stream), how they are
// stored, and where the run of sectors stored alike ends; a run never leaves its extent,
// so it never leaves its source.
struct Disc::Stored {
  std::uint16_t source = 0;
  std::uint8_t sectorMode = 0;
  std::uint8_t rawParts = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint64_t offset = 0;
  std::uint32_t runEnd = 0;
};

std::uint32_t ImplicitBytesPerSector(const DiscDescription& description) {
  return IsAudioKind(description.imageKind) || description.sectorSize == kRawSectorBytes ? kRawSectorBytes
                                                                                        : kUserDataBytes;
}

Disc::Disc(DiscDescription description) : description_(std::move(description)) {
  byFirstSector_.resize(description_.extents.size());
  for (std::size_t i = 0; i < byFirstSector_.size(); ++i) byFirstSector_[i] = i;
  std::sort(byFirstSector_.begin(), byFirstSector_.end(), [this](std::size_t a, std::size_t b) {
    return description_.extents[a].firstSector < description_.extents[b].firstSector;
  });
  // A disc without extents is one run from sector 0: the file's 2048-byte blocks, its
  // raw sectors, or the PCM of an audio source.
  implicit_.firstSector = 0;
  implicit_.endSector = description_.sectorCount;
  implicit_.fileOffset = 0;
  implicit_.bytesPerSector = ImplicitBytesPerSector(description_);
  if (IsAudioKind(description_.imageKind)) {
    implicit_.sectorMode = kSectorModeAudio;
  } else if (description_.sectorSize == kRawSectorBytes) {
    implicit_.sectorMode = kSectorModeUnknown;  // each sector's header says
    implicit_.rawParts = kRawPartSync | kRawPartHeader | kRawPartSubheader | kRawPartEdcEcc;
  } else {
    implicit_.sectorMode = kSectorModeMode1;
  }
  sources_ = OpenSectorSources(description_);
  BuildLayout();
}

Disc::~Disc() = default;

const Extent* Disc::FindExtent(std::uint32_t lba) const {
  // The validated extents do not overlap, so the last one starting at or before lba is
  // the only candidate.
  auto it = std::upper_bound(byFirstSector_.begin(), byFirstSector_.end(), lba,
                             [this](std::uint32_t sector, std::size_t index) {
                               return sector < description_.extents[index].firstSector;
                             });
  if (it == byFirstSector_.begin()) return nullptr;
  const Extent& extent = description_.extents[*(it - 1)];
  return lba < extent.endSector ? &extent : nullptr;
}

bool Disc::Locate(std::uint32_t lba, Stored* stored) const {
  const Extent* extent = description_.hasExtentTable ? FindExtent(lba) : (lba < implicit_.endSector ? &implicit_ : nullptr);
  if (extent == nullptr || extent->bytesPerSector == 0) return false;
  stored->sectorMode = extent->sectorMode;
  if (description_.imageKind == kImageKindCloneCd) {
    // CloneCD stores every sector raw, a whole session to an extent: the TOC's track says
    // whether a sector is audio, a data sector's own header says its mode.
    const DiscTrack* track = TrackOf(lba);
    stored->sectorMode = track != nullptr && !track->data() ? kSectorModeAudio : kSectorModeUnknown;
    stored->runEnd = extent->endSector;
    for (const DiscTrack& t : tracks_) {
      if (t.start > lba && t.start < stored->runEnd) stored->runEnd = t.start;
    }
  } else {
    stored->runEnd = extent->endSector;
  }
  stored->source = extent->source;
  stored->rawParts = extent->rawParts;
  stored->bytesPerSector = extent->bytesPerSector;
  stored->offset = extent->fileOffset + std::uint64_t{lba - extent->firstSector} * extent->bytesPerSector;
  return true;
}

bool Disc::Stores(std::uint32_t lba) const {
  Stored stored;
  return lba < description_.sectorCount && Locate(lba, &stored);
}

std::uint32_t Disc::GapStart(std::uint32_t lba) const {
  if (!description_.hasExtentTable) return lba < implicit_.endSector ? lba : implicit_.endSector;
  // The extents do not overlap: the stored one that starts last at or before lba ends the
  // latest, so the gap begins where it ends, unless it holds lba.
  auto it = std::upper_bound(byFirstSector_.begin(), byFirstSector_.end(), lba,
                             [this](std::uint32_t sector, std::size_t index) {
                               return sector < description_.extents[index].firstSector;
                             });
  while (it != byFirstSector_.begin()) {
    const Extent& extent = description_.extents[*--it];
    if (extent.bytesPerSector == 0) continue;
    return lba < extent.endSector ? lba : extent.endSector;
  }
  return 0;
}

const SectorSource* Disc::SourceOf(const Stored& stored) const {
  return stored.source < sources_.size() ? sources_[stored.source].get() : nullptr;
}

const DiscFile* Disc::FileOf(const Stored& stored, std::uint64_t* offset) const {
  const SectorSource* source = SourceOf(stored);
  std::uint64_t base = 0;
  const DiscFile* file = source != nullptr ? source->File(&base) : nullptr;
  if (file != nullptr) *offset = base + stored.offset;
  return file;
}

void Disc::BuildLayout() {
  std::vector<TocDescriptor> descriptors;
  std::uint8_t firstSession = 1;
  std::uint8_t lastSession = 1;
  if (isCd() && !description_.fullToc.empty() &&
      ReadFullToc(description_.fullToc, &firstSession, &lastSession, &descriptors)) {
    auto sessionOf = [this](std::uint8_t number) -> DiscSession& {
      for (DiscSession& s : sessions_) {
        if (s.number == number) return s;
      }
      sessions_.push_back(DiscSession{number, 0, 0, 0, description_.sectorCount});
      return sessions_.back();
    };
    for (const TocDescriptor& d : descriptors) {
      // ADR 1: track positions and the A0-A2 points; ADR 5 (B0, C0) says nothing of them.
      if ((d.adrControl >> 4) != 1) continue;
      DiscSession& session = sessionOf(d.session);
      if (d.point >= 1 && d.point <= 99) {
        tracks_.push_back(DiscTrack{d.point, d.session, static_cast<std::uint8_t>(d.adrControl & 0x0F),
                                    LbaOfPoint(d), 0});
      } else if (d.point == kPointFirstTrack) {
        session.firstTrack = d.pMinute;
        session.discType = d.pSecond;
      } else if (d.point == kPointLastTrack) {
        session.lastTrack = d.pMinute;
      } else if (d.point == kPointLeadOut) {
        session.leadOut = LbaOfPoint(d);
      }
    }
  }
  if (tracks_.empty()) {
    // No TOC to go by: one track per stored extent, or one data track for the whole disc.
    sessions_.clear();
    DiscSession session{1, 1, 0, kDiscTypeCdRom, description_.sectorCount};
    if (description_.hasExtentTable && isCd()) {
      for (const std::size_t index : byFirstSector_) {
        const Extent& e = description_.extents[index];
        if (e.bytesPerSector == 0 || tracks_.size() == 99) continue;
        const std::uint8_t control = e.sectorMode == kSectorModeAudio ? 0 : kControlData;
        if (IsModeTwo(e.sectorMode)) session.discType = kDiscTypeXa;
        tracks_.push_back(DiscTrack{static_cast<std::uint8_t>(tracks_.size() + 1), 1, control, e.firstSector, 0});
      }
    }
    if (tracks_.empty()) {
      const std::uint8_t control = IsAudioKind(description_.imageKind) && isCd() ? 0 : kControlData;
      tracks_.push_back(DiscTrack{1, 1, control, 0, 0});
    }
    session.lastTrack = static_cast<std::uint8_t>(tracks_.size());
    sessions_.push_back(session);

    std::vector<TocDescriptor> built;
    const std::uint8_t pointControl = tracks_.front().control;
    TocDescriptor a0 = MakeTocDescriptor(1, static_cast<std::uint8_t>(0x10 | pointControl), kPointFirstTrack);
    a0.pMinute = session.firstTrack;
    a0.pSecond = session.discType;
    TocDescriptor a1 = MakeTocDescriptor(1, static_cast<std::uint8_t>(0x10 | tracks_.back().control), kPointLastTrack);
    a1.pMinute = session.lastTrack;
    TocDescriptor a2 = MakeTocDescriptor(1, static_cast<std::uint8_t>(0x10 | tracks_.back().control), kPointLeadOut);
    SetPointTime(&a2, LbaToMsf(static_cast<std::int32_t>(session.leadOut)));
    built = {a0, a1, a2};
    for (const DiscTrack& t : tracks_) {
      TocDescriptor point = MakeTocDescriptor(1, static_cast<std::uint8_t>(0x10 | t.control), t.number);
      SetPointTime(&point, LbaToMsf(static_cast<std::int32_t>(t.start)));
      built.push_back(point);
    }
    builtToc_ = WriteFullToc(1, built);
  }

  std::sort(tracks_.begin(), tracks_.end(), [](const DiscTrack& a, const DiscTrack& b) { return a.number < b.number; });
  std::sort(sessions_.begin(), sessions_.end(),
            [](const DiscSession& a, const DiscSession& b) { return a.number < b.number; });
  for (DiscSession& session : sessions_) {
    // A session whose A0/A1 were missing takes its first and last track from the tracks.
    for (const DiscTrack& t : tracks_) {
      if (t.session != session.number) continue;
      if (session.firstTrack == 0 || t.number < session.firstTrack) session.firstTrack = t.number;
      if (t.number > session.lastTrack) session.lastTrack = t.number;
    }
  }
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    DiscTrack& t = tracks_[i];
    std::uint32_t end = description_.sectorCount;
    for (const DiscSession& session : sessions_) {
      if (session.number == t.session) end = session.leadOut;
    }
    if (i + 1 < tracks_.size() && tracks_[i + 1].session == t.session) end = tracks_[i + 1].start;
    end = std::min(end, description_.sectorCount);
    t.end = std::max(end, t.start);
  }
}

const DiscTrack* Disc::TrackOf(std::uint32_t lba) const {
  if (tracks_.empty()) return nullptr;
  const DiscTrack* found = &tracks_.front();
  for (const DiscTrack& t : tracks_) {
    if (t.start <= lba && t.start >= found->start) found = &t;
  }
  return found;
}

const DiscTrack* Disc::GapTrackOf(std::uint32_t lba) const {
  const DiscTrack* next = nullptr;
  for (const DiscTrack& t : tracks_) {
    if (t.start > lba && (next == nullptr || t.start < next->start)) next = &t;
  }
  return next != nullptr ? next : TrackOf(lba);
}

Sense Disc::CheckRange(std::uint32_t lba, std::uint32_t count) const {
  if (lba >= description_.sectorCount || count > description_.sectorCount - lba) return kSenseAddressOutOfRange;
  return kSenseOk;
}

void Disc::WriteSubchannel(std::uint32_t lba, std::uint8_t* raw96) const {
  Stored stored;
  const DiscTrack* track = Locate(lba, &stored) ? TrackOf(lba) : GapTrackOf(lba);
  const std::int32_t relative = track != nullptr ? static_cast<std::int32_t>(std::int64_t{lba} - track->start) : 0;
  const std::uint8_t index = relative < 0 ? 0 : 1;
  std::uint8_t q[12];
  WriteSubchannelQ(q, track != nullptr ? track->control : 0, track != nullptr ? track->number : 1, index, relative,
                   static_cast<std::int32_t>(lba));
  InterleaveSubchannel(q, index == 0, raw96);
}

namespace {

// A sector of a gap (a pregap the image does not store): silence in an audio track, a
// sector of zero user data in a data track, in the track's mode.
void GenerateGapSector(std::uint32_t lba, bool data, std::uint8_t sectorMode, std::uint8_t* raw) {
  std::memset(raw, 0, kRawSectorBytes);
  if (!data) return;
  if (IsModeTwo(sectorMode)) {
    SetSubmode(raw, ecma130::kSubmodeForm2);
    EncodeMode2Form2Sector(raw, static_cast<std::int32_t>(lba));
  } else {
    EncodeMode1Sector(raw, static_cast<std::int32_t>(lba));
  }
}

// Builds the whole raw sector from its stored bytes: as stored where the image is raw
// (descrambled where it is stored scrambled), with sync, header and EDC/ECC generated
// where it stores less.
void AssembleSector(std::uint8_t sectorMode, std::uint8_t rawParts, std::uint32_t bytesPerSector, bool scrambled,
                    std::uint32_t lba, const std::uint8_t* stored, std::uint8_t* raw) {
  const auto address = static_cast<std::int32_t>(lba);
  switch (bytesPerSector) {
    case kUserDataBytes:
      std::memset(raw, 0, kRawSectorBytes);
      if (IsModeTwo(sectorMode)) {
        SetSubmode(raw, kSubmodeData);
        std::memcpy(raw + ecma130::kMode2DataOffset, stored, kUserDataBytes);
        EncodeMode2Form1Sector(raw, address);
      } else {
        std::memcpy(raw + ecma130::kMode1DataOffset, stored, kUserDataBytes);
        EncodeMode1Sector(raw, address);
      }
      return;
    case ecma130::kMode2FormlessBytes:
      // Everything after the header, EDC and ECC included.
      std::memcpy(raw + ecma130::kSubheaderOffset, stored, ecma130::kMode2FormlessBytes);
      WriteSyncAndHeader(raw, address, 2);
      return;
    default:
      std::memcpy(raw, stored, kRawSectorBytes);
      break;
  }
  if (sectorMode == kSectorModeAudio) return;
  if (scrambled && HasSync(raw)) ScrambleSector(raw);
  const std::uint8_t mode = sectorMode == kSectorModeUnknown ? ModeOfRawSector(raw) : sectorMode;
  if ((rawParts & kRawPartEdcEcc) == 0) {
    if (mode == kSectorModeMode1) {
      EncodeMode1Sector(raw, address);
      return;
    }
    if (mode == kSectorModeMode2Form1) {
      EncodeMode2Form1Sector(raw, address);
      return;
    }
    if (mode == kSectorModeMode2Form2) {
      EncodeMode2Form2Sector(raw, address);
      return;
    }
  }
  if ((rawParts & (kRawPartSync | kRawPartHeader)) != (kRawPartSync | kRawPartHeader) &&
      mode != kSectorModeUnknown) {
    WriteSyncAndHeader(raw, address, mode == kSectorModeMode1 ? 1 : 2);
  }
}

// Whether a range of a file lies within what it held when it was taken and what it holds
// now, so that its bytes may be sent as they are.
bool HoldsRange(const DiscFile& file, std::uint64_t at, std::uint64_t length) {
  return at <= file.size() && length <= file.size() - at && at + length <= file.CurrentSize();
}

// Whether AssembleSector leaves a stored sector as it is: a whole raw sector that is audio,
// or a data sector it neither descrambles, re-encodes nor gives a new sync and header.
bool AssembledAsStored(std::uint8_t sectorMode, std::uint8_t rawParts, std::uint32_t bytesPerSector,
                       bool scrambled) {
  if (bytesPerSector != kRawSectorBytes) return false;
  if (sectorMode == kSectorModeAudio) return true;
  if (scrambled) return false;
  const bool edcEcc = (rawParts & kRawPartEdcEcc) != 0;
  const bool syncAndHeader = (rawParts & (kRawPartSync | kRawPartHeader)) == (kRawPartSync | kRawPartHeader);
  // A sector of unknown mode takes its mode from its own header, which may call for either.
  if (sectorMode == kSectorModeUnknown) return edcEcc && syncAndHeader;
  const bool encoded = sectorMode == kSectorModeMode1 || sectorMode == kSectorModeMode2Form1 ||
                       sectorMode == kSectorModeMode2Form2;
  return syncAndHeader && (edcEcc || !encoded);
}

}  // namespace

std::uint32_t Disc::ReadStoredSubchannel(const Stored& s, std::uint32_t run, std::vector<std::uint8_t>* bytes) const {
  const DiscFile* file = description_.subchannelFile.get();
  if (file == nullptr || description_.imageKind != kImageKindCloneCd || s.bytesPerSector != kRawSectorBytes) return 0;
  // The .sub file holds 96 bytes for each sector of the .img file, in the same order.
  const std::uint64_t offset = s.offset / kRawSectorBytes * kSubchannelBytes;
  const std::uint64_t size = std::min(file->size(), file->CurrentSize());
  const std::uint64_t held = offset < size ? (size - offset) / kSubchannelBytes : 0;
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(run, held));
  bytes->resize(std::size_t{count} * kSubchannelBytes);
  if (count == 0 || !file->ReadAt(offset, bytes->data(), bytes->size())) return 0;
  return count;
}

Sense Disc::ReadCd(std::uint32_t lba, std::uint32_t count, bool subchannel, std::uint8_t* out) const {
  if (!isCd()) return kSenseIllegalModeForTrack;
  if (const Sense range = CheckRange(lba, count); !range.ok()) return range;
  const std::size_t stride = kRawSectorBytes + (subchannel ? kSubchannelBytes : 0);
  std::vector<std::uint8_t> stored;
  std::vector<std::uint8_t> storedSubchannel;
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t at = lba + i;
    std::uint8_t* raw = out + std::size_t{i} * stride;
    Stored s;
    if (!Locate(at, &s)) {
      const DiscTrack* track = GapTrackOf(at);
      const Extent* trackExtent = track != nullptr ? FindExtent(track->start) : nullptr;
      GenerateGapSector(at, track != nullptr && track->data(),
                        trackExtent != nullptr ? trackExtent->sectorMode : std::uint8_t{kSectorModeMode1}, raw);
      if (subchannel) WriteSubchannel(at, raw + kRawSectorBytes);
      ++i;
      continue;
    }
    const SectorSource* source = SourceOf(s);
    if (source == nullptr) return kSenseUnrecoveredReadError;
    const std::uint32_t run = std::min({count - i, s.runEnd - at, kBatchSectors});
    stored.resize(std::size_t{run} * s.bytesPerSector);
    if (!source->Read(s.offset, stored.data(), stored.size())) return kSenseUnrecoveredReadError;
    const std::uint32_t fromFile = subchannel ? ReadStoredSubchannel(s, run, &storedSubchannel) : 0;
    for (std::uint32_t k = 0; k < run; ++k) {
      const std::uint8_t* bytes = stored.data() + std::size_t{k} * s.bytesPerSector;
      std::uint8_t* sector = raw + std::size_t{k} * stride;
      AssembleSector(s.sectorMode, s.rawParts, s.bytesPerSector, description_.dataScrambled != 0, at + k, bytes,
                     sector);
      if (!subchannel) continue;
      if (s.bytesPerSector == ecma130::kRawWithSubchannelBytes) {
        std::memcpy(sector + kRawSectorBytes, bytes + kRawSectorBytes, kSubchannelBytes);
      } else if (k < fromFile) {
        InterleaveLinearSubchannel(storedSubchannel.data() + std::size_t{k} * kSubchannelBytes,
                                   sector + kRawSectorBytes);
      } else {
        WriteSubchannel(at + k, sector + kRawSectorBytes);
      }
    }
    i += run;
  }
  return kSenseOk;
}

const DiscFile* Disc::UserDataInFile(std::uint32_t lba, std::uint32_t count, std::uint64_t* offset) const {
  if (count == 0 || !CheckRange(lba, count).ok()) return nullptr;
  Stored s;
  if (!Locate(lba, &s) || s.bytesPerSector != kUserDataBytes || s.sectorMode == kSectorModeAudio ||
      count > s.runEnd - lba) {
    return nullptr;
  }
  std::uint64_t at = 0;
  const DiscFile* file = FileOf(s, &at);
  if (file == nullptr || !HoldsRange(*file, at, std::uint64_t{count} * kUserDataBytes)) return nullptr;
  *offset = at;
  return file;
}

const DiscFile* Disc::RawInFile(std::uint32_t lba, std::uint32_t count, std::uint64_t* offset) const {
  if (!isCd() || count == 0 || !CheckRange(lba, count).ok()) return nullptr;
  const DiscFile* file = nullptr;
  std::uint64_t first = 0;
  std::uint64_t next = 0;  // where the next run must start in the file
  for (std::uint32_t at = lba; at < lba + count;) {
    Stored s;
    if (!Locate(at, &s) || s.runEnd <= at ||
        !AssembledAsStored(s.sectorMode, s.rawParts, s.bytesPerSector, description_.dataScrambled != 0)) {
      return nullptr;
    }
    std::uint64_t here = 0;
    const DiscFile* runFile = FileOf(s, &here);
    if (runFile == nullptr) return nullptr;
    if (file == nullptr) {
      file = runFile;
      first = here;
    } else if (runFile != file || here != next) {
      return nullptr;
    }
    const std::uint32_t run = std::min(s.runEnd, lba + count) - at;
    next = here + std::uint64_t{run} * kRawSectorBytes;
    at += run;
  }
  if (!HoldsRange(*file, first, next - first)) return nullptr;
  *offset = first;
  return file;
}

Sense Disc::ReadUserData(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) const {
  if (const Sense range = CheckRange(lba, count); !range.ok()) return range;
  std::vector<std::uint8_t> stored;
  std::uint8_t raw[kRawSectorBytes];
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t at = lba + i;
    std::uint8_t* data = out + std::size_t{i} * kUserDataBytes;
    Stored s;
    if (!Locate(at, &s)) {
      const DiscTrack* track = GapTrackOf(at);
      if (track == nullptr || !track->data()) return kSenseIllegalModeForTrack;
      std::memset(data, 0, kUserDataBytes);
      ++i;
      continue;
    }
    if (s.sectorMode == kSectorModeAudio) return kSenseIllegalModeForTrack;
    const SectorSource* source = SourceOf(s);
    if (source == nullptr) return kSenseUnrecoveredReadError;
    const std::uint32_t run = std::min({count - i, s.runEnd - at, kBatchSectors});
    if (s.bytesPerSector == kUserDataBytes) {
      // The user data as stored, straight into the answer.
      if (!source->Read(s.offset, data, std::size_t{run} * kUserDataBytes)) return kSenseUnrecoveredReadError;
      i += run;
      continue;
    }
    stored.resize(std::size_t{run} * s.bytesPerSector);
    if (!source->Read(s.offset, stored.data(), stored.size())) return kSenseUnrecoveredReadError;
    for (std::uint32_t k = 0; k < run; ++k) {
      const std::uint8_t* bytes = stored.data() + std::size_t{k} * s.bytesPerSector;
      std::uint8_t* target = data + std::size_t{k} * kUserDataBytes;
      if (s.bytesPerSector == ecma130::kMode2FormlessBytes) {
        // Subheader first: form 1 only has 2048 user bytes.
        if ((bytes[2] & ecma130::kSubmodeForm2) != 0 || s.sectorMode == kSectorModeMode2Formless) {
          return kSenseIllegalModeForTrack;
        }
        std::memcpy(target, bytes + ecma130::kSubheaderBytes, kUserDataBytes);
        continue;
      }
      std::memcpy(raw, bytes, kRawSectorBytes);
      if (description_.dataScrambled != 0 && HasSync(raw)) ScrambleSector(raw);
      std::uint8_t mode = s.sectorMode;
      if (mode == kSectorModeUnknown || ((s.rawParts & kRawPartSubheader) != 0 && IsModeTwo(mode))) {
        mode = ModeOfRawSector(raw);
      }
      if (mode == kSectorModeMode1) {
        std::memcpy(target, raw + ecma130::kMode1DataOffset, kUserDataBytes);
      } else if (mode == kSectorModeMode2Form1) {
        std::memcpy(target, raw + ecma130::kMode2DataOffset, kUserDataBytes);
      } else {
        return kSenseIllegalModeForTrack;
      }
    }
    i += run;
  }
  return kSenseOk;
}

}  // namespace nimbrova
