/*
 * Builds FLAC streams bit by bit and checks the scanner against the byte offsets the builder
 * recorded. BitWriter packs bits most significant first. StreamHead writes "fLaC" and the
 * metadata, and PutFrame, PutSubframe and PutResidual write each frame down to its Rice codes,
 * with sample bits taken from Pattern. Stream joins a head and frames and records where each frame
 * starts. ScanBytes writes the bytes to a temporary file and runs ReadFlacMetadata, then
 * ScanFlacFrames. Describe turns entry lists into text, so a mismatch prints both lists whole.
 */
#include "cue/flac_scan.h"

#include "loader/test_files.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_files::TempFolder;

// Bits written most significant first, as a FLAC stream holds them.
class BitWriter {
 public:
  // Writes the low n bits of value, highest first, and adds a zero byte whenever the bit count
  // sits on a byte boundary. For example, Put(5, 3) on an empty writer gives the byte 0xA0 with 3
  // bits used, and an n of 0 writes nothing.
  void Put(std::uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // The unary code used for Rice quotients and for the wasted-bits count: that many 0 bits, then a
  // single 1, so Unary(2) writes 001.
  void Unary(std::uint64_t zeros) {
    for (std::uint64_t i = 0; i < zeros; ++i) Put(0, 1);
    Put(1, 1);
  }
  // Pads with zero bits to the next byte. After 13 bits it writes 3; after 16 it writes none,
  // because the outer % 8 turns 8 into 0.
  void Align() { Put(0, (8 - used_ % 8) % 8); }
  void Append(const Bytes& bytes) {
    for (std::uint8_t byte : bytes) Put(byte, 8);
  }
  // A frame or sample number in the header's variable-length code.
  void Coded(std::uint64_t value) {
    // Numbers below 0x80 take a single byte that holds the value itself.
    if (value < 0x80) return Put(value, 8);
    // n is the byte count. n bytes carry 5n + 1 bits (7 - n in the first byte, 6 in each of the
    // other n - 1), so n grows until the value fits: 1000 needs 10 bits and takes n = 2, while
    // 0xFFFFFFFF needs 32 and takes n = 7.
    unsigned n = 2;
    while (value >> (5 * n + 1) != 0) ++n;
    // The first byte holds n one bits, a zero, then the value's top bits; for 1000 with n = 2 that
    // is 0xC0 | (1000 >> 6) = 0xCF.
    Put(((0xFF00u >> n) & 0xFF) | (value >> (6 * (n - 1))), 8);
    // Each remaining byte carries 6 bits behind the prefix 10, highest group first; for 1000 the
    // one left is 0x80 | 40 = 0xA8.
    for (unsigned i = n - 1; i-- > 0;) Put(0x80 | ((value >> (6 * i)) & 0x3F), 8);
  }
  const Bytes& bytes() const { return bytes_; }
  std::uint64_t bitCount() const { return used_; }

 private:
  Bytes bytes_;
  std::uint64_t used_ = 0;
};

// STREAMINFO's maximum block size in StreamHead. A fixed-size frame's expected first sample is its
// number times this value, whatever the frame's own block size.
constexpr std::uint32_t kMaxBlock = 4608;
// STREAMINFO's total sample count, which the scan's closing entry must carry.
constexpr std::uint64_t kTotalSamples = 123456;

// "fLaC", a PADDING block, then STREAMINFO with the last-block flag: 16-bit stereo at 44.1 kHz.
Bytes StreamHead(std::uint32_t maxBlockSize = kMaxBlock, unsigned bitsPerSample = 16) {
  // The head's byte layout is "fLaC" at 0 to 3, the PADDING header at 4 to 7 (24-bit length at 5
  // to 7), 5 padding bytes at 8 to 12, and the STREAMINFO header at 13 followed by its 34 bytes:
  // 51 bytes in all. Tests that edit the head rely on these offsets.
  BitWriter w;
  w.Append({'f', 'L', 'a', 'C'});
  // Block type 1 with the last-block flag clear, then its length and 5 zero bytes.
  w.Put(1, 8);  // PADDING, not last
  w.Put(5, 24);
  w.Put(0, 40);
  // 0x80 sets the last-block flag on type 0.
  w.Put(0x80, 8);  // STREAMINFO, last
  // 34 bytes = (16 + 16 + 24 + 24 + 20 + 3 + 5 + 36 + 128) bits / 8, the fields written below.
  w.Put(34, 24);
  w.Put(16, 16);
  w.Put(maxBlockSize, 16);
  // Minimum frame size 14, then maximum 9000, which the metadata test reads back.
  w.Put(14, 24);
  w.Put(9000, 24);
  w.Put(44100, 20);
  // Channels minus one (1, so two channels), then bits per sample minus one.
  w.Put(1, 3);
  w.Put(bitsPerSample - 1, 5);
  w.Put(kTotalSamples, 36);
  // MD5 bytes 0xA0 to 0xAF, so the metadata test can check that the first and last were copied.
  for (unsigned i = 0; i < 16; ++i) w.Put(0xA0 + i, 8);
  return w.bytes();
}

// Bits of sample data; the scanner never looks at them, so they only need to vary.
std::uint64_t Pattern(std::uint64_t i, unsigned n) {
  const std::uint64_t mixed = (i + 1) * 0x9E3779B97F4A7C15ull;
  // n == 0 is handled apart because ~0ull >> 64 would shift by the full width, which C++ leaves
  // undefined. Otherwise the mask keeps n bits of the product, starting above its lowest 7.
  return n == 0 ? 0 : (mixed >> 7) & (~0ull >> (64 - n));
}

// Settings for PutResidual.
struct Residual {
  unsigned method = 0;          // 0: 4-bit parameters, 1: 5-bit
  unsigned partitionOrder = 0;
  // Partition i takes parameters[i % size], so {0, 20, 31, 14} over 8 partitions repeats twice.
  std::vector<unsigned> parameters = {5};  // one a partition, repeated as needed
  unsigned rawBits = 7;         // for an escaped partition
  bool mixedQuotients = false;  // see MixedQuotient
};

// type is the 6-bit subframe type: 0 CONSTANT, 1 VERBATIM, 8 + order FIXED, 31 + order LPC.
struct Subframe {
  unsigned type = 1;  // VERBATIM
  unsigned wasted = 0;
  unsigned precisionCode = 11;  // LPC: precision - 1
  unsigned shift = 3;           // LPC: 5 bits, two's complement
  Residual residual;
  unsigned marker = 0;          // the zero bit that opens a subframe
};

// The defaults make a valid fixed-size frame of 64 samples (code 6, an 8-bit size field) with two
// VERBATIM subframes of 16 bits. The 15-bit sync 0x7FFC followed by the variable bit gives 0xFFF8
// or 0xFFF9.
struct Frame {
  unsigned sync = 0x7FFC;
  bool variable = false;
  unsigned blockSizeCode = 6;
  std::uint32_t blockSize = 64;  // for codes 6 and 7
  unsigned sampleRateCode = 9;
  unsigned assignment = 1;
  unsigned sampleSizeCode = 4;
  unsigned reserved = 0;
  std::uint64_t number = 0;
  // PutFrame writes one subframe per element, whatever the channel assignment says, so the cases
  // keep the two in step themselves: assignment 4 has five subframes, assignment 0 has one.
  std::vector<Subframe> subframes = {Subframe{}, Subframe{}};
  // Also passed to StreamHead as bitsPerSample in RefusesFramesThatBreakTheRules.
  unsigned streamBits = 16;  // STREAMINFO's, for sample size code 0
};

std::uint32_t BlockSizeOf(const Frame& f) {
  static constexpr std::uint32_t kSizes[16] = {0, 192, 576, 1152, 2304, 4608, 0, 0,
                                               256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  // Codes 6 and 7 take the explicit blockSize; every other code looks up the table, where code 0
  // gives 0.
  return f.blockSizeCode == 6 || f.blockSizeCode == 7 ? f.blockSize : kSizes[f.blockSizeCode];
}

// Quotients in no fixed pattern: mostly 0 to 3, one in 64 from 20 to 83, one in 1024 past
// 100, as Rice codes come in real files around a loud onset.
std::uint64_t MixedQuotient(std::uint64_t sample) {
  const std::uint64_t mixed = Pattern(sample + 0x5A5A, 20);
  // Checked before the % 64 test; since 1 is not a multiple of 64, the two ranges (100 to 399 and
  // 20 to 83) never claim the same sample.
  if (mixed % 1024 == 1) return 100 + mixed % 300;
  if (mixed % 64 == 0) return 20 + (mixed >> 6) % 64;
  return (mixed >> 6) % 4;
}

// A residual of Rice codes whose quotients run from 0 to past what one word holds, or of
// raw samples where the parameter is the escape code.
void PutResidual(BitWriter& w, const Residual& r, std::uint32_t blockSize, std::uint32_t order) {
  w.Put(r.method, 2);
  w.Put(r.partitionOrder, 4);
  // The escape is the all-ones parameter of its width.
  const unsigned escape = r.method == 0 ? 15 : 31;
  const std::uint32_t partitions = 1u << r.partitionOrder;
  // Counts across partitions, so each code's bits and quotient depend on its place in the whole
  // residual.
  std::uint64_t sample = 0;
  for (std::uint32_t i = 0; i < partitions; ++i) {
    const unsigned parameter = r.parameters[i % r.parameters.size()];
    w.Put(parameter, r.method == 0 ? 4 : 5);
    // When the block is not a multiple of the partition count, the partitions hold fewer samples
    // than the block: block 60 at order 3 gives 8 partitions of 7, which is 56 samples.
    const std::uint32_t size = blockSize >> r.partitionOrder;
    // The first partition lacks the predictor's warm-up samples, which the subframe holds. min
    // stops count from wrapping below zero when order exceeds size, so LPC 9 over partitions of 8
    // writes an empty first partition.
    const std::uint32_t skipped = i == 0 ? std::min(order, size) : 0;
    const std::uint32_t count = size - skipped;
    // An escaped partition gives its 5-bit raw width, then each sample in that many bits; a width
    // of 0 writes no sample bits.
    if (parameter == escape) w.Put(r.rawBits, 5);
    for (std::uint32_t k = 0; k < count; ++k, ++sample) {
      if (parameter == escape) {
        w.Put(Pattern(sample, r.rawBits), r.rawBits);
        continue;
      }
      // By default a sample gets sample % 4, except when sample % 37 == 5, which gets 70 to 159
      // zero bits: more than a 64-bit word holds.
      const std::uint64_t quotient =
          r.mixedQuotients ? MixedQuotient(sample) : sample % 37 == 5 ? 70 + sample % 90 : sample % 4;
      w.Unary(quotient);
      w.Put(Pattern(sample, parameter), parameter);
    }
  }
}

void PutSubframe(BitWriter& w, const Subframe& s, std::uint32_t blockSize, unsigned sampleBits) {
  w.Put(s.marker, 1);
  w.Put(s.type, 6);
  w.Put(s.wasted != 0, 1);
  // k wasted bits are written as k - 1 zeros and a one.
  if (s.wasted != 0) w.Unary(s.wasted - 1);
  // 16 wasted bits of 16 leave 0 bits per sample, so that CONSTANT subframe's sample takes no
  // space.
  const unsigned bits = sampleBits - s.wasted;
  std::uint32_t order = 0;
  if (s.type == 0) {
    w.Put(Pattern(0, bits), bits);
    return;
  }
  if (s.type == 1) {
    for (std::uint32_t i = 0; i < blockSize; ++i) w.Put(Pattern(i, bits), bits);
    return;
  }
  if (s.type < 8) return;  // a reserved type: nothing the scanner may read follows
  // LPC types 32 to 63 give orders 1 to 32. Types 8 to 31 give type - 8, so type 13 also gets
  // warm-up samples and a residual.
  order = s.type >= 32 ? s.type - 31 : s.type - 8;
  for (std::uint32_t i = 0; i < order; ++i) w.Put(Pattern(i, bits), bits);
  if (s.type >= 32) {
    // 4-bit precision code and 5-bit shift, then one coefficient of precisionCode + 1 bits per
    // order.
    w.Put(s.precisionCode, 4);
    w.Put(s.shift, 5);
    for (std::uint32_t i = 0; i < order; ++i) w.Put(Pattern(i, s.precisionCode + 1), s.precisionCode + 1);
  }
  PutResidual(w, s.residual, blockSize, order);
}

void PutFrame(BitWriter& w, const Frame& f) {
  w.Put(f.sync, 15);
  w.Put(f.variable, 1);
  w.Put(f.blockSizeCode, 4);
  w.Put(f.sampleRateCode, 4);
  w.Put(f.assignment, 4);
  w.Put(f.sampleSizeCode, 3);
  w.Put(f.reserved, 1);
  // The frame or sample number in the variable-length code.
  w.Coded(f.number);
  // Block size minus one: 8 bits for code 6 (up to 256), 16 bits for code 7.
  if (f.blockSizeCode == 6) w.Put(f.blockSize - 1, 8);
  if (f.blockSizeCode == 7) w.Put(f.blockSize - 1, 16);
  // Codes 12 to 14 carry the rate in 8 or 16 extra bits; only their width matters to the scan.
  if (f.sampleRateCode == 12) w.Put(44, 8);
  if (f.sampleRateCode == 13 || f.sampleRateCode == 14) w.Put(4410, 16);
  w.Put(0x5C, 8);  // CRC-8, not checked
  // Bits per sample by code. Code 0 takes STREAMINFO's value, and codes 3 and 7 give 0.
  const unsigned kBits[8] = {f.streamBits, 8, 12, 0, 16, 20, 24, 0};
  for (std::size_t channel = 0; channel < f.subframes.size(); ++channel) {
    // The side channel carries one bit more: channel 1 for assignments 8 and 10, channel 0 for 9.
    const bool side = (f.assignment == 9 && channel == 0) || ((f.assignment == 8 || f.assignment == 10) && channel == 1);
    PutSubframe(w, f.subframes[channel], BlockSizeOf(f), kBits[f.sampleSizeCode] + side);
  }
  // Aligning before the 16-bit CRC leaves every frame a whole number of bytes, which keeps
  // Stream's offsets exact.
  w.Align();
  w.Put(0xBEEF, 16);  // CRC-16, not checked
}

struct Scan {
  bool metadata = false;
  // Stays -1 when the metadata walk fails and the frame scan never runs.
  int result = -1;
  std::vector<SeekPoint> entries;
};

Scan ScanBytes(const Bytes& bytes, FlacRiceMethod method = FlacRiceMethod::kFastest,
               std::uint32_t maxBlockSize = kMaxBlock) {
  TempFolder folder;
  const std::u16string path = folder.Make("a.flac", bytes.size(), {{0, bytes}});
  const os::Handle file = os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  EXPECT_NE(file, os::kInvalidHandle);
  Scan scan;
  {
    // The reader lives in its own scope so that it is gone before the handle it reads from is
    // closed.
    FlacBitReader reader(file, method);
    FlacStreamInfo info;
    scan.metadata = ReadFlacMetadata(reader, &info);
    // The parsed maximum block size must match the one the head was built with.
    EXPECT_EQ(info.maxBlockSize, maxBlockSize);
    if (scan.metadata) scan.result = ScanFlacFrames(reader, info, bytes.size(), nullptr, &scan.entries);
  }
  os::CloseHandle(file);
  return scan;
}

// A stream of the given frames; the frame offsets are returned in offsets.
Bytes Stream(const std::vector<Frame>& frames, std::vector<std::uint32_t>* offsets = nullptr,
             const Bytes& head = StreamHead()) {
  BitWriter w;
  w.Append(head);
  for (const Frame& f : frames) {
    // Bytes, exactly, since the head is whole bytes and each frame ends aligned.
    if (offsets != nullptr) offsets->push_back(static_cast<std::uint32_t>(w.bitCount() / 8));
    PutFrame(w, f);
  }
  return w.bytes();
}

std::string Describe(const std::vector<SeekPoint>& entries) {
  std::string text;
  // Comparing text prints both lists in full on failure and needs no comparison operator on
  // SeekPoint.
  for (const SeekPoint& e : entries) text += std::to_string(e.firstSample) + "@" + std::to_string(e.byteOffset) + " ";
  return text;
}

// --- the bit reader ---------------------------------------------------------------------

TEST(FlacBitReader, EndFlagComesWhenTheLastByteIsUsedUpAndLaterBitsReadAsZero) {
  TempFolder folder;
  constexpr std::uint64_t kBuffer = FlacBitReader::kBufferBytes;
  // Sizes on both sides of the 256 KiB buffer edge, including an empty file and exactly one and
  // two buffers.
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100}, kBuffer - 1, kBuffer,
                                   kBuffer + 3, 2 * kBuffer}) {
    Bytes content(size);
    for (std::uint64_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::u16string path = folder.Make("r.bin", size, {{0, content}});
    const os::Handle file = os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    ASSERT_NE(file, os::kInvalidHandle);
    {
      FlacBitReader reader(file);
      bool same = true;
      for (std::uint64_t i = 0; i < size; ++i) {
        // end() must stay false until the last byte has been read.
        if (reader.end() || reader.Read(8) != content[i]) same = false;
      }
      EXPECT_TRUE(same) << size;
      EXPECT_TRUE(reader.end()) << size;
      EXPECT_EQ(reader.bitPosition(), size * 8);
      EXPECT_EQ(reader.Read(32), 0u);
      EXPECT_EQ(reader.Read36(), 0u);
      reader.Skip(1000);
      // Bits read or skipped past the end still advance the position: 32 + 36 + 1000 more.
      EXPECT_EQ(reader.bitPosition(), size * 8 + 32 + 36 + 1000) << size;
      EXPECT_TRUE(reader.end());
    }
    os::CloseHandle(file);
  }
}

