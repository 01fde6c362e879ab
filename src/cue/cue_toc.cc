#include "cue/cue_toc.h"

#include "common/bytes.h"
#include "common/crc.h"
#include "common/msf.h"
#include "platform/system.h"

#include <climits>
#include <cstring>
#include <vector>

namespace nimbrova {

namespace {

// ADR/control bytes of the descriptors: ADR 1 for track and A0-A2 points, ADR 5 for the
// B0 and C0 points of a multi-session disc; control 4 marks a data track.
constexpr std::uint8_t kAdrControlAudioPoint = 0x10;
constexpr std::uint8_t kAdrControlDataPoint = 0x14;
constexpr std::uint8_t kAdrControlMultiSession = 0x50;

constexpr std::uint8_t kPointFirstTrack = 0xA0;
constexpr std::uint8_t kPointLastTrack = 0xA1;
constexpr std::uint8_t kPointLeadOut = 0xA2;
constexpr std::uint8_t kPointNextProgramArea = 0xB0;
constexpr std::uint8_t kPointFirstLeadIn = 0xC0;

// Disc type in PSEC of A0: 0x00 CD-DA or CD-ROM, 0x20 CD-ROM XA (a later session).
constexpr std::uint8_t kDiscTypeCdRom = 0x00;
constexpr std::uint8_t kDiscTypeXa = 0x20;

struct Descriptor {
  std::uint8_t bytes[kTocDescriptorBytes] = {};
};

Descriptor MakeDescriptor(std::int32_t session, std::uint8_t adrControl, std::uint8_t point) {
  Descriptor d;
  d.bytes[0] = static_cast<std::uint8_t>(session);
  d.bytes[1] = adrControl;
  d.bytes[3] = point;
  return d;
}

void SetPosition(Descriptor* d, const Msf& msf) {
  d->bytes[8] = msf.minute;
  d->bytes[9] = msf.second;
  d->bytes[10] = msf.frame;
}

void SetTime(Descriptor* d, const Msf& msf) {
  d->bytes[4] = msf.minute;
  d->bytes[5] = msf.second;
  d->bytes[6] = msf.frame;
}

std::int32_t ClampToLba(std::uint32_t sector) {
  return sector > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<std::int32_t>(sector);
}

// Frame sums of the sheet are at most 99 tracks of two-digit fields; 64 bits keep any
// sum exact before it is clamped to an address.
std::int32_t ClampToLba(std::int64_t sector) {
  if (sector > INT_MAX) return INT_MAX;
  if (sector < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(sector);
}

std::uint8_t* StoreToc(std::uint8_t lastSession, const std::vector<Descriptor>& descriptors) {
  const std::size_t size = kTocHeaderBytes + kTocDescriptorBytes * descriptors.size();
  auto* block = static_cast<std::uint8_t*>(os::HeapAlloc(size, true));
  if (block == nullptr) return nullptr;
  StoreBE16(block, static_cast<std::uint16_t>(size - 2));
  block[2] = 1;
  block[3] = lastSession;
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    std::memcpy(block + kTocHeaderBytes + i * kTocDescriptorBytes, descriptors[i].bytes, kTocDescriptorBytes);
  }
  return block;
}

}  // namespace

std::uint8_t* BuildAudioToc(const CueSheet& sheet, std::uint32_t discSectors) {
  const std::size_t trackCount = sheet.tracks.size();
  std::vector<Descriptor> descriptors;
  descriptors.reserve(trackCount + 3);

  Descriptor first = MakeDescriptor(1, kAdrControlAudioPoint, kPointFirstTrack);
  first.bytes[8] = 1;
  first.bytes[9] = kDiscTypeCdRom;
  descriptors.push_back(first);
  Descriptor last = MakeDescriptor(1, kAdrControlAudioPoint, kPointLastTrack);
  last.bytes[8] = static_cast<std::uint8_t>(trackCount);
  descriptors.push_back(last);
  Descriptor leadOut = MakeDescriptor(1, kAdrControlAudioPoint, kPointLeadOut);
  SetPosition(&leadOut, LbaToMsf(ClampToLba(discSectors)));
  descriptors.push_back(leadOut);

  // Positions in the one audio file, as the sheet gives them; a PREGAP adds nothing here.
  for (std::size_t k = 0; k < trackCount; ++k) {
    Descriptor track = MakeDescriptor(1, kAdrControlAudioPoint, static_cast<std::uint8_t>(k + 1));
    SetPosition(&track, LbaToMsf(sheet.tracks[k].index1));
    descriptors.push_back(track);
  }
  return StoreToc(1, descriptors);
}

std::uint8_t* BuildDataToc(const CueSheet& sheet, std::uint32_t leadOutSector) {
  const std::vector<CueTrack>& tracks = sheet.tracks;
  const std::size_t trackCount = tracks.size();
  const std::int32_t discLeadOut = ClampToLba(leadOutSector);
  const Msf discLeadOutMsf = LbaToMsf(discLeadOut);

  std::vector<Descriptor> descriptors;
  std::int32_t currentSession = 0;
  std::int64_t pregapSum = 0;
  // B0's next program area: the first track after the counted tracks of a session. It is
  // kept from one session to the next, so a one-track session inherits it.
  std::int64_t nextArea = 0;

  for (std::size_t i = 0; i < trackCount; ++i) {
    const CueTrack& track = tracks[i];
    if (track.session != currentSession) {
      currentSession = track.session;
      std::size_t lastOfSession = i;
      while (lastOfSession + 1 < trackCount && tracks[lastOfSession + 1].session == currentSession) {
        ++lastOfSession;
        if (lastOfSession + 1 < trackCount) nextArea = tracks[lastOfSession + 1].index1 + pregapSum;
      }
      // The session's lead-out: REM LEAD-OUT on its last track, else the disc's.
      std::int32_t sessionLeadOut = discLeadOut;
      if (tracks[lastOfSession].leadOut != 0) {
        sessionLeadOut = ClampToLba(pregapSum + tracks[lastOfSession].leadOut);
      }

      if (currentSession > 1) {
        Descriptor b0 = MakeDescriptor(currentSession, kAdrControlMultiSession, kPointNextProgramArea);
        SetTime(&b0, LbaToMsf(ClampToLba(nextArea)));
        b0.bytes[7] = 2;  // number of pointers in mode 5
        SetPosition(&b0, discLeadOutMsf);
        descriptors.push_back(b0);
        Descriptor c0 = MakeDescriptor(currentSession, kAdrControlMultiSession, kPointFirstLeadIn);
        c0.bytes[8] = 95;
        descriptors.push_back(c0);
      }
      Descriptor a0 = MakeDescriptor(currentSession, kAdrControlDataPoint, kPointFirstTrack);
      a0.bytes[8] = static_cast<std::uint8_t>(i + 1);
      a0.bytes[9] = i == 0 ? kDiscTypeCdRom : kDiscTypeXa;
      descriptors.push_back(a0);
      Descriptor a1 = MakeDescriptor(currentSession, kAdrControlDataPoint, kPointLastTrack);
      a1.bytes[8] = static_cast<std::uint8_t>(lastOfSession + 1);
      descriptors.push_back(a1);
      Descriptor a2 = MakeDescriptor(currentSession, kAdrControlDataPoint, kPointLeadOut);
      SetPosition(&a2, LbaToMsf(sessionLeadOut));
      descriptors.push_back(a2);
    }
    pregapSum += track.pregap;
    const std::uint8_t adrControl = track.mode == kCueModeAudio ? kAdrControlAudioPoint : kAdrControlDataPoint;
    Descriptor point = MakeDescriptor(track.session, adrControl, static_cast<std::uint8_t>(i + 1));
    SetPosition(&point, LbaToMsf(ClampToLba(track.index1 + pregapSum)));
    descriptors.push_back(point);
  }
  const std::uint8_t lastSession = static_cast<std::uint8_t>(trackCount == 0 ? 1 : tracks.back().session);
  return StoreToc(lastSession, descriptors);
}

namespace {

constexpr std::uint8_t kPackTitle = 0x80;
constexpr std::uint8_t kPackPerformer = 0x81;
constexpr std::uint8_t kPackComposer = 0x83;
constexpr std::uint8_t kPackCodes = 0x8E;  // UPC/EAN of the disc, ISRC of the tracks
constexpr std::uint8_t kPackSizeInfo = 0x8F;
constexpr std::size_t kSizeInfoPacks = 3;
constexpr std::uint8_t kCharacterCodeIso8859_1 = 0x00;
constexpr std::uint8_t kLanguageEnglish = 0x09;

// The texts of one pack type: the disc's first, then one per track.
struct TextGroup {
  std::uint8_t packType;
  std::vector<const char*> texts;
};

std::vector<TextGroup> CollectGroups(const CueSheet& sheet) {
  std::vector<TextGroup> groups = {{kPackTitle, {sheet.title}},
                                   {kPackPerformer, {sheet.performer}},
                                   {kPackComposer, {sheet.composer}},
                                   {kPackCodes, {sheet.catalog}}};
  for (const CueTrack& track : sheet.tracks) {
    groups[0].texts.push_back(track.title);
    groups[1].texts.push_back(track.performer[0] != '\0' ? track.performer : sheet.performer);
    groups[2].texts.push_back(track.composer[0] != '\0' ? track.composer : sheet.composer);
    groups[3].texts.push_back(track.isrc);
  }
  return groups;
}

// Writes texts into consecutive packs (MMC annex J / Red Book CD-TEXT mode 4 packs).
class PackWriter {
 public:
  explicit PackWriter(std::uint8_t* packs) : packs_(packs) {}

