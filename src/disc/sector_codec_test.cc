// The sector codec against sectors that other programs wrote (a raw mode-1 image of
// libcdio's tests, a video CD that vcdimager writes at test time) and against a plain
// bit-by-bit reading of ECMA-130 written here. The codec's tests run once per path
// (portable, SSSE3, AVX2); a path this processor lacks is skipped.
#include "disc/sector_codec.h"

#include "common/bytes.h"
#include "common/ecma130.h"
#include "common/msf.h"
#include "disc/sector_codec_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

std::string PathName(SectorCodecPath path) {
  switch (path) {
    case SectorCodecPath::kPortable:
      return "Portable";
    case SectorCodecPath::kSsse3:
      return "Ssse3";
    case SectorCodecPath::kAvx2:
      return "Avx2";
  }
  return "Unknown";
}

}  // namespace

// For GoogleTest's messages.
void PrintTo(SectorCodecPath path, std::ostream* out) { *out << PathName(path); }

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSector = ecma130::kRawSectorBytes;

// ---- ECMA-130 read plainly, one bit or one symbol at a time ----------------------------

// The EDC as a division: the bits of the data in the order they are recorded (bit 0 of
// each byte first), followed by 32 zero bits, divided by x^32+x^31+x^16+x^15+x^4+x^3+x+1;
// the remainder's x^31 coefficient is bit 0 of the stored value.
std::uint32_t BitwiseEdc(const std::uint8_t* data, std::size_t length) {
  std::uint64_t remainder = 0;
  auto shiftIn = [&remainder](unsigned bit) {
    remainder = remainder << 1 | bit;
    if ((remainder >> 32) != 0) remainder ^= 0x18001801Bu;
  };
  for (std::size_t i = 0; i < length; ++i) {
    for (int bit = 0; bit < 8; ++bit) shiftIn((data[i] >> bit) & 1);
  }
  for (int bit = 0; bit < 32; ++bit) shiftIn(0);
  std::uint32_t edc = 0;
  for (int e = 0; e < 32; ++e) edc |= static_cast<std::uint32_t>((remainder >> e) & 1) << (31 - e);
  return edc;
}

// GF(2^8) over x^8+x^4+x^3+x^2+1: the product of the polynomials, then reduced.
std::uint8_t GfTimes(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  for (int i = 0; i < 8; ++i) {
    if ((b >> i) & 1) product ^= unsigned{a} << i;
  }
  for (int i = 14; i >= 8; --i) {
    if ((product >> i) & 1) product ^= 0x11Du << (i - 8);
  }
  return static_cast<std::uint8_t>(product);
}

std::uint8_t GfPower(std::uint8_t a, int exponent) {
  std::uint8_t result = 1;
  for (int i = 0; i < exponent; ++i) result = GfTimes(result, a);
  return result;
}

// Completes one code word V_0..V_{n-1} (pointers to its symbols) so that
// sum V_i = 0 and sum alpha^(n-1-i) V_i = 0.
void CompleteCodeWord(const std::vector<std::uint8_t*>& v) {
  const int n = static_cast<int>(v.size());
  std::uint8_t s0 = 0;
  std::uint8_t s1 = 0;
  for (int i = 0; i < n - 2; ++i) {
    s0 ^= *v[i];
    s1 ^= GfTimes(GfPower(2, n - 1 - i), *v[i]);
  }
  // V_{n-2} + V_{n-1} = s0 and alpha V_{n-2} + V_{n-1} = s1.
  std::uint8_t inverse = 1;
  while (GfTimes(inverse, 3) != 1) ++inverse;
  *v[n - 2] = GfTimes(s0 ^ s1, inverse);
  *v[n - 1] = s0 ^ *v[n - 2];
}

