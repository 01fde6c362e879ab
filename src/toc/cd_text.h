// The CD-TEXT block: the answer of MMC READ TOC/PMA/ATIP format 0101b. A 4-byte header
// (u16 big-endian length of what follows the field, two reserved bytes) and 18-byte
// packs (MMC annex J; Red Book CD-TEXT in mode 4): pack type, track number, sequence
// number, block number and character position, 12 text bytes, and a CRC-16 stored
// big-endian. Loaders of every format with CD-TEXT write it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nimbrova {

inline constexpr std::size_t kCdTextHeaderBytes = 4;
inline constexpr std::size_t kCdTextPackBytes = 18;
inline constexpr std::size_t kCdTextPackTextBytes = 12;
// The sequence number of a pack is one byte, so one CD-TEXT block holds at most 256 packs.
inline constexpr std::size_t kCdTextMaxPacks = 256;
// The character position is 4 bits: packs that start 15 or more characters into a text
// say 15.
inline constexpr std::uint8_t kCdTextMaxCharacterPosition = 15;

// Pack types (the ID1 byte).
inline constexpr std::uint8_t kCdTextPackTitle = 0x80;
inline constexpr std::uint8_t kCdTextPackPerformer = 0x81;
inline constexpr std::uint8_t kCdTextPackSongwriter = 0x82;
inline constexpr std::uint8_t kCdTextPackComposer = 0x83;
inline constexpr std::uint8_t kCdTextPackArranger = 0x84;
inline constexpr std::uint8_t kCdTextPackMessage = 0x85;
inline constexpr std::uint8_t kCdTextPackCodes = 0x8E;  // UPC/EAN of the disc, ISRC of the tracks
inline constexpr std::uint8_t kCdTextPackSizeInfo = 0x8F;

// The texts of one pack type: texts[0] is the disc's, texts[k] track k's. Each is a
// NUL-terminated single-byte text (ISO 8859-1).
struct CdTextGroup {
  std::uint8_t packType;
  std::vector<const char*> texts;
};

// The packs a block of these groups takes, the three size-information packs included:
// each group's texts with their NULs, rounded up to whole packs.
std::size_t CdTextPackCount(std::span<const CdTextGroup> groups);

// Block 0 in English and ISO 8859-1: the groups' packs in the order given, each group's
// texts back to back with their NULs, then the three size-information packs for tracks
// firstTrack to lastTrack. Empty when the texts need more packs than one block numbers.
std::vector<std::uint8_t> WriteCdTextBlock(std::span<const CdTextGroup> groups, std::uint8_t firstTrack,
                                           std::uint8_t lastTrack);

// The texts of one pack type in block 0 of a CD-TEXT block (header included): element 0
// the disc's, element k track k's, each as single-byte text up to its NUL; empty where
// the block has none. Packs of other blocks, packs of double-byte text and packs whose
// CRC fails are passed over; a text that ends without a NUL ends with the packs.
std::vector<std::string> ReadCdTextTexts(std::span<const std::uint8_t> block, std::uint8_t packType);

}  // namespace nimbrova
