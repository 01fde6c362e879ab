// ISZ images end to end: ISO images made by xorriso with real files in them, written as
// ISZ by the test writer (isz_writer) with every storage type, mounted with the real
// nimbrovacmd on a real nimbrova-adapter and read back through its reader, whole and in
// pieces; xorriso reads the same files from the read-back image. A damaged chunk is a
// read error for its sectors alone.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr std::uint32_t kChunkSize = 32 * 1024;  // 16 sectors of 2048 bytes

class IszTest : public ReadBackFixture {
 protected:
  // An ISO image of text, a program and zeros: files of every kind a disc holds.
  std::string MakeRealIso(const std::string& name) {
    for (int i = 1; i <= 30000; ++i) numbers_ += std::to_string(i) + " nimbrova\n";
    EXPECT_TRUE(MakeIso(Full(name), {{"numbers.txt", numbers_},
                                     {"program.bin", ReadWholeFile(AdapterPath())},
                                     {"zeros.bin", std::string(300 * 1024, '\0')},
                                     {"readme.txt", "read me\n"}}));
    return ReadWholeFile(Full(name));
  }
  void WriteIsz(const std::string& image, const std::string& isz, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {NIMBROVA_E2E_ISZ_WRITER};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {Full(image), Full(isz)});
    const RunResult result = RunProgram(argv, "");
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  RunResult Mount(const std::string& image, int drive = 1) { return RunNimbrovacmd(root_, {"-m:" + std::to_string(drive), image}); }
  std::string MountLine(const std::string& image, bool succeed, int drive = 1) const {
    return "Mount " + Full(image) + " to drive " + std::to_string(drive) + (succeed ? " succeed\n" : " failed\n");
  }
  // The files xorriso finds in an image, one "'/path'" line each.
  std::string Listing(const std::string& image) {
    const RunResult result = RunProgram({"/usr/bin/xorriso", "-indev", Full(image), "-find", "/", "-type", "f"}, "");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string files;
    static const std::regex line(R"(^'/.*'$)");
    std::istringstream lines(result.out);
    for (std::string row; std::getline(lines, row);) {
      if (std::regex_match(row, line)) files += row + "\n";
    }
    return files;
  }

  std::string numbers_;
};

// Every storage type, read back whole, in pieces in random order and across chunk
// boundaries: the ISO byte for byte, and xorriso finds the same files in it.
TEST_F(IszTest, EveryChunkTypeReadsBackAsTheIso) {
  const std::string iso = MakeRealIso("disc.iso");
  WriteIsz("disc.iso", "disc.isz", {"--chunk-size", std::to_string(kChunkSize), "--types", "123"});
  ASSERT_EQ(Mount("disc.isz").out, MountLine("disc.isz", true)) << adapter_.Log();

  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  EXPECT_EQ(info.at("imageKind"), 6);
  EXPECT_EQ(info.at("mediaType"), 2);  // a DVD: 2048-byte sectors, though of a CD's size
  EXPECT_EQ(info.at("sectorSize"), 2048);
  EXPECT_EQ(info.at("sectorCount"), iso.size() / 2048);
  EXPECT_EQ(info.at("kindData").at("chunkSize"), kChunkSize);
  std::set<int> types;
  for (const nlohmann::json& chunk : info.at("kindData").at("chunkTable")) types.insert(chunk.at("type").get<int>());
  EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3}));

  const std::string back = Read({});
  EXPECT_TRUE(back == iso) << FirstDifference(back, iso);
  std::ofstream(Full("back.iso"), std::ios::binary) << back;
  EXPECT_EQ(Listing("back.iso"), Listing("disc.iso"));
  EXPECT_TRUE(Contains(Listing("back.iso"), "'/numbers.txt'"));
  const RunResult extract = RunProgram({"/usr/bin/xorriso", "-osirrox", "on", "-indev", Full("back.iso"), "-extract",
                                        "/numbers.txt", Full("numbers.txt")}, "");
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_TRUE(ReadWholeFile(Full("numbers.txt")) == numbers_);

  // Pieces: around the first boundaries (the zero chunk of the system area and the one
  // after it), the last sector, and random ones.
  const std::uint64_t sectors = iso.size() / 2048;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces = {{15, 2}, {0, 17}, {31, 34}, {sectors - 1, 1}};
  std::mt19937 random(13);
  for (int i = 0; i < 24; ++i) {
    const std::uint64_t lba = random() % sectors;
    pieces.push_back({lba, 1 + random() % std::min<std::uint64_t>(sectors - lba, 70)});
  }
  for (const auto& [lba, count] : pieces) {
    const std::string part = Read({"--lba", std::to_string(lba), "--count", std::to_string(count)});
    EXPECT_TRUE(part == iso.substr(lba * 2048, count * 2048)) << "lba " << lba << " count " << count;
  }
}