// The P and Q parity of annex A over the 1170 words of bytes 12..2351, for each of the two
// bytes of a word: P vector c (0..42) takes words 43 r + c (r = 0..25); Q vector d
// (0..25) takes words (44 k + 43 d) mod 1118 (k = 0..42), then 1118 + d and 1144 + d.
void ReferenceParity(std::uint8_t* sector) {
  std::uint8_t* area = sector + 12;
  for (int plane = 0; plane < 2; ++plane) {
    auto word = [&](int n) { return area + 2 * n + plane; };
    for (int c = 0; c < 43; ++c) {
      std::vector<std::uint8_t*> v;
      for (int r = 0; r < 26; ++r) v.push_back(word(43 * r + c));
      CompleteCodeWord(v);
    }
    for (int d = 0; d < 26; ++d) {
      std::vector<std::uint8_t*> v;
      for (int k = 0; k < 43; ++k) v.push_back(word((44 * k + 43 * d) % 1118));
      v.push_back(word(1118 + d));
      v.push_back(word(1144 + d));
      CompleteCodeWord(v);
    }
  }
}

void ReferenceSyncAndHeader(std::uint8_t* sector, std::int32_t lba, std::uint8_t mode) {
  sector[0] = 0;
  for (int i = 1; i < 11; ++i) sector[i] = 0xFF;
  sector[11] = 0;
  const std::int32_t frames = lba + 150;
  const int fields[3] = {frames / 4500, frames / 75 % 60, frames % 75};
  for (int i = 0; i < 3; ++i) sector[12 + i] = static_cast<std::uint8_t>(fields[i] / 10 * 16 + fields[i] % 10);
  sector[15] = mode;
}

void ReferenceMode1(std::uint8_t* sector, std::int32_t lba) {
  ReferenceSyncAndHeader(sector, lba, 1);
  StoreLE32(sector + 2064, BitwiseEdc(sector, 2064));
  for (int i = 2068; i < 2076; ++i) sector[i] = 0;
  ReferenceParity(sector);
}

void ReferenceMode2Form1(std::uint8_t* sector, std::int32_t lba) {
  StoreLE32(sector + 2072, BitwiseEdc(sector + 16, 2056));
  for (int i = 12; i < 16; ++i) sector[i] = 0;
  ReferenceParity(sector);
  ReferenceSyncAndHeader(sector, lba, 2);
}

void ReferenceMode2Form2(std::uint8_t* sector, std::int32_t lba) {
  ReferenceSyncAndHeader(sector, lba, 2);
  StoreLE32(sector + 2348, BitwiseEdc(sector + 16, 2332));
}

// ---- Helpers ----------------------------------------------------------------------------

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int FromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// The LBA a raw sector's header names.
std::int32_t LbaOfHeader(const std::uint8_t* sector) {
  return MsfToLba(FromBcd(sector[12]), FromBcd(sector[13]), FromBcd(sector[14]));
}

// Where two sectors first differ, for a readable failure.
std::string FirstDifference(const std::uint8_t* a, const std::uint8_t* b) {
  for (std::size_t i = 0; i < kSector; ++i) {
    if (a[i] != b[i]) return "first difference at byte " + std::to_string(i);
  }
  return "equal";
}