TEST(FlacBitReader, ReadsAcrossBuffersAndPastTheEndGiveRealBitsThenZeros) {
  TempFolder folder;
  constexpr std::uint32_t kBuffer = FlacBitReader::kBufferBytes;
  Bytes content(kBuffer + 6);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const std::u16string path = folder.Make("r.bin", content.size(), {{0, content}});
  const os::Handle file = os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  ASSERT_NE(file, os::kInvalidHandle);
  {
    FlacBitReader reader(file);
    reader.Skip(4);
    EXPECT_EQ(reader.Read(4), content[0] & 0xFu);
    // The position becomes 8 + (kBuffer - 3) * 8 = (kBuffer - 2) * 8 bits.
    reader.Skip((kBuffer - 3) * 8ull);  // to two bytes before the second buffer
    EXPECT_EQ(reader.bitPosition(), (kBuffer - 2) * 8ull);
    // Takes the last two bytes of the first buffer and the first two of the second.
    const std::uint32_t across = reader.Read(32);
    EXPECT_EQ(across, (std::uint32_t{content[kBuffer - 2]} << 24) | (content[kBuffer - 1] << 16) |
                          (content[kBuffer] << 8) | content[kBuffer + 1]);
    EXPECT_EQ(reader.Read(4), content[kBuffer + 2] >> 4u);
    EXPECT_FALSE(reader.end());
    // 28 bits remain: the 36-bit read gets them and 8 zero bits.
    const std::uint64_t tail = reader.Read36();
    EXPECT_EQ(tail >> 8, ((std::uint64_t{content[kBuffer + 2]} & 0xF) << 24) | (content[kBuffer + 3] << 16) |
                             (content[kBuffer + 4] << 8) | content[kBuffer + 5]);
    EXPECT_EQ(tail & 0xFF, 0u);
    EXPECT_TRUE(reader.end());
    EXPECT_EQ(reader.bitPosition(), content.size() * 8 + 8);
  }
  os::CloseHandle(file);
}

