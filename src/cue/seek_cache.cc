#include "cue/seek_cache.h"

#include "common/bytes.h"
#include "common/crc.h"
#include "common/strings.h"
#include "platform/folders.h"
#include "platform/system.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace nimbrova {

namespace {

// Field offsets of the cache file (see seek_cache.h).
constexpr std::size_t kSignatureOffset = 0x00;
constexpr std::size_t kCrcOffset = 0x04;
constexpr std::size_t kCountOffset = 0x08;
constexpr std::size_t kMaxBlockSizeOffset = 0x0C;
constexpr std::size_t kMaxFrameSizeOffset = 0x10;
constexpr std::size_t kTotalSamplesOffset = 0x14;
constexpr std::size_t kMd5Offset = 0x20;
constexpr std::size_t kEntriesOffset = 0x30;
constexpr std::size_t kScrambledOffset = kCountOffset;
static_assert(kEntriesOffset == kSeekCacheHeaderBytes);
static_assert(kMd5Offset + 16 == kEntriesOffset);

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

constexpr char16_t kProductFolder[] = u"Nimbrova Lite";
constexpr char16_t kCacheFolder[] = u"seektable";

// XOR is its own inverse: the same call scrambles and unscrambles.
void ScrambleBody(std::span<std::uint8_t> image) {
  for (std::size_t i = kScrambledOffset; i < image.size(); ++i) {
    image[i] ^= kSeekCacheKey[(i - kScrambledOffset) % kSeekCacheKey.size()];
  }
}

std::uint32_t BodyCrc(std::span<const std::uint8_t> image) {
  return Crc32Mpeg2(image.data() + kScrambledOffset, image.size() - kScrambledOffset);
}

// The folder below which the cache lives: the application data common to all users, else
// the user's.
bool ApplicationDataFolder(char16_t (&folder)[os::kMaxPath]) {
  return os::GetSpecialFolderPath(os::kCsidlCommonAppData, folder) ||
         os::GetSpecialFolderPath(os::kCsidlAppData, folder);
}

void AppendPathPart(std::u16string* path, std::u16string_view part) {
  if (!path->empty() && path->back() != os::kPathSeparator) *path += os::kPathSeparator;
  *path += part;
}

bool WriteWholeFile(const char16_t* path, std::span<const std::uint8_t> bytes) {
  const os::Handle file = os::CreateFileW(path, os::kGenericWrite, 0, os::kCreateAlways);
  if (file == os::kInvalidHandle) return false;
  std::uint32_t written = 0;
  const bool wrote = os::WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written) &&
                     written == bytes.size();
  const bool closed = os::CloseHandle(file);
  return wrote && closed;
}

// The frame number of a FLAC frame header with fixed blocking (RFC 9639, 9.1): the sync
// code 0b11111111111110, the reserved bit 0 and the blocking strategy bit 0, the block
// size and sample rate byte, the channel and sample size byte, then the number coded like
// UTF-8 in one to seven bytes. None when the bytes are no such header.
std::optional<std::uint64_t> FixedBlockingFrameNumber(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 5 || bytes[0] != 0xFF || bytes[1] != 0xF8) return std::nullopt;
  const std::uint8_t lead = bytes[4];
  unsigned ones = 0;
  while (ones < 8 && (lead & (0x80u >> ones)) != 0) ++ones;
  if (ones == 0) return lead;
  if (ones == 1 || ones > 7) return std::nullopt;
  const std::size_t length = ones;  // the lead byte and ones - 1 continuation bytes
  if (bytes.size() < 4 + length) return std::nullopt;
  std::uint64_t number = lead & ((1u << (7 - ones)) - 1);
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = bytes[4 + i];
    if ((next & 0xC0) != 0x80) return std::nullopt;
    number = (number << 6) | (next & 0x3F);
  }
  return number;
}

// Whether the frame a cached entry names is there: a fixed-blocking header at its byte
// offset whose frame number gives its first sample.
bool EntryMatchesFrame(os::Handle file, const SeekPoint& entry, std::uint32_t blockSize) {
  std::uint8_t header[4 + 7] = {};
  std::uint32_t got = 0;
  if (!os::SetFilePointerEx(file, entry.byteOffset, nullptr, os::kFileBegin) ||
      !os::ReadFile(file, header, sizeof(header), &got)) {
    return false;
  }
  const std::optional<std::uint64_t> number = FixedBlockingFrameNumber(std::span(header, got));
  return number.has_value() && static_cast<std::uint32_t>(*number * blockSize) == entry.firstSample;
}

}  // namespace

