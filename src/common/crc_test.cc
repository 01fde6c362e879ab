#include "common/crc.h"

#include "common/bytes.h"

#include <gtest/gtest.h>


namespace nimbrova {
namespace {

const std::uint8_t* Bytes(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

TEST(Crc, CheckValues) {
  const char* check = "123456789";
  EXPECT_EQ(Crc16Ccitt(Bytes(check), 9), 0x31C3u);
  EXPECT_EQ(static_cast<std::uint16_t>(~Crc16Ccitt(Bytes(check), 9)), 0xCE3Cu);
  EXPECT_EQ(Crc32Mpeg2(Bytes(check), 9), 0x0376E6E7u);
  // Nothing to check: the initial values.
  EXPECT_EQ(Crc16Ccitt(Bytes(check), 0), 0u);
  EXPECT_EQ(Crc32Mpeg2(Bytes(check), 0), 0xFFFFFFFFu);
}

TEST(Crc, Crc32ContinuesAcrossPieces) {
  const char* check = "123456789";
  const std::uint32_t first = Crc32Mpeg2(Bytes(check), 4);
  EXPECT_EQ(Crc32Mpeg2(Bytes(check) + 4, 5, first), 0x0376E6E7u);
}

TEST(Crc, CdTextPackCrc) {
  // A title pack (type 0x80, track 0, sequence 0, block/character 0) and 12 text bytes.
  // Expected value from Python's binascii.crc_hqx(pack, 0) ^ 0xFFFF.
  std::uint8_t pack[18] = {0x80, 0x00, 0x00, 0x00, 'N', 'i', 'm', 'b', 'r', 'o', 'v', 'a', 0, 'T', 'w', 'o'};
  EXPECT_EQ(Crc16Ccitt(pack, 16), 0x5F81u);
  const std::uint16_t crc = CdTextPackCrc(pack);
  EXPECT_EQ(crc, 0xA07Eu);
  // A reader checks a pack by its residue: stored inverted and big-endian, the CRC over
  // all 18 bytes is the CRC of 0xFF 0xFF, 0x1D0F, whatever the data.
  StoreBE16(pack + 16, crc);
  EXPECT_EQ(Crc16Ccitt(pack, 18), 0x1D0Fu);
  pack[5] ^= 0x01;
  EXPECT_NE(Crc16Ccitt(pack, 18), 0x1D0Fu);
}

}  // namespace
}  // namespace nimbrova