  void WriteText(std::uint8_t packType, std::uint8_t trackNumber, const char* text) {
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i <= length; ++i) {
      if (open_ == nullptr) Open(packType, trackNumber, i);
      open_[4 + filled_++] = static_cast<std::uint8_t>(text[i]);
      if (filled_ == kCdTextPackTextBytes) Close();
    }
  }

  // Ends a group: its last pack keeps its unused bytes 0.
  void EndGroup() {
    if (open_ != nullptr) Close();
  }

  void WriteSizeInfo(std::uint8_t trackCount) {
    std::uint8_t info[kSizeInfoPacks * kCdTextPackTextBytes] = {};
    info[0] = kCharacterCodeIso8859_1;
    info[1] = 1;
    info[2] = trackCount;
    counts_[kPackSizeInfo - 0x80] = kSizeInfoPacks;
    for (std::size_t type = 0; type < 16; ++type) info[4 + type] = static_cast<std::uint8_t>(counts_[type]);
    info[20] = static_cast<std::uint8_t>(sequence_ + kSizeInfoPacks - 1);
    info[28] = kLanguageEnglish;
    for (std::size_t k = 0; k < kSizeInfoPacks; ++k) {
      std::uint8_t* pack = packs_ + sequence_ * kCdTextPackBytes;
      pack[0] = kPackSizeInfo;
      pack[1] = static_cast<std::uint8_t>(k);
      pack[2] = static_cast<std::uint8_t>(sequence_);
      pack[3] = 0;
      std::memcpy(pack + 4, info + k * kCdTextPackTextBytes, kCdTextPackTextBytes);
      StoreBE16(pack + 16, CdTextPackCrc(pack));
      ++sequence_;
    }
  }

