#include "toc/cd_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

using Texts = std::vector<std::string>;

// Texts written by the block writer read back as they went in, a long title over several
// packs and an empty performer of a track included.
TEST(CdText, TextsReadBackAsWritten) {
  const std::vector<CdTextGroup> groups = {
      {kCdTextPackTitle, {"An album whose title takes three packs", "One", "Two"}},
      {kCdTextPackPerformer, {"Band", "", "Singer"}}};
  const std::vector<std::uint8_t> block = WriteCdTextBlock(groups, 1, 2);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(ReadCdTextTexts(block, kCdTextPackTitle), (Texts{"An album whose title takes three packs", "One", "Two"}));
  EXPECT_EQ(ReadCdTextTexts(block, kCdTextPackPerformer), (Texts{"Band", "", "Singer"}));
  EXPECT_EQ(ReadCdTextTexts(block, kCdTextPackComposer), Texts{});
}

// A pack whose CRC fails is passed over, as a drive's host drops it; a block shorter than
// its header has no texts.
TEST(CdText, DamagedPacksAndBlocksGiveNoText) {
  const std::vector<CdTextGroup> groups = {{kCdTextPackTitle, {"Disc", "First"}}};
  std::vector<std::uint8_t> block = WriteCdTextBlock(groups, 1, 1);
  ASSERT_FALSE(block.empty());
  block[kCdTextHeaderBytes + 4] ^= 1;  // "Disc" in the first pack
  EXPECT_EQ(ReadCdTextTexts(block, kCdTextPackTitle), Texts{});
  EXPECT_EQ(ReadCdTextTexts(std::vector<std::uint8_t>{0, 2, 0}, kCdTextPackTitle), Texts{});
}

}  // namespace
}  // namespace nimbrova
