// The seek table cache: the full frame list of a FLAC scan kept in a file named by the
// STREAMINFO MD5, so that the next mount of the same audio needs no scan.
//
// File layout (little-endian): "0TWK", the CRC-32/MPEG-2 of bytes 8 to the end (of the
// plain bytes), the entry count m, the maximum block size, the maximum frame size, the
// total samples (low 32 bits), 8 zero bytes, the MD5, then m entries {first sample, byte
// offset}, the closing entry last. Bytes 8 on are stored XOR-ed with kSeekCacheKey.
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

// The cache file's path for an MD5: <application data>/Nimbrova Lite/seektable/F<32 hex
// digits>.kwt; the folders are created (errors ignored). Empty when no folder resolves.
std::u16string SeekTableCachePath(const std::uint8_t (&md5)[16]);

// The whole file in memory; none when it cannot be opened, is 4 GiB or larger, or cannot
// be read completely.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const char16_t* path);

// The full frame list cached for md5, when a cache file passes every check (signature,
// length, CRC, MD5); none otherwise.
std::optional<std::vector<SeekPoint>> LoadSeekTableCache(const std::uint8_t (&md5)[16]);

// Writes the cache file for md5 under a temporary name and renames it into place, so a
// half-written file is never found. True when every byte was written and renamed.
bool SaveSeekTableCache(std::span<const SeekPoint> entries, const std::uint8_t (&md5)[16],
                        std::uint32_t maxBlockSize, std::uint32_t maxFrameSize, std::uint64_t totalSamples);

// Whether a cached list belongs to this file and not only to the same audio: its closing
// entry's byte offset is the file's size (low 32 bits), and the frames at its first, a
// middle and its last frame entry begin with a FLAC frame header (sync code, fixed
// blocking) whose coded frame number times blockSize is the entry's first sample.
bool CachedFramesMatchFile(os::Handle file, std::uint64_t fileSize, std::span<const SeekPoint> entries,
                           std::uint32_t blockSize);

}  // namespace nimbrova
