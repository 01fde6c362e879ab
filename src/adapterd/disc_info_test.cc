#include "adapterd/disc_info.h"

#include "common/bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nimbrova::adapterd {
namespace {

using nlohmann::ordered_json;

// The information of a disc, parsed; keys keep the order they were written in. The text
// must be valid JSON on one line, compact, with UTF-8 as it is (no \u escapes).
ordered_json Parse(const std::string& text) {
  ordered_json json = ordered_json::parse(text, nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << text;
  if (!json.is_discarded()) {
    EXPECT_EQ(text, json.dump() + "\n");
  }
  return json;
}

std::vector<std::string> Keys(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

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
  const std::string text = DiscInfoJson(Disc(std::move(d)), 2);
  const ordered_json info = Parse(text);

  // Every key of docs/adapter.md, in its order.
  EXPECT_EQ(Keys(info), (std::vector<std::string>{"drive", "imagePath", "imageKind", "mediaType", "sectorSize",
                                                  "sectorCount", "sessionCount", "dataScrambled", "imageFile",
                                                  "extents", "fullToc", "cdText", "kindData"}));
  EXPECT_EQ(info.at("drive"), 2);
  EXPECT_EQ(info.at("imagePath"), "/a \"b\"\\c.cue");
  EXPECT_EQ(info.at("imageKind"), 7);
  EXPECT_EQ(info.at("mediaType"), 1);
  EXPECT_EQ(info.at("sectorSize"), 2352);
  EXPECT_EQ(info.at("sectorCount"), 40000);
  EXPECT_EQ(info.at("sessionCount"), 1);
  EXPECT_EQ(info.at("dataScrambled"), 0);
  EXPECT_EQ(info.at("imageFile"), ordered_json::parse(R"({"present":false})"));
  EXPECT_EQ(info.at("extents"), ordered_json::parse(R"([{"sectorMode":1,"rawParts":0,"source":0,"firstSector":0,
      "endSector":40000,"bytesPerSector":2352,"fileOffset":0}])"));
  EXPECT_EQ(info.at("fullToc"), ordered_json::parse(R"({"hex":"000d0101011000a200000000083719","firstSession":1,
      "lastSession":1,"descriptors":[{"session":1,"adr":1,"control":0,"tno":0,"point":162,"min":0,"sec":0,
      "frame":0,"zero":0,"pmin":8,"psec":55,"pframe":25}]})"));
  EXPECT_EQ(info.at("cdText"), ordered_json::parse(R"({"hex":"00140000800000000000000000000000000000000000",
      "packs":["800000000000000000000000000000000000"]})"));
  const ordered_json& kind = info.at("kindData");
  EXPECT_EQ(kind.at("sampleRate"), 44100);
  EXPECT_EQ(kind.at("totalSamples"), 23520000);
  EXPECT_EQ(kind.at("seekPoints"), ordered_json::parse(R"([{"firstSample":0,"byteOffset":42}])"));
}

// A disc without the optional parts; the path as UTF-8, whatever its UTF-16 held.
TEST(DiscInfoTest, MissingPartsAreNullAndThePathIsUtf8) {
  DiscDescription d;
  // U+00E9 and U+00E0, U+1F4BF (a surrogate pair), a tab, a lone high surrogate.
  d.imagePath = u"/d\u00E9j\u00E0/\xD83D\xDCBF\t\xD800.iso";
  d.mediaType = kMediaTypeCd;
  d.imageKind = kImageKindSingleFile;
  d.cdText = {0x00, 0x02, 0x00, 0x00};  // a header without packs
  const std::string text = DiscInfoJson(Disc(std::move(d)), 0);
  // Characters outside ASCII are written as they are, not as \u escapes.
  EXPECT_NE(text.find("/d\xC3\xA9j\xC3\xA0/\xF0\x9F\x92\xBF\\t\xEF\xBF\xBD.iso\""), std::string::npos) << text;
  const ordered_json info = Parse(text);
  EXPECT_EQ(info.at("imagePath"), "/d\xC3\xA9j\xC3\xA0/\xF0\x9F\x92\xBF\t\xEF\xBF\xBD.iso");
  EXPECT_TRUE(info.at("extents").is_null());
  EXPECT_TRUE(info.at("fullToc").is_null());
  EXPECT_EQ(info.at("cdText"), ordered_json::parse(R"({"hex":"00020000","packs":[]})"));
  EXPECT_EQ(info.at("kindData"), ordered_json::parse(R"({"hex":")" + std::string(2 * kKindDataSize, '0') + R"("})"));

  // An extent table without extents is an empty list, not null.
  DiscDescription empty;
  empty.hasExtentTable = true;
  EXPECT_EQ(Parse(DiscInfoJson(Disc(std::move(empty)), 0)).at("extents"), ordered_json::array());
}

// kindData holds the bytes 00 01 02 ... 2b, so a little-endian field reads as the bytes
// of its place: the value of `width` bytes at `offset`.
std::uint64_t FieldAt(std::size_t offset, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | (offset + static_cast<std::size_t>(i));
  return value;
}

// The named fields of kindData for each kind, read from their places in the block.
TEST(DiscInfoTest, KindDataFieldsOfEachKind) {
  struct Case {
    std::uint8_t kind;
    std::vector<std::string> keys;
    std::vector<std::pair<const char*, std::uint64_t>> fields;
    const char* lists;  // the other values, as a JSON object
  };
  const Case cases[] = {
      {kImageKindSingleFile, {"hex"}, {}, "{}"},
      {kImageKindNrg, {"hex"}, {}, "{}"},
      {kImageKindCloneCd, {"hex", "subchannelFile"}, {}, R"({"subchannelFile":{"present":false}})"},
      {kImageKindIsz,
       {"hex", "chunkCount", "chunkSize", "largestChunk", "chunkTable"},
       {{"chunkCount", FieldAt(0x08, 4)}, {"chunkSize", FieldAt(0x0C, 4)}, {"largestChunk", FieldAt(0x10, 4)}},
       R"({"chunkTable":[{"type":2,"length":1234,"fileOffset":4294967296}]})"},
      {kImageKindFlac,
       {"hex", "seekPointCount", "seekPointSpacing", "sampleRate", "channels", "bitsPerSample", "blockSize",
        "maxFrameSize", "totalSamples", "seekPoints"},
       {{"seekPointCount", FieldAt(0x08, 4)},
        {"seekPointSpacing", FieldAt(0x0C, 2)},
        {"sampleRate", FieldAt(0x10, 4)},
        {"channels", FieldAt(0x14, 4)},
        {"bitsPerSample", FieldAt(0x18, 4)},
        {"blockSize", FieldAt(0x1C, 4)},
        {"maxFrameSize", FieldAt(0x20, 4)},
        {"totalSamples", FieldAt(0x24, 8)}},
       R"({"seekPoints":[{"firstSample":588,"byteOffset":4096}]})"},
      {kImageKindMonkeysAudio,
       {"hex", "seekPointCount", "totalBlocks", "firstFrameOffset", "blocksPerFrame", "bytesPerFrame",
        "formatVersion", "bitsPerSample", "channels", "compressionLevel", "seekPoints"},
       {{"seekPointCount", FieldAt(0x08, 4)},
        {"totalBlocks", FieldAt(0x0C, 4)},
        {"firstFrameOffset", FieldAt(0x10, 4)},
        {"blocksPerFrame", FieldAt(0x14, 4)},
        {"bytesPerFrame", FieldAt(0x18, 4)},
        {"formatVersion", FieldAt(0x1C, 2)},
        {"bitsPerSample", FieldAt(0x1E, 2)},
        {"channels", FieldAt(0x20, 2)},
        {"compressionLevel", FieldAt(0x22, 2)}},
       R"({"seekPoints":[{"firstSample":588,"byteOffset":4096}]})"},
      // Each file with its kind and the fields of its own kindData.
      {kImageKindMultiFile,
       {"hex", "sourceCount", "sources"},
       {{"sourceCount", FieldAt(0x08, 4)}},
       R"({"sources":[{"kind":9,"file":{"present":false},"kindData":{"hex":")"
       "4e00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       R"(","dataOffset":78}}]})"},
  };
  const std::string hex =
      "000102030405060708090a0b0c0d0e0f101112131415"
      "161718191a1b1c1d1e1f202122232425262728292a2b";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    DiscDescription d;
    d.imageKind = c.kind;
    for (std::size_t i = 0; i < kKindDataSize; ++i) d.kindData[i] = static_cast<std::uint8_t>(i);
    d.chunks = {{(1234u << 2) | 2, 0x100000000ull}};
    d.seekPoints = {{588, 4096}};
    d.sources.resize(1);
    d.sources[0].kind = kImageKindWav;
    d.sources[0].kindData[0] = 78;
    const ordered_json kind = Parse(DiscInfoJson(Disc(std::move(d)), 0)).at("kindData");
    EXPECT_EQ(Keys(kind), c.keys);
    EXPECT_EQ(kind.at("hex"), hex);
    for (const auto& [key, value] : c.fields) EXPECT_EQ(kind.at(key), value) << key;
    const ordered_json lists = ordered_json::parse(c.lists);
    for (const auto& [key, value] : lists.items()) EXPECT_EQ(kind.at(key), value) << key;
  }
}

}  // namespace
}  // namespace nimbrova::adapterd