TEST(FlacBitReader, AFailedReadEndsTheStreamAtOnce) {
  // The handle cannot be read, so end() is true before any read, and zero bits are still counted.
  FlacBitReader reader(os::kInvalidHandle);
  EXPECT_TRUE(reader.end());
  EXPECT_EQ(reader.Read(16), 0u);
  EXPECT_EQ(reader.bitPosition(), 16u);
}

// --- the metadata walk ------------------------------------------------------------------

TEST(ReadFlacMetadata, ParsesStreamInfoAndSkipsTheOtherBlocks) {
  BitWriter w;
  w.Append({'f', 'L', 'a', 'C'});
  // Three blocks of 300000 bytes, 900000 in all, so skipping them crosses several buffers, and
  // STREAMINFO comes after other blocks.
  for (const unsigned type : {3u, 4u, 6u}) {  // SEEKTABLE, VORBIS_COMMENT, PICTURE before STREAMINFO
    w.Put(type, 8);
    w.Put(300000, 24);
    for (unsigned i = 0; i < 300000; ++i) w.Put(0xFF, 8);
  }
  const Bytes head = StreamHead();
  // Starting at byte 13 drops "fLaC" and the PADDING block, keeping STREAMINFO with its last-block
  // flag.
  w.Append(Bytes(head.begin() + 4 + 4 + 5, head.end()));
  const Bytes bytes = w.bytes();
  TempFolder folder;
  const std::u16string path = folder.Make("m.flac", bytes.size(), {{0, bytes}});
  const os::Handle file = os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  {
    FlacBitReader reader(file);
    FlacStreamInfo info;
    ASSERT_TRUE(ReadFlacMetadata(reader, &info));
    EXPECT_EQ(info.minBlockSize, 16u);
    EXPECT_EQ(info.maxBlockSize, kMaxBlock);
    EXPECT_EQ(info.maxFrameSize, 9000u);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.bitsPerSample, 16u);
    EXPECT_EQ(info.totalSamples, kTotalSamples);
    EXPECT_EQ(info.md5[0], 0xA0);
    EXPECT_EQ(info.md5[15], 0xAF);
    // The reader stands just past STREAMINFO, which here is the end of the file.
    EXPECT_EQ(reader.bitPosition(), bytes.size() * 8);
  }
  os::CloseHandle(file);
}

