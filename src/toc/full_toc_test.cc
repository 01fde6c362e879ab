/*
 * Checks that WriteFullToc lays out the header and descriptor bytes as expected and that
 * ReadFullToc recovers them byte for byte. Also checks that ReadFullToc refuses blocks whose
 * length field is too small, runs past the data, or does not end on a descriptor boundary.
 */
#include "toc/full_toc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace nimbrova {
namespace {

TEST(FullToc, WrittenAndReadBack) {
  TocDescriptor a0 = MakeTocDescriptor(1, kAdrControlDataPoint, kPointFirstTrack);
  a0.pMinute = 1;
  TocDescriptor track = MakeTocDescriptor(2, kAdrControlAudioPoint, 2);
  // The expected bytes below require LbaToMsf(300) to give 00:06:00.
  SetPointTime(&track, LbaToMsf(300));
  const TocDescriptor written[] = {a0, track};
  const std::vector<std::uint8_t> block = WriteFullToc(2, written);

  // Header: length 2 + 2 * 11 big-endian, first session 1, last 2; then the raw bytes.
  ASSERT_EQ(block.size(), 4u + 22u);
  EXPECT_EQ(block[0], 0);
  // 24 = 2 header bytes after the length field + 2 * 11.
  EXPECT_EQ(block[1], 24);
  EXPECT_EQ(block[2], 1);
  EXPECT_EQ(block[3], 2);
  const std::uint8_t trackBytes[11] = {2, 0x10, 0, 2, 0, 0, 0, 0, 0, 6, 0};
  // The second descriptor starts at 15: 4 header bytes plus the 11 bytes of a0.
  EXPECT_EQ(std::memcmp(block.data() + 15, trackBytes, 11), 0);

  std::uint8_t first = 0;
  std::uint8_t last = 0;
  std::vector<TocDescriptor> read;
  ASSERT_TRUE(ReadFullToc(block, &first, &last, &read));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 2);
  ASSERT_EQ(read.size(), 2u);
  // The round trip must be byte-exact, padding-free fields included.
  EXPECT_EQ(std::memcmp(read.data(), written, sizeof(written)), 0);
}

TEST(FullToc, BlocksThatDoNotHoldWholeDescriptorsAreRefused) {
  // Three zeroed descriptors give a 37-byte block with length field 35.
  std::vector<std::uint8_t> block = WriteFullToc(1, std::vector<TocDescriptor>(3));
  ASSERT_TRUE(ReadFullToc(block, nullptr, nullptr, nullptr));
  // 34 leaves 32 descriptor bytes, which is not a multiple of 11. 1 gives a total of 3, under the
  // header. Keeping 36 bytes leaves the claimed 37 outside the block.
  const struct {
    const char* name;
    std::size_t keep;     // bytes of the block handed over
    std::uint16_t length; // the length field
  } cases[] = {
      {"shorter than the header", 3, 35},
      {"length runs past the block", block.size() - 1, 35},
      {"half a descriptor", block.size(), 34},
      {"length smaller than the header", block.size(), 1},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bad(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.keep));
    // The 3-byte case still has its length rewritten, but it is refused by the header size check
    // before the length is read.
    if (bad.size() >= 2) {
      bad[0] = static_cast<std::uint8_t>(c.length >> 8);
      bad[1] = static_cast<std::uint8_t>(c.length);
    }
    std::vector<TocDescriptor> read;
    EXPECT_FALSE(ReadFullToc(bad, nullptr, nullptr, &read)) << c.name;
  }
  // An empty TOC (header only) is a block.
  EXPECT_TRUE(ReadFullToc(WriteFullToc(1, {}), nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace nimbrova
