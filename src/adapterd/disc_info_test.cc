#include "adapterd/disc_info.h"

#include "common/bytes.h"

#include <gtest/gtest.h>

namespace nimbrova::adapterd {
namespace {

TEST(DiscInfoTest, DecodesTheTocAndCdTextAndNamesKindFields) {
  DiscDescription d;
  d.imagePath = u"/a \"b\"\\c.cue";
  d.mediaType = kMediaTypeCd;
  d.imageKind = kImageKindFlac;
  d.sessionCount = 1;
  d.sectorSize = 2352;
  d.sectorCount = 40000;
  d.hasExtentTable = true;
  d.extents = {{kSectorModeAudio, 0, 0, 0, 40000, 2352, 0}};
  // One descriptor: session 1, ADR 1, CONTROL 0, POINT A2 at 08:55:25.
  d.fullToc = {0x00, 0x0D, 0x01, 0x01, 0x01, 0x10, 0x00, 0xA2, 0, 0, 0, 0, 8, 55, 25};
  d.cdText = std::vector<std::uint8_t>(4 + 18, 0);
  StoreBE16(d.cdText.data(), 20);
  d.cdText[4] = 0x80;
  StoreLE32(d.kindData.data() + offsetof(FlacKindData, seekPointCount), 1);
  StoreLE32(d.kindData.data() + offsetof(FlacKindData, sampleRate), 44100);
  StoreLE64(d.kindData.data() + offsetof(FlacKindData, totalSamples), 23520000);
  d.seekPoints = {{0, 42}};
  const std::string json = DiscInfoJson(Disc(std::move(d)), 2);

  EXPECT_NE(json.find("\"drive\":2,\"imagePath\":\"/a \\\"b\\\"\\\\c.cue\",\"imageKind\":7"), std::string::npos) << json;
  EXPECT_NE(json.find("\"imageFile\":{\"present\":false}"), std::string::npos);
  EXPECT_NE(json.find("\"extents\":[{\"sectorMode\":1,\"rawParts\":0,\"firstSector\":0,\"endSector\":40000,"
                      "\"bytesPerSector\":2352,\"fileOffset\":0}]"),
            std::string::npos);
  EXPECT_NE(json.find("\"fullToc\":{\"hex\":\"000d0101011000a200000000083719\",\"firstSession\":1,"
                      "\"lastSession\":1,\"descriptors\":[{\"session\":1,\"adr\":1,\"control\":0,\"tno\":0,"
                      "\"point\":162,\"min\":0,\"sec\":0,\"frame\":0,\"zero\":0,\"pmin\":8,\"psec\":55,"
                      "\"pframe\":25}]}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"packs\":[\"80000000000000000000000000000000" "0000\"]"), std::string::npos);
  EXPECT_NE(json.find("\"sampleRate\":44100"), std::string::npos);
  EXPECT_NE(json.find("\"totalSamples\":23520000,\"seekPoints\":[{\"firstSample\":0,\"byteOffset\":42}]"),
            std::string::npos);
  EXPECT_EQ(json.back(), '\n');
}

}  // namespace
}  // namespace nimbrova::adapterd