TEST(ReadFlacMetadata, RefusesWhatIsNotACompleteHead) {
  const Bytes good = StreamHead();
  Bytes notFlac = good;
  notFlac[3] = 'c';
  // 0x81 is PADDING with the last-block flag, length 2, followed by its two bytes.
  Bytes noStreamInfo = {'f', 'L', 'a', 'C', 0x81, 0, 0, 2, 0, 0};  // only PADDING
  Bytes noLastBlock = good;
  // Byte 13 is STREAMINFO's block header.
  noLastBlock[4 + 4 + 5] = 0x00;  // STREAMINFO without the last-block flag, then the end
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"not fLaC", notFlac},
      {"no STREAMINFO", noStreamInfo},
      {"ends before the last block", noLastBlock},
      {"ends inside STREAMINFO", Bytes(good.begin(), good.end() - 1)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::u16string path = folder.Make("m.flac", c.bytes.size(), {{0, c.bytes}});
    const os::Handle file = os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    {
      FlacBitReader reader(file);
      FlacStreamInfo info;
      EXPECT_FALSE(ReadFlacMetadata(reader, &info)) << c.name;
    }
    os::CloseHandle(file);
  }
}

// --- frames -----------------------------------------------------------------------------

Subframe Fixed(unsigned order, Residual residual = {}) { return {.type = 8 + order, .residual = residual}; }
// Fixed gives type 8 + order; Lpc gives 31 + order, so orders 1 to 32 map to types 32 to 63.
Subframe Lpc(unsigned order, Residual residual = {}) { return {.type = 31 + order, .residual = residual}; }