// An image of raw 2352-byte sectors is a CD: raw reads give its sectors as stored, user
// data reads their 2048 bytes.
TEST_F(IszTest, RawSectorsReadBackRaw) {
  const std::string raw = ReadWholeFile(FixturesDir() + "/raw/libcdio__isofs-m1.bin");
  ASSERT_EQ(raw.size() % 2352, 0u);
  std::ofstream(Full("isofs-m1.bin"), std::ios::binary) << raw;
  WriteIsz("isofs-m1.bin", "isofs-m1.isz", {"--sector-size", "2352", "--chunk-size", std::to_string(8 * 2352),
                                            "--types", "231"});
  ASSERT_EQ(Mount("isofs-m1.isz").out, MountLine("isofs-m1.isz", true)) << adapter_.Log();
  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  EXPECT_EQ(info.at("mediaType"), 1);
  EXPECT_EQ(info.at("sectorSize"), 2352);
  const std::string back = Read({"--raw"});
  EXPECT_TRUE(back == raw) << FirstDifference(back, raw);
  std::string userData;
  for (std::size_t at = 0; at < raw.size(); at += 2352) userData += raw.substr(at + 16, 2048);
  EXPECT_TRUE(Read({}) == userData);
  EXPECT_TRUE(Read({"--lba", "7", "--count", "3", "--raw"}) == raw.substr(7 * 2352, 3 * 2352));
}

// Variants the adapter cannot read are refused with the reason.
TEST_F(IszTest, RefusedVariantsSayWhy) {
  MakeRealIso("disc.iso");
  const struct {
    const char* option;
    const char* extra;
    const char* reason;
  } cases[] = {
      {"--encrypted", nullptr, "Encrypted"},
      {"--segmented", nullptr, "Unsupported multi-segement"},
      {"--pointer-width", "4", "Unsupported chunk unit size: 4, expected 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::vector<std::string> options = {c.option};
    if (c.extra != nullptr) options.push_back(c.extra);
    WriteIsz("disc.iso", "refused.isz", options);
    const RunResult result = Mount("refused.isz");
    EXPECT_EQ(result.out, MountLine("refused.isz", false));
    EXPECT_TRUE(Contains(result.err, "| Unable to mount image: " + Full("refused.isz") + "\n|\n| " + c.reason + "\n"))
        << result.err;
  }
  nlohmann::json info;
  EXPECT_FALSE(ReadDiscInfo(root_, 0, &info));
}

// A chunk damaged after the mount is a medium error for its sectors only; the adapter
// goes on serving the rest of that disc and the other drive.
TEST_F(IszTest, ADamagedChunkIsAReadErrorForItsSectors) {
  const std::string iso = MakeRealIso("disc.iso");
  WriteIsz("disc.iso", "disc.isz", {"--chunk-size", std::to_string(kChunkSize), "--types", "2"});
  ASSERT_EQ(Mount("disc.isz").out, MountLine("disc.isz", true));
  ASSERT_EQ(Mount("disc.iso", 2).out, MountLine("disc.iso", true, 2));
  nlohmann::json info;
  ASSERT_TRUE(ReadDiscInfo(root_, 0, &info));
  const nlohmann::json& chunks = info.at("kindData").at("chunkTable");
  // A zlib chunk in the middle of the disc, its stream changed in the middle.
  std::size_t damaged = chunks.size() / 2;
  while (chunks.at(damaged).at("type") != 2) ++damaged;
  {
    std::fstream file(Full("disc.isz"), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(chunks.at(damaged).at("fileOffset").get<std::int64_t>() + chunks.at(damaged).at("length").get<std::int64_t>() / 2);
    file.write("\x55\xAA\x55\xAA", 4);
  }
  const std::uint64_t first = damaged * (kChunkSize / 2048);
  for (const std::uint64_t lba : {first, first + 15}) {
    const RunResult result = RunRead({"--lba", std::to_string(lba), "--count", "1"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(Contains(result.err, "sense 03/11/00")) << result.err;
  }
  const RunResult whole = RunRead({});
  EXPECT_EQ(whole.exitCode, 2);
  EXPECT_TRUE(Contains(whole.err, "sense 03/11/00")) << whole.err;

  EXPECT_TRUE(Read({"--lba", std::to_string(first - 16), "--count", "16"}) == iso.substr((first - 16) * 2048, 16 * 2048));
  EXPECT_TRUE(Read({"--lba", std::to_string(first + 16), "--count", "40"}) == iso.substr((first + 16) * 2048, 40 * 2048));
  EXPECT_TRUE(Read({}, 1) == iso);
  EXPECT_TRUE(adapter_.running());
  EXPECT_EQ(RunNimbrovacmd(root_, {"-l"}).out, "1 D: " + Full("disc.isz") + "\n2 E: " + Full("disc.iso") + "\n");
}

}  // namespace
}  // namespace nimbrova::e2e