std::vector<std::uint8_t> EncodeSeekTableCache(std::span<const SeekPoint> entries, const std::uint8_t (&md5)[16],
                                               const SeekCacheInfo& info) {
  if (entries.empty() || entries.size() > (kFourGiB - 1 - kEntriesOffset) / sizeof(SeekPoint)) return {};
  std::vector<std::uint8_t> image(kEntriesOffset + entries.size() * sizeof(SeekPoint), 0);
  StoreLE32(image.data() + kSignatureOffset, kSeekCacheSignature);
  StoreLE32(image.data() + kCountOffset, static_cast<std::uint32_t>(entries.size()));
  StoreLE32(image.data() + kMaxBlockSizeOffset, info.maxBlockSize);
  StoreLE32(image.data() + kMaxFrameSizeOffset, info.maxFrameSize);
  StoreLE32(image.data() + kTotalSamplesOffset, static_cast<std::uint32_t>(info.totalSamples));
  std::memcpy(image.data() + kMd5Offset, md5, sizeof(md5));
  std::uint8_t* at = image.data() + kEntriesOffset;
  for (const SeekPoint& entry : entries) {
    StoreLE32(at, entry.firstSample);
    StoreLE32(at + 4, entry.byteOffset);
    at += sizeof(SeekPoint);
  }
  StoreLE32(image.data() + kCrcOffset, BodyCrc(image));
  ScrambleBody(image);
  return image;
}

std::optional<std::vector<SeekPoint>> DecodeSeekTableCache(std::span<const std::uint8_t> image,
                                                           const std::uint8_t (&md5)[16]) {
  if (image.size() < kSeekCacheHeaderBytes || image.size() % 4 != 0 ||
      LoadLE32(image.data() + kSignatureOffset) != kSeekCacheSignature) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> plain(image.begin(), image.end());
  ScrambleBody(plain);
  const std::uint64_t count = LoadLE32(plain.data() + kCountOffset);
  if (count == 0 || kEntriesOffset + count * sizeof(SeekPoint) > plain.size() ||
      BodyCrc(plain) != LoadLE32(plain.data() + kCrcOffset) ||
      std::memcmp(plain.data() + kMd5Offset, md5, sizeof(md5)) != 0) {
    return std::nullopt;
  }
  std::vector<SeekPoint> entries(static_cast<std::size_t>(count));
  const std::uint8_t* at = plain.data() + kEntriesOffset;
  for (SeekPoint& entry : entries) {
    entry.firstSample = LoadLE32(at);
    entry.byteOffset = LoadLE32(at + 4);
    at += sizeof(SeekPoint);
  }
  return entries;
}

std::u16string SeekTableCacheFileName(const std::uint8_t (&md5)[16]) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name(u"F");
  for (const std::uint8_t byte : md5) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0xF];
  }
  return name + u".kwt";
}

std::u16string SeekTableCachePath(const std::uint8_t (&md5)[16]) {
  char16_t folder[os::kMaxPath] = {};
  if (!ApplicationDataFolder(folder)) return {};
  std::u16string path(folder);
  AppendPathPart(&path, kProductFolder);
  const std::size_t productLength = path.size();
  AppendPathPart(&path, kCacheFolder);
  const std::size_t cacheLength = path.size();
  AppendPathPart(&path, SeekTableCacheFileName(md5));
  if (path.size() >= os::kMaxPath) return {};
  // An existing folder is the usual case; any other failure shows when the file is opened.
  os::CreateDirectoryW(path.substr(0, productLength).c_str());
  os::CreateDirectoryW(path.substr(0, cacheLength).c_str());
  return path;
}

std::optional<std::vector<SeekPoint>> LoadSeekTableCache(const std::uint8_t (&md5)[16]) {
  const std::u16string path = SeekTableCachePath(md5);
  if (path.empty()) return std::nullopt;
  std::string image;
  if (os::ReadWholeFile(path.c_str(), kFourGiB - 1, &image) != os::WholeFile::kRead) return std::nullopt;
  return DecodeSeekTableCache({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}, md5);
}

bool SaveSeekTableCache(std::span<const SeekPoint> entries, const std::uint8_t (&md5)[16],
                        std::uint32_t maxBlockSize, std::uint32_t maxFrameSize, std::uint64_t totalSamples) {
  const std::vector<std::uint8_t> image = EncodeSeekTableCache(entries, md5, {maxBlockSize, maxFrameSize, totalSamples});
  const std::u16string path = SeekTableCachePath(md5);
  if (image.empty() || path.empty()) return false;
  // The temporary name carries the process id, so two clients saving the same table at
  // once each write their own file and the later rename wins whole.
  const std::u16string temporaryPath =
      path + u"." + Utf8ToUtf16(std::to_string(os::GetCurrentProcessId())) + u".tmp";
  if (temporaryPath.size() >= os::kMaxPath) return false;
  if (WriteWholeFile(temporaryPath.c_str(), image) &&
      os::MoveFileExW(temporaryPath.c_str(), path.c_str(), os::kMoveFileReplaceExisting)) {
    return true;
  }
  os::DeleteFileW(temporaryPath.c_str());
  return false;
}

bool CachedFramesMatchFile(os::Handle file, std::uint64_t fileSize, std::span<const SeekPoint> entries,
                           std::uint32_t blockSize) {
  if (entries.size() < 2 || blockSize == 0 || entries.back().byteOffset != static_cast<std::uint32_t>(fileSize)) {
    return false;
  }
  const std::size_t frameCount = entries.size() - 1;
  for (const std::size_t index : {std::size_t{0}, frameCount / 2, frameCount - 1}) {
    if (!EntryMatchesFrame(file, entries[index], blockSize)) return false;
  }
  return true;
}

}  // namespace nimbrova