// The scans that hang on how the Rice codes are stepped over run with every method the
// processor has.
std::vector<FlacRiceMethod> MethodsHere() {
  std::vector<FlacRiceMethod> methods;
  // kFastest is not listed. Each method stays only if the processor runs it, so a machine without
  // AVX2 runs the portable cases alone.
  for (const FlacRiceMethod method : {FlacRiceMethod::kPortable, FlacRiceMethod::kAvx2}) {
    if (FlacRiceMethodRuns(method)) methods.push_back(method);
  }
  return methods;
}

class ScanFlacFramesWith : public ::testing::TestWithParam<FlacRiceMethod> {};

INSTANTIATE_TEST_SUITE_P(Methods, ScanFlacFramesWith, ::testing::ValuesIn(MethodsHere()),
                         [](const ::testing::TestParamInfo<FlacRiceMethod>& info) {
                           return info.param == FlacRiceMethod::kAvx2 ? "Avx2" : "Portable";
                         });

// Each stream holds the frame twice, the second with the next number, then the scan's
// entries must name both offsets: a subframe stepped over by one bit too many or too few
// leaves the second frame's sync code out of place.
TEST_P(ScanFlacFramesWith, StepsOverEverySubframeKind) {
  const Subframe verbatim{};
  // With partition order 0 there is one partition, and parameter 15 is the 4-bit escape, so its
  // samples are raw, 9 bits each.
  const Residual escaped{.parameters = {15, 3}, .rawBits = 9};
  // Eight partitions of 8 samples; parameter 31 is the 5-bit escape with width 0, so those
  // partitions hold no sample bits.
  const Residual fiveBit{.method = 1, .partitionOrder = 3, .parameters = {0, 20, 31, 14}, .rawBits = 0};
  const Residual manyPartitions{.partitionOrder = 2, .parameters = {0, 1, 7, 14}};
  const struct {
    const char* name;
    Frame frame;
  } cases[] = {
      {"CONSTANT", {.subframes = {{.type = 0}, {.type = 0}}}},
      {"VERBATIM", {}},
      {"FIXED 0 to 4", {.assignment = 4, .subframes = {Fixed(0), Fixed(1), Fixed(2), Fixed(3), Fixed(4)}}},
      {"LPC 1 and 12", {.subframes = {Lpc(1), Lpc(12, manyPartitions)}}},
      {"LPC 32, 15-bit precision", {.subframes = {{.type = 63, .precisionCode = 14, .shift = 15}, Lpc(2)}}},
      {"escaped partitions", {.subframes = {Fixed(2, escaped), Lpc(8, escaped)}}},
      {"5-bit parameters", {.subframes = {Fixed(1, fiveBit), Lpc(3, fiveBit)}}},
      {"wasted bits", {.subframes = {{.type = 1, .wasted = 3}, {.type = 0, .wasted = 16}}}},
      {"left/side: channel 1 has 17 bits", {.assignment = 8}},
      {"right/side: channel 0 has 17 bits", {.assignment = 9}},
      {"mid/side: channel 1 has 17 bits", {.assignment = 10}},
      {"mid/side 24-bit", {.assignment = 10, .sampleSizeCode = 6}},
      {"8-bit mono", {.assignment = 0, .sampleSizeCode = 1, .subframes = {Fixed(2)}}},
      {"12-bit", {.sampleSizeCode = 2}},
      {"20-bit", {.sampleSizeCode = 5}},
      {"block size 192, sample rate in 8 bits", {.blockSizeCode = 1, .sampleRateCode = 12}},
      {"block size 4608 in 16 bits, sample rate in 16", {.blockSizeCode = 7, .blockSize = 4608, .sampleRateCode = 13, .subframes = {Fixed(2), Lpc(5)}}},
      {"block size 256, partition order 8", {.blockSizeCode = 8, .subframes = {Fixed(1, {.partitionOrder = 8, .parameters = {2, 9}}), Fixed(0)}}},
      {"predictor order equal to the first partition", {.blockSizeCode = 6, .blockSize = 64, .subframes = {Lpc(32, {.partitionOrder = 1}), Lpc(4)}}},
  };
  // Two cases leave the first partition with no codes. In LPC 32 with partitions of 32, the order
  // equals the partition size. At block 256 and order 8, FIXED 1 has partitions of one sample.
  for (const auto& c : cases) {
    Frame second = c.frame;
    // Number 1 makes the expected first sample 1 × kMaxBlock.
    second.number = 1;
    std::vector<std::uint32_t> offsets;
    const Bytes bytes = Stream({c.frame, second}, &offsets);
    const Scan scan = ScanBytes(bytes, GetParam());
    ASSERT_TRUE(scan.metadata) << c.name;
    EXPECT_EQ(scan.result, 0) << c.name;
    const std::vector<SeekPoint> expected = {{0, offsets[0]}, {kMaxBlock, offsets[1]},
                                             {static_cast<std::uint32_t>(kTotalSamples), static_cast<std::uint32_t>(bytes.size())}};
    EXPECT_EQ(Describe(scan.entries), Describe(expected)) << c.name;
  }
}