Bytes RandomBytes(std::mt19937& random, std::size_t length) {
  Bytes bytes(length);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Runs a command line in `folder`, its output going to tools.log there; true when it
// exits with 0.
bool RunIn(const std::filesystem::path& folder, const std::string& command) {
  return std::system(("cd '" + folder.string() + "' && " + command + " >>tools.log 2>&1").c_str()) == 0;
}

// ---- The codec, once per path -----------------------------------------------------------

class SectorCodecTest : public ::testing::TestWithParam<SectorCodecPath> {
 protected:
  void SetUp() override {
    previous_ = ActiveSectorCodecPath();
    ASSERT_TRUE(UseSectorCodecPath(GetParam()));
  }
  void TearDown() override { UseSectorCodecPath(previous_); }

 private:
  SectorCodecPath previous_ = SectorCodecPath::kPortable;
};

// Every path this build has and this processor runs; a path an older processor lacks is
// not a test of this machine (the portable one always runs, and every path is held
// against it).
std::vector<SectorCodecPath> AvailablePaths() {
  std::vector<SectorCodecPath> paths;
  for (const SectorCodecPath path : {SectorCodecPath::kPortable, SectorCodecPath::kSsse3, SectorCodecPath::kAvx2}) {
    if (SectorCodecPathAvailable(path)) paths.push_back(path);
  }
  return paths;
}

INSTANTIATE_TEST_SUITE_P(Paths, SectorCodecTest, ::testing::ValuesIn(AvailablePaths()),
                         [](const ::testing::TestParamInfo<SectorCodecPath>& info) { return PathName(info.param); });

TEST_P(SectorCodecTest, Mode1SectorsOfARealImageAreRegeneratedFromTheirUserData) {
  const Bytes image = ReadFile(std::filesystem::path(NIMBROVA_TEST_DATA_DIR) / "raw/libcdio__isofs-m1.bin");
  ASSERT_EQ(image.size(), 302 * kSector);
  for (std::size_t at = 0; at < image.size(); at += kSector) {
    const std::uint8_t* original = image.data() + at;
    Bytes sector(kSector, 0);
    std::copy(original + 16, original + 16 + 2048, sector.begin() + 16);
    EncodeMode1Sector(sector.data(), LbaOfHeader(original));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), original))
        << "sector " << at / kSector << ": " << FirstDifference(sector.data(), original);
    EXPECT_TRUE(CheckMode1Sector(original)) << "sector " << at / kSector;
  }
}

// Random sectors at addresses from the lead-in to the end of a 99-minute disc, against
// the bit-by-bit reading: every byte of all three kinds of sector.
TEST_P(SectorCodecTest, RandomSectorsOfEachModeMatchThePlainReading) {
  std::mt19937 random(2352);
  struct Kind {
    const char* name;
    void (*encode)(std::uint8_t*, std::int32_t);
    void (*reference)(std::uint8_t*, std::int32_t);
  };
  const Kind kinds[] = {{"mode 1", EncodeMode1Sector, ReferenceMode1},
                        {"mode 2 form 1", EncodeMode2Form1Sector, ReferenceMode2Form1},
                        {"mode 2 form 2", EncodeMode2Form2Sector, ReferenceMode2Form2}};
  const std::int32_t lbas[] = {-150, 0, 16, 4349, 4350, 333000, 449849};
  for (const Kind& kind : kinds) {
    for (const std::int32_t lba : lbas) {
      // Random bytes, then the same with every byte 0xFF (each Horner step reduces).
      for (const bool ones : {false, true}) {
        Bytes expected = RandomBytes(random, kSector);
        if (ones) std::fill(expected.begin(), expected.end(), 0xFF);
        Bytes sector = expected;
        kind.reference(expected.data(), lba);
        kind.encode(sector.data(), lba);
        EXPECT_TRUE(sector == expected) << kind.name << " at " << lba << (ones ? ", all ones: " : ": ")
                                        << FirstDifference(sector.data(), expected.data());
      }
    }
  }
}

// A one-bit fault anywhere the EDC or the parity covers makes a sector fail its check; in
// mode 2 form 1 the sync field and the header are covered by neither.
TEST_P(SectorCodecTest, ChecksRejectOneFlippedBitWhereTheyCoverTheSector) {
  std::mt19937 random(130);
  Bytes mode1 = RandomBytes(random, kSector);
  EncodeMode1Sector(mode1.data(), 1234);
  Bytes form1 = RandomBytes(random, kSector);
  EncodeMode2Form1Sector(form1.data(), 1234);
  ASSERT_TRUE(CheckMode1Sector(mode1.data()));
  ASSERT_TRUE(CheckMode2Form1Sector(form1.data()));

  struct Case {
    const char* where;
    std::size_t byte;
    bool mode1Accepts;
    bool form1Accepts;
  };
  const Case cases[] = {
      {"sync", 5, false, true},           {"header", 13, false, true},     {"mode byte", 15, false, true},
      {"subheader", 18, false, false},    {"user data", 1000, false, false}, {"mode-1 EDC", 2065, false, false},
      {"mode-1 zero field", 2070, false, false}, {"form-1 EDC", 2073, false, false}, {"P parity", 2076, false, false},
      {"last P parity", 2247, false, false},     {"Q parity", 2250, false, false}, {"last Q parity", 2351, false, false},
  };
  for (const Case& c : cases) {
    for (const int bit : {0, 7}) {
      Bytes broken = mode1;
      broken[c.byte] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_EQ(CheckMode1Sector(broken.data()), c.mode1Accepts) << "mode 1, " << c.where << " bit " << bit;
      broken = form1;
      broken[c.byte] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_EQ(CheckMode2Form1Sector(broken.data()), c.form1Accepts) << "form 1, " << c.where << " bit " << bit;
    }
  }
}

