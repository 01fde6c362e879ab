// What the FLAC and Monkey's Audio source tests share: the files of tests/data, the PCM a
// reference decoder prints, and the checks that a source's reads give that PCM in any
// order and from several threads.
#pragma once

#include "common/seek_point.h"
#include "disc/sector_source.h"
#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace nimbrova::testing_audio {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kSectorBytes = 2352;

inline std::string TestDataPath(const std::string& relative) { return std::string(NIMBROVA_TEST_DATA_DIR) + "/" + relative; }

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a command line prints on its standard output (its errors are dropped).
inline Bytes CommandOutput(const std::string& command) {
  Bytes out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return out;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// Reads [offset, offset + length) and compares it with the reference, saying where.
inline void ExpectRead(const SectorSource& source, const Bytes& reference, std::uint64_t offset, std::size_t length) {
  Bytes got(length);
  ASSERT_TRUE(source.Read(offset, got.data(), length)) << "offset " << offset << ", " << length << " bytes";
  const auto mismatch = std::mismatch(got.begin(), got.end(), reference.begin() + static_cast<std::ptrdiff_t>(offset));
  EXPECT_TRUE(mismatch.first == got.end()) << "read at " << offset << " differs at byte "
                                          << offset + static_cast<std::uint64_t>(mismatch.first - got.begin());
}

// The whole stream in reads of readBytes (the last one what remains), then one byte past
// its end, which must fail.
inline void ExpectSequentialReads(const SectorSource& source, const Bytes& reference, std::size_t readBytes) {
  for (std::uint64_t offset = 0; offset < reference.size(); offset += readBytes) {
    ExpectRead(source, reference, offset, static_cast<std::size_t>(std::min<std::uint64_t>(readBytes, reference.size() - offset)));
  }
  std::uint8_t byte = 0;
  EXPECT_FALSE(source.Read(reference.size(), &byte, 1));
  EXPECT_FALSE(source.Read(reference.size() - 1, &byte, 2));
}

// Reads of one to a few sectors at random offsets (mostly inside frames), in random order.
inline void ExpectRandomReads(const SectorSource& source, const Bytes& reference, unsigned seed, int count) {
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i) {
    const std::size_t length = std::min<std::size_t>(reference.size(), kSectorBytes * (1 + random() % 8) - random() % 7);
    const std::uint64_t offset = random() % (reference.size() - length + 1);
    ExpectRead(source, reference, offset, length);
  }
}

// Several threads, each reading its own stretch of the stream in sectors, at once.
inline void ExpectConcurrentReads(const SectorSource& source, const Bytes& reference, int threads) {
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; ++t) {
    readers.emplace_back([&, t] {
      const std::uint64_t sectors = reference.size() / kSectorBytes;
      for (std::uint64_t s = t * sectors / threads; s < (t + 1) * sectors / threads; s += 3) {
        ExpectRead(source, reference, s * kSectorBytes, kSectorBytes * std::min<std::uint64_t>(3, sectors - s));
      }
      ExpectRandomReads(source, reference, 100u + static_cast<unsigned>(t), 20);
    });
  }
  for (std::thread& reader : readers) reader.join();
}

// A source opened afresh for each kind of reading: sequential in reads of 27 sectors,
// random, and from three threads.
inline void ExpectReadsGivePcm(const std::function<std::unique_ptr<SectorSource>()>& open, const Bytes& pcm) {
  {
    SCOPED_TRACE("sequential");
    const auto source = open();
    ASSERT_NE(source, nullptr);
    ExpectSequentialReads(*source, pcm, 27 * kSectorBytes);
  }
  {
    SCOPED_TRACE("random");
    ExpectRandomReads(*open(), pcm, 7, 100);
  }
  {
    SCOPED_TRACE("threads");
    ExpectConcurrentReads(*open(), pcm, 3);
  }
}

// Reads one sector: it fails when it holds any byte of the damaged stretch
// [damagedFirst, damagedEnd) of the stream, and gives the reference otherwise.
inline void ExpectSectorFailsOnlyWhenDamaged(const SectorSource& source, const Bytes& reference, std::uint64_t sector,
                                             std::uint64_t damagedFirst, std::uint64_t damagedEnd) {
  const std::uint64_t offset = sector * kSectorBytes;
  if (offset + kSectorBytes > damagedFirst && offset < damagedEnd) {
    Bytes sink(kSectorBytes);
    EXPECT_FALSE(source.Read(offset, sink.data(), kSectorBytes)) << "sector " << sector;
  } else {
    ExpectRead(source, reference, offset, kSectorBytes);
  }
}

using KindData = std::array<std::uint8_t, kKindDataSize>;
using OpenAudio = std::function<std::unique_ptr<SectorSource>(const KindData&, std::span<const SeekPoint>)>;

// One change to a description that the source must refuse.
struct Refusal {
  const char* what;
  std::function<void(KindData&, std::vector<SeekPoint>&)> edit;
};

// Each refusal applied alone to a description the source accepts opens nothing.
inline void ExpectRefusals(const OpenAudio& open, const KindData& kind, const std::vector<SeekPoint>& points,
                           std::initializer_list<Refusal> refusals) {
  EXPECT_NE(open(kind, points), nullptr);
  for (const Refusal& refusal : refusals) {
    KindData edited = kind;
    std::vector<SeekPoint> editedPoints = points;
    refusal.edit(edited, editedPoints);
    EXPECT_EQ(open(edited, editedPoints), nullptr) << refusal.what;
  }
}

}  // namespace nimbrova::testing_audio