// Partitions of every Rice parameter, 64 to 4096 codes long, in a stream of several
// buffers, so that the reader's buffers end inside partitions at many bit positions. Their
// quotients are mostly small, with some longer than one load of the stream holds.
TEST_P(ScanFlacFramesWith, StepsOverRiceCodesOfEveryParameterAcrossBuffers) {
  std::vector<Frame> frames;
  for (unsigned i = 0; i < 62; ++i) {
    // Runs 0 to 30 and back down (i = 31 gives 30, i = 61 gives 0). 31 is left out because it is
    // the 5-bit escape.
    const unsigned parameter = i < 31 ? i : 61 - i;
    // Orders 0, 2, 4 and 6 split the 4096-sample block of code 12 into partitions of 4096, 1024,
    // 256 and 64 codes.
    const Residual residual{.method = 1, .partitionOrder = i % 4 * 2, .parameters = {parameter}, .mixedQuotients = true};
    frames.push_back({.blockSizeCode = 12, .number = i, .subframes = {Fixed(2, residual), Lpc(3, residual)}});
  }
  std::vector<std::uint32_t> offsets;
  const Bytes bytes = Stream(frames, &offsets);
  // The scan must cross more than three buffers.
  ASSERT_GT(bytes.size(), 3u * FlacBitReader::kBufferBytes);
  const Scan scan = ScanBytes(bytes, GetParam());
  EXPECT_EQ(scan.result, 0);
  std::vector<SeekPoint> expected;
  for (std::uint32_t i = 0; i < offsets.size(); ++i) expected.push_back({i * kMaxBlock, offsets[i]});
  expected.push_back({static_cast<std::uint32_t>(kTotalSamples), static_cast<std::uint32_t>(bytes.size())});
  EXPECT_EQ(Describe(scan.entries), Describe(expected));
}