// vcdimager writes mode-2 sectors of both forms with their EDC and parity: the ISO 9660
// tree and a data file in form 1, the MPEG stream in form 2. Each is regenerated from its
// subheader and data at the address its header names.
TEST_P(SectorCodecTest, Mode2SectorsOfAVideoCdAreRegenerated) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("nimbrova-codec-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(folder);
  std::mt19937 random(2324);
  const Bytes file = RandomBytes(random, 40000);
  std::ofstream(folder / "data.bin", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  const bool made = RunIn(folder,
                          "ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=352x240:rate=30000/1001 "
                          "-f lavfi -i sine=duration=1 -target ntsc-vcd clip.mpg") &&
                    RunIn(folder, "vcdimager -t vcd2 --add-file=data.bin,DATA.BIN -b vcd.bin -c vcd.cue clip.mpg");
  const Bytes log = ReadFile(folder / "tools.log");
  const Bytes image = ReadFile(folder / "vcd.bin");
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(made) << std::string(log.begin(), log.end());
  ASSERT_GT(image.size(), 0u);
  ASSERT_EQ(image.size() % kSector, 0u);

  int form1 = 0;
  int form2 = 0;
  for (std::size_t at = 0; at < image.size(); at += kSector) {
    const std::uint8_t* original = image.data() + at;
    ASSERT_EQ(original[15], 2) << "sector " << at / kSector;
    const bool isForm2 = (original[ecma130::kSubmodeByteOffset] & ecma130::kSubmodeForm2) != 0;
    Bytes sector(kSector, 0);
    const std::size_t end = isForm2 ? 2348 : 2072;
    std::copy(original + 16, original + end, sector.begin() + 16);
    (isForm2 ? EncodeMode2Form2Sector : EncodeMode2Form1Sector)(sector.data(), LbaOfHeader(original));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), original))
        << "sector " << at / kSector << (isForm2 ? " (form 2): " : " (form 1): ")
        << FirstDifference(sector.data(), original);
    if (!isForm2) {
      EXPECT_TRUE(CheckMode2Form1Sector(original)) << "sector " << at / kSector;
    }
    ++(isForm2 ? form2 : form1);
  }
  // The data file alone fills 20 form-1 sectors.
  EXPECT_GT(form1, 20);
  EXPECT_GT(form2, 0);
}

TEST_P(SectorCodecTest, EdcIsTheCrcOfItsDefinition) {
  std::mt19937 random(32);
  const Bytes data = RandomBytes(random, 5000);
  // Lengths around the 16-byte steps and the 64-byte folds, at unaligned starts.
  for (const std::size_t length : {0, 1, 3, 15, 16, 17, 63, 64, 65, 79, 127, 128, 2056, 2064, 2332, 4099}) {
    for (const std::size_t offset : {0, 1, 7}) {
      EXPECT_EQ(ComputeEdc(data.data() + offset, length), BitwiseEdc(data.data() + offset, length))
          << length << " bytes from " << offset;
    }
  }
}

// ---- The parts that have one implementation ---------------------------------------------

