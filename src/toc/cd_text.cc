/*
 * Builds and parses CD-TEXT blocks. WriteCdTextBlock sizes the block with CdTextPackCount and
 * hands the pack area to a PackWriter. The writer lays out each group's texts back to back with
 * their NULs, closes each group's last pack on EndGroup, and ends with three size-information
 * packs built from the per-type pack counts and sequence number it kept. ReadCdTextTexts walks the
 * packs of one type, passes over those with a nonzero upper nibble in byte 3 or a failing CRC, and
 * splits their bytes at each NUL into one string per track.
 */
#include "toc/cd_text.h"

#include "common/bytes.h"
#include "common/crc.h"

#include <cstring>

namespace nimbrova {

namespace {

// Three packs give the 36 bytes of size information that WriteSizeInfo lays out.
constexpr std::size_t kSizeInfoPacks = 3;
constexpr std::uint8_t kCharacterCodeIso8859_1 = 0x00;
constexpr std::uint8_t kLanguageEnglish = 0x09;

// Writes texts into consecutive packs.
class PackWriter {
 public:
  explicit PackWriter(std::uint8_t* packs) : packs_(packs) {}

  void WriteText(std::uint8_t packType, std::uint8_t trackNumber, const char* text) {
    const std::size_t length = std::strlen(text);
    // The loop runs up to i == length so the NUL is written as well; "Band" takes 5 bytes, and an
    // 11-character text fills one pack exactly.
    for (std::size_t i = 0; i <= length; ++i) {
      // A pack is opened only when a character lands in it, so it names the track of that
      // character's text and that character's position in it.
      if (open_ == nullptr) Open(packType, trackNumber, i);
      open_[4 + filled_++] = static_cast<std::uint8_t>(text[i]);
      if (filled_ == kCdTextPackTextBytes) Close();
    }
  }

  // Ends a group: its last pack keeps its unused bytes 0.
  void EndGroup() {
    if (open_ != nullptr) Close();
  }

  void WriteSizeInfo(std::uint8_t firstTrack, std::uint8_t lastTrack) {
    std::uint8_t info[kSizeInfoPacks * kCdTextPackTextBytes] = {};
    info[0] = kCharacterCodeIso8859_1;
    info[1] = firstTrack;
    info[2] = lastTrack;
    // The size-information packs count themselves under type 0x8F, index 15, before the counts are
    // copied.
    counts_[kCdTextPackSizeInfo - 0x80] = kSizeInfoPacks;
    for (std::size_t type = 0; type < 16; ++type) info[4 + type] = static_cast<std::uint8_t>(counts_[type]);
    // The last sequence number: after 5 text packs, sequence_ is 5 and the size packs take 5, 6
    // and 7, so this byte is 7.
    info[20] = static_cast<std::uint8_t>(sequence_ + kSizeInfoPacks - 1);
    info[28] = kLanguageEnglish;
    for (std::size_t k = 0; k < kSizeInfoPacks; ++k) {
      std::uint8_t* pack = packs_ + sequence_ * kCdTextPackBytes;
      pack[0] = kCdTextPackSizeInfo;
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
    // Block number 0 and single-byte characters above the character position.
    open_[3] = static_cast<std::uint8_t>(
        charactersBefore > kCdTextMaxCharacterPosition ? kCdTextMaxCharacterPosition : charactersBefore);
    filled_ = 0;
    // Masking maps types 0x80 to 0x8F onto indexes 0 to 15.
    ++counts_[packType & 0x0F];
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

std::size_t CdTextPackCount(std::span<const CdTextGroup> groups) {
  std::size_t packCount = kSizeInfoPacks;
  for (const CdTextGroup& group : groups) {
    std::size_t bytes = 0;
    for (const char* text : group.texts) bytes += std::strlen(text) + 1;
    // Each group is rounded up on its own, as the writer closes each group's last pack. For "Disc"
    // and "First", 5 + 6 = 11 bytes give 1 pack, and the block takes 4.
    packCount += (bytes + kCdTextPackTextBytes - 1) / kCdTextPackTextBytes;
  }
  return packCount;
}

std::vector<std::uint8_t> WriteCdTextBlock(std::span<const CdTextGroup> groups, std::uint8_t firstTrack,
                                           std::uint8_t lastTrack) {
  const std::size_t packCount = CdTextPackCount(groups);
  // A 257th pack would need a sequence number above 255.
  if (packCount > kCdTextMaxPacks) return {};

  std::vector<std::uint8_t> block(kCdTextHeaderBytes + kCdTextPackBytes * packCount);
  // The length counts the bytes after its own 2-byte field.
  StoreBE16(block.data(), static_cast<std::uint16_t>(block.size() - 2));
  PackWriter writer(block.data() + kCdTextHeaderBytes);
  for (const CdTextGroup& group : groups) {
    for (std::size_t k = 0; k < group.texts.size(); ++k) {
      writer.WriteText(group.packType, static_cast<std::uint8_t>(k), group.texts[k]);
    }
    writer.EndGroup();
  }
  writer.WriteSizeInfo(firstTrack, lastTrack);
  return block;
}

std::vector<std::string> ReadCdTextTexts(std::span<const std::uint8_t> block, std::uint8_t packType) {
  std::vector<std::string> texts;
  if (block.size() < kCdTextHeaderBytes) return texts;
  // Track numbers run up to 99; the texts of one type follow one another, each ended by
  // its NUL, the first starting in the track its pack names (MMC annex J).
  int track = -1;
  for (std::size_t at = kCdTextHeaderBytes; at + kCdTextPackBytes <= block.size(); at += kCdTextPackBytes) {
    const std::uint8_t* pack = block.data() + at;
    if (pack[0] != packType || (pack[3] & 0xF0) != 0 || LoadBE16(pack + 16) != CdTextPackCrc(pack)) continue;
    // Only the first matching pack sets the track; after that each NUL moves on to the next track.
    if (track < 0) track = pack[1] & 0x7F;
    for (std::size_t i = 0; i < kCdTextPackTextBytes && track <= 99; ++i) {
      const char c = static_cast<char>(pack[4 + i]);
      // The entry exists before a NUL is seen, so an empty text such as a track's "" still yields
      // an element.
      if (texts.size() <= static_cast<std::size_t>(track)) texts.resize(static_cast<std::size_t>(track) + 1);
      if (c == '\0') {
        ++track;
        continue;
      }
      texts[static_cast<std::size_t>(track)] += c;
    }
  }
  // Zeros that fill a group's last pack name no track.
  while (!texts.empty() && texts.back().empty()) texts.pop_back();
  return texts;
}

}  // namespace nimbrova