// Three frames moved on by PADDING so that the reader's first buffer ends at each of 48
// bytes in a row, in a partition of codes of 31 bits and more and in one of codes of 1 to 4
// bits: a code's stop bit just before the end and its low bits after it, codes resumed
// while the word still holds bits of the buffer before.
TEST_P(ScanFlacFramesWith, FirstBufferEndsAtEveryByteOfAPartition) {
  std::vector<Frame> frames;
  for (const unsigned parameter : {30u, 16u, 0u}) {
    const Residual residual{.method = 1, .parameters = {parameter}, .mixedQuotients = true};
    // Block size code 2 gives 576 samples; each frame has two FIXED 1 subframes with the same
    // residual.
    frames.push_back({.blockSizeCode = 2, .number = frames.size(), .subframes = {Fixed(1, residual), Fixed(1, residual)}});
  }
  std::vector<std::uint32_t> offsets;
  const Bytes stream = Stream(frames, &offsets);
  for (const std::uint32_t end : {offsets[0] + 2000, offsets[2] + 60}) {
    for (std::uint32_t shift = 0; shift < 48; ++shift) {
      // The PADDING block, the first after "fLaC", grows from its 5 bytes.
      const std::uint32_t extra = FlacBitReader::kBufferBytes - end + shift;
      Bytes bytes = stream;
      // Inserted after PADDING's 5 bytes, before the STREAMINFO header at 13.
      bytes.insert(bytes.begin() + 13, extra, 0);
      // The 24-bit PADDING length at bytes 5 to 7 is rewritten so that the walk skips the inserted
      // zeros.
      bytes[5] = static_cast<std::uint8_t>((5 + extra) >> 16);
      bytes[6] = static_cast<std::uint8_t>((5 + extra) >> 8);
      bytes[7] = static_cast<std::uint8_t>(5 + extra);
      const Scan scan = ScanBytes(bytes, GetParam());
      EXPECT_EQ(scan.result, 0) << end << "+" << shift;
      std::vector<SeekPoint> expected;
      for (std::uint32_t i = 0; i < offsets.size(); ++i) expected.push_back({i * kMaxBlock, offsets[i] + extra});
      expected.push_back({static_cast<std::uint32_t>(kTotalSamples), static_cast<std::uint32_t>(bytes.size())});
      EXPECT_EQ(Describe(scan.entries), Describe(expected)) << end << "+" << shift;
    }
  }
}

TEST(ScanFlacFrames, FirstSampleComesFromTheCodedNumber) {
  const struct {
    bool variable;
    std::uint64_t number;
    std::uint32_t firstSample;
  } cases[] = {
      {false, 0x7F, 0x7F * kMaxBlock},
      {false, 1000, 1000 * kMaxBlock},       // two bytes
      {false, 2000000, 2000000u * kMaxBlock},  // four bytes, cut to 32 bits
      {true, 70000, 70000},                   // three bytes
      {true, 0xFFFFFFFFull, 0xFFFFFFFFu},     // seven bytes
  };
  for (const auto& c : cases) {
    // Expected values use 32-bit arithmetic, so 2000000u * kMaxBlock wraps modulo 2^32, matching
    // the scanner's cut. With one frame there are two entries: the frame and the closing one.
    const Scan scan = ScanBytes(Stream({Frame{.variable = c.variable, .number = c.number}}));
    ASSERT_EQ(scan.entries.size(), 2u) << c.number;
    EXPECT_EQ(scan.entries[0].firstSample, c.firstSample) << c.number;
  }
}

TEST(ScanFlacFrames, RefusesFramesThatBreakTheRules) {
  const struct {
    const char* name;
    Frame frame;
  } cases[] = {
      {"bad sync", {.sync = 0x7FFE}},
      {"reserved header bit", {.reserved = 1}},
      {"channel assignment 11", {.assignment = 11}},
      {"sample size code 3", {.sampleSizeCode = 3}},
      {"sample size code 7", {.sampleSizeCode = 7}},
      {"block size code 0", {.blockSizeCode = 0}},
      {"block size above the maximum", {.blockSizeCode = 7, .blockSize = kMaxBlock + 1}},
      {"sample rate code 15", {.sampleRateCode = 15}},
      {"subframe marker bit", {.subframes = {{.marker = 1}, {}}}},
      {"subframe type 2", {.subframes = {{.type = 2}, {}}}},
      {"subframe type 13", {.subframes = {{.type = 13}, {}}}},
      {"32 bits and the side bit", {.assignment = 8, .sampleSizeCode = 0, .subframes = {{.type = 0}, {.type = 0}}, .streamBits = 32}},
      {"LPC precision 15", {.subframes = {Lpc(4), {.type = 35, .precisionCode = 15}}}},
      {"negative LPC shift", {.subframes = {{.type = 35, .shift = 0x1F}, Lpc(4)}}},
      {"residual method 2", {.subframes = {Fixed(1, {.method = 2}), {}}}},
      {"partition order not dividing the block size", {.blockSize = 60, .subframes = {Fixed(1, {.partitionOrder = 3}), {}}}},
      {"predictor order above the first partition", {.blockSize = 64, .subframes = {Lpc(9, {.partitionOrder = 3}), {}}}},
  };
  for (const auto& c : cases) {
    // A good frame first: the failure must come from the second frame, not from the head.
    const Scan scan = ScanBytes(Stream({Frame{}, c.frame}, nullptr, StreamHead(kMaxBlock, c.frame.streamBits)));
    EXPECT_EQ(scan.result, 6) << c.name;
    // Only the good first frame is listed, with no closing entry.
    ASSERT_EQ(scan.entries.size(), 1u) << c.name;
  }
}