TEST(SectorCodec, HeaderIsTheSyncAndTheBcdTimeOfTheSector) {
  struct Case {
    std::int32_t lba;
    std::uint8_t minute, second, frame;
  };
  // The lead-in counts back from 100:00:00.
  const Case cases[] = {{-150, 0x00, 0x00, 0x00}, {0, 0x00, 0x02, 0x00},    {4349, 0x00, 0x59, 0x74},
                        {4350, 0x01, 0x00, 0x00}, {449849, 0x99, 0x59, 0x74}, {-151, 0x99, 0x59, 0x74}};
  for (const Case& c : cases) {
    std::uint8_t sector[16] = {};
    WriteSyncAndHeader(sector, c.lba, 2);
    const std::uint8_t expected[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, c.minute,
                                       c.second, c.frame, 2};
    EXPECT_TRUE(std::equal(sector, sector + 16, expected)) << c.lba;
  }
}

// The CRC of the Q frame as a division: the 80 bits most significant first, 16 zero bits,
// by x^16+x^12+x^5+1; the remainder inverted.
std::uint16_t BitwiseQCrc(const std::uint8_t* q) {
  std::uint32_t remainder = 0;
  for (int i = 0; i < 96; ++i) {
    const unsigned bit = i < 80 ? (q[i / 8] >> (7 - i % 8)) & 1 : 0;
    remainder = remainder << 1 | bit;
    if ((remainder >> 16) != 0) remainder ^= 0x11021u;
  }
  return static_cast<std::uint16_t>(~remainder);
}

TEST(SectorCodec, SubchannelQNamesThePositionAndCarriesItsCrc) {
  struct Case {
    std::uint8_t control, track, index;
    std::int32_t relative, lba;
    std::uint8_t expected[10];
  };
  const Case cases[] = {
      // The first sector of a data track.
      {4, 1, 1, 0, 0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
      // In the pregap of track 12 (audio with pre-emphasis), 149 sectors before its
      // INDEX 01: the time counts down, 00:01:74 to go.
      {1, 12, 0, -149, 20000, {0x11, 0x12, 0x00, 0x00, 0x01, 0x74, 0x00, 0x04, 0x28, 0x50}},
      // Minutes and seconds carry in both times.
      {0, 99, 1, 4500 * 3 + 75 * 59 + 74, 449849, {0x01, 0x99, 0x01, 0x03, 0x59, 0x74, 0x00, 0x99, 0x59, 0x74}},
  };
  for (const Case& c : cases) {
    std::uint8_t q[12];
    WriteSubchannelQ(q, c.control, c.track, c.index, c.relative, c.lba);
    EXPECT_TRUE(std::equal(q, q + 10, c.expected)) << "track " << int{c.track};
    EXPECT_EQ(LoadBE16(q + 10), BitwiseQCrc(q)) << "track " << int{c.track};
  }
}

TEST(SectorCodec, InterleavedSubchannelGivesPAndQBack) {
  std::mt19937 random(96);
  for (const bool p : {false, true}) {
    const Bytes q = RandomBytes(random, 12);
    std::uint8_t raw[96];
    InterleaveSubchannel(q.data(), p, raw);
    Bytes back(12, 0);
    for (int i = 0; i < 96; ++i) {
      EXPECT_EQ((raw[i] & 0x80) != 0, p) << i;
      EXPECT_EQ(raw[i] & 0x3F, 0) << i;
      back[i / 8] = static_cast<std::uint8_t>(back[i / 8] | ((raw[i] >> 6) & 1) << (7 - i % 8));
    }
    EXPECT_EQ(back, q);
  }
}

TEST(SectorCodec, ScramblerStartsWithItsKnownBytesAndUndoesItself) {
  Bytes zero(kSector, 0);
  ScrambleSector(zero.data());
  const Bytes first = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E, 0x80, 0x08};
  EXPECT_EQ(Bytes(zero.begin() + 12, zero.begin() + 22), first);
  EXPECT_EQ(Bytes(zero.begin(), zero.begin() + 12), Bytes(12, 0)) << "the sync field is not scrambled";

  std::mt19937 random(15);
  const Bytes original = RandomBytes(random, kSector);
  Bytes sector = original;
  ScrambleSector(sector.data());
  EXPECT_NE(sector, original);
  ScrambleSector(sector.data());
  EXPECT_EQ(sector, original);
}

}  // namespace
}  // namespace nimbrova
