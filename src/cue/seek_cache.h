// The seek table cache: the full frame list of a FLAC scan kept in a file named by the
// STREAMINFO MD5, so that the next mount of the same audio needs no scan.
//
// File layout (little-endian), m entries, 48 + 8m bytes:
//   0x00  u32  signature "0TWK" (0x4B575430)
//   0x04  u32  CRC-32/MPEG-2 of bytes 0x08 to the end, computed on the plain bytes
//   0x08  u32  m, the entry count (the closing entry included)
//   0x0C  u32  maximum block size
//   0x10  u32  maximum frame size
//   0x14  u32  total samples, low 32 bits
//   0x18  8    zero
//   0x20  16   the MD5 of the decoded audio
//   0x30  8m   entries {u32 first sample, u32 byte offset}, the closing entry last
// Bytes 0x08 on are stored XOR-ed with kSeekCacheKey (byte 8 + i with key[i mod 16]); the
// signature and the CRC are stored plain.
#pragma once

#include "common/seek_point.h"
#include "platform/file.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimbrova {

inline constexpr std::uint32_t kSeekCacheHeaderBytes = 48;
inline constexpr std::uint32_t kSeekCacheSignature = 0x4B575430;  // "0TWK"
inline constexpr std::array<std::uint8_t, 16> kSeekCacheKey = {
    0x5A, 0xC3, 0x17, 0x8E, 0x2B, 0xF4, 0x61, 0x9D, 0xB0, 0x3C, 0xE7, 0x48, 0x06, 0xA9, 0xD2, 0x75};

// What a cache file holds besides its entries.
struct SeekCacheInfo {
  std::uint32_t maxBlockSize = 0;
  std::uint32_t maxFrameSize = 0;
  std::uint64_t totalSamples = 0;  // only the low 32 bits are kept
};

// The file image of a frame list, scrambled and with its CRC; empty when there is no entry
// or the image would reach 4 GiB.
std::vector<std::uint8_t> EncodeSeekTableCache(std::span<const SeekPoint> entries, const std::uint8_t (&md5)[16],
                                               const SeekCacheInfo& info);

// The entries of a file image that passes every check (signature, a length that is a
// multiple of 4 and holds the header and the entries, at least one entry, the CRC, the
// MD5); none otherwise.
std::optional<std::vector<SeekPoint>> DecodeSeekTableCache(std::span<const std::uint8_t> image,
                                                           const std::uint8_t (&md5)[16]);

// The cache file's name for an MD5: "F", the 16 bytes as upper-case hex digits, ".kwt".
std::u16string SeekTableCacheFileName(const std::uint8_t (&md5)[16]);

// The cache file's path for an MD5: <application data>/Nimbrova Lite/seektable/F<32 hex
// digits>.kwt, where application data is the folder common to all users, else the user's;
// the folders are created (errors ignored). Empty when no folder resolves or the path would
// not fit kMaxPath units.
std::u16string SeekTableCachePath(const std::uint8_t (&md5)[16]);

// The full frame list cached for md5, when a cache file passes every check; none otherwise.
std::optional<std::vector<SeekPoint>> LoadSeekTableCache(const std::uint8_t (&md5)[16]);

// Writes the cache file for md5 under a temporary name of this process in the same folder
// and renames it into place, so a half-written file is never found. True when every byte
// was written and renamed; on failure the temporary file is deleted.
bool SaveSeekTableCache(std::span<const SeekPoint> entries, const std::uint8_t (&md5)[16],
                        std::uint32_t maxBlockSize, std::uint32_t maxFrameSize, std::uint64_t totalSamples);

// Whether a cached list belongs to this file and not only to the same audio (the MD5 is of
// the decoded audio, so another encoding of it, or any file without an MD5, has the same
// one): its closing entry's byte offset is the file's size (low 32 bits), and the frames at
// its first, a middle and its last frame entry begin with a FLAC frame header (sync code,
// fixed blocking) whose coded frame number times blockSize is the entry's first sample.
// Moves the file pointer and leaves it where the last read ended.
bool CachedFramesMatchFile(os::Handle file, std::uint64_t fileSize, std::span<const SeekPoint> entries,
                           std::uint32_t blockSize);

}  // namespace nimbrova