// How the scan ends: at the file's end, before bytes that are not a frame, and inside a
// frame cut short (read on with zero bits, then judged by the same rules).
TEST_P(ScanFlacFramesWith, EndsAtTheEndOfTheFile) {
  std::vector<std::uint32_t> offsets;
  const Frame verbatim;
  const Frame rice{.subframes = {Fixed(2), Fixed(2)}};
  const Bytes two = Stream({verbatim, verbatim}, &offsets);
  // Both streams start with the same head and the same verbatim frame, so offsets from two also
  // locate withRice's first frame.
  const Bytes withRice = Stream({verbatim, rice});
  auto plus = [](Bytes bytes, const Bytes& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  const struct {
    const char* name;
    Bytes bytes;
    int result;
    std::size_t frames;
  } cases[] = {
      {"exactly at the end", two, 0, 2},
      {"one byte more: the sync code runs past the end", plus(two, {0xFF}), 0, 2},
      {"two bytes that are not a sync code", plus(two, {0x12, 0x34}), 6, 2},
      {"a sync code and nothing after it", plus(two, {0xFF, 0xF8}), 6, 2},
      {"cut in the CRC-16", Bytes(two.begin(), two.end() - 1), 0, 2},
      {"cut in verbatim samples", Bytes(two.begin(), two.end() - 40), 0, 2},
      {"cut in a Rice partition: the quotient never ends", Bytes(withRice.begin(), withRice.end() - 30), 6, 1},
  };
  for (const auto& c : cases) {
    const Scan scan = ScanBytes(c.bytes, GetParam());
    EXPECT_EQ(scan.result, c.result) << c.name;
    // A closing entry follows only when the scan succeeds.
    ASSERT_EQ(scan.entries.size(), c.frames + (c.result == 0 ? 1 : 0)) << c.name;
    EXPECT_EQ(scan.entries[c.frames - 1].byteOffset, offsets[c.frames - 1]) << c.name;
    if (c.result == 0) {
      // The closing entry's offset is the file size, trailing bytes included.
      EXPECT_EQ(scan.entries.back().byteOffset, c.bytes.size()) << c.name;
    }
  }
}

TEST(ScanFlacFrames, ReportsProgressAndStopsWhenCancelled) {
  std::vector<std::uint32_t> offsets;
  const Bytes bytes = Stream({Frame{}, Frame{.number = 1}, Frame{.number = 2}}, &offsets);
  TempFolder folder;
  const std::u16string path = folder.Make("p.flac", bytes.size(), {{0, bytes}});
  const os::Handle file = os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  for (const std::int32_t cancelled : {0, 1}) {
    std::int64_t position = -1;
    // The reader starts at the handle's current position, which the previous round left further
    // on.
    ASSERT_TRUE(os::SetFilePointerEx(file, 0, &position, os::kFileBegin));
    FlacBitReader reader(file);
    FlacStreamInfo info;
    ASSERT_TRUE(ReadFlacMetadata(reader, &info));
    SeekScanProgress progress;
    progress.cancelled = cancelled;
    std::vector<SeekPoint> entries;
    EXPECT_EQ(ScanFlacFrames(reader, info, bytes.size(), &progress, &entries), cancelled);
    // When cancelled, only the first frame is listed, with no closing entry; otherwise there are
    // three frames plus the closing entry.
    EXPECT_EQ(entries.size(), cancelled ? 1u : 4u);
    // position holds the offset of the last frame reached.
    EXPECT_EQ(progress.position, cancelled ? offsets[0] : offsets[2]);
  }
  os::CloseHandle(file);
}

// --- thinning ---------------------------------------------------------------------------

std::vector<SeekPoint> FullList(std::uint32_t frames, std::uint32_t blockSize) {
  std::vector<SeekPoint> full;
  // frames + 1 entries, the last being the closing one; the offsets 100 + 7i only need to differ.
  for (std::uint32_t i = 0; i <= frames; ++i) full.push_back({i * blockSize, 100 + i * 7});
  return full;
}

TEST(ThinSeekPoints, KeepsAboutOnePointASecondAndTheClosingEntry) {
  const struct {
    std::uint32_t frames, blockSize;
    std::uint16_t spacing;
    std::size_t points;
  } cases[] = {
      {1938, 4096, 10, 195},    // 1939 entries: 0, 10, ..., 1930, then the closing one
      {1940, 4096, 10, 195},    // the closing entry falls on the spacing: not twice
      {0, 4096, 10, 1},         // the closing entry alone
      {20, 1152, 38, 2},
      {100, 22050, 2, 51},
      {9, 44100, 1, 10},        // a second or more a frame: every entry
      {8, 65535, 1, 9},
  };
  for (const auto& c : cases) {
    const std::vector<SeekPoint> full = FullList(c.frames, c.blockSize);
    // Spacing is 44100 / 4096 = 10 (10.77 truncated) and 44100 / 1152 = 38. With 20 frames, that
    // keeps entry 0 and the closing entry.
    const ThinnedSeekPoints thinned = ThinSeekPoints(full, c.blockSize);
    EXPECT_EQ(thinned.spacing, c.spacing) << c.frames << "/" << c.blockSize;
    ASSERT_EQ(thinned.points.size(), c.points) << c.frames << "/" << c.blockSize;
    std::vector<SeekPoint> expected;
    // i + 1 < size keeps the closing entry out of the stepping; it is then added once.
    for (std::size_t i = 0; i + 1 < full.size(); i += c.spacing) expected.push_back(full[i]);
    expected.push_back(full.back());
    EXPECT_EQ(Describe(thinned.points), Describe(expected)) << c.frames << "/" << c.blockSize;
  }
}

}  // namespace
}  // namespace nimbrova