 private:
  void Open(std::uint8_t packType, std::uint8_t trackNumber, std::size_t charactersBefore) {
    open_ = packs_ + sequence_ * kCdTextPackBytes;
    open_[0] = packType;
    open_[1] = trackNumber;
    open_[2] = static_cast<std::uint8_t>(sequence_);
    // Character position: 4 bits; block number 0 and single-byte characters above it.
    open_[3] = static_cast<std::uint8_t>(charactersBefore > 15 ? 15 : charactersBefore);
    filled_ = 0;
    ++counts_[packType - 0x80];
    ++sequence_;
  }

  void Close() {
    StoreBE16(open_ + 16, CdTextPackCrc(open_));
    open_ = nullptr;
  }

  std::uint8_t* packs_;
  std::uint8_t* open_ = nullptr;
  std::size_t filled_ = 0;
  std::size_t sequence_ = 0;
  std::size_t counts_[16] = {};
};

}  // namespace

std::uint8_t* BuildCdText(const CueSheet& sheet) {
  if (sheet.fileType != kCueFileWave) return nullptr;
  const std::vector<TextGroup> groups = CollectGroups(sheet);

  std::size_t packCount = kSizeInfoPacks;
  for (const TextGroup& group : groups) {
    std::size_t bytes = 0;
    for (const char* text : group.texts) bytes += std::strlen(text) + 1;
    packCount += (bytes + kCdTextPackTextBytes - 1) / kCdTextPackTextBytes;
  }
  if (packCount > kCdTextMaxPacks) return nullptr;

  const std::size_t size = kCdTextHeaderBytes + kCdTextPackBytes * packCount;
  auto* block = static_cast<std::uint8_t*>(os::HeapAlloc(size, true));
  if (block == nullptr) return nullptr;
  StoreBE16(block, static_cast<std::uint16_t>(size - 2));

  PackWriter writer(block + kCdTextHeaderBytes);
  for (const TextGroup& group : groups) {
    for (std::size_t k = 0; k < group.texts.size(); ++k) {
      writer.WriteText(group.packType, static_cast<std::uint8_t>(k), group.texts[k]);
    }
    writer.EndGroup();
  }
  writer.WriteSizeInfo(static_cast<std::uint8_t>(sheet.tracks.size()));
  return block;
}

}  // namespace nimbrova
