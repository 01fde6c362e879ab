#include "cue/flac_scan.h"

#include "common/bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace nimbrova {

// The reader holds the bits just ahead of the position in a 64-bit word, most significant
// bit first, topped up from the 256 KiB buffer eight bytes at a time. `bits` counts the
// real bits at the top of `cache`. Below them the word may hold the first bits of the byte
// at `next` again (the eight-byte top-up loads a little more than it counts); the next
// top-up puts the same bits in the same place, so they are harmless, but every test of
// the word goes by `bits`. Once the file's last byte is in the word nothing follows it
// there, so the bits below the real ones read as zero, as bits after the end must.
struct FlacBitState {
  os::Handle file = os::kInvalidHandle;
  std::unique_ptr<std::uint8_t[]> buffer;
  const std::uint8_t* next = nullptr;   // the first byte not yet in the word
  const std::uint8_t* limit = nullptr;  // the end of what the last read delivered
  std::uint64_t cache = 0;
  unsigned bits = 0;
  std::uint64_t bufferOffset = 0;  // the file offset of buffer[0]
  std::uint64_t bitsPastEnd = 0;   // zero bits taken after the end of the file
  bool lastReadFull = true;        // so that the first top-up reads
  // The buffer with the bits of every byte in reverse order, for the Rice loop that reads
  // least significant bit first.
  std::unique_ptr<std::uint8_t[]> mirrored;
  void (*mirror)(const std::uint8_t*, std::uint8_t*, std::size_t) = nullptr;
  bool (*skipRice)(FlacBitState&, std::uint32_t, unsigned) = nullptr;
};

class FlacFrameScanner {
 public:
  static FlacBitState& Of(FlacBitReader& reader) { return *reader.state_; }
  static const FlacBitState& Of(const FlacBitReader& reader) { return *reader.state_; }
};

namespace {

constexpr unsigned kTopUpBits = 57;  // what a top-up guarantees while the file lasts

// Reverses the order of the bits in each of n bytes, eight bytes at a time.
void MirrorBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  auto mirror = [](std::uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, in + i, 8);
    x = mirror(x);
    std::memcpy(out + i, &x, 8);
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(mirror(in[i]));
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with AVX2: each half byte looked up mirrored, 32 bytes at a time.
[[gnu::target("avx2")]] void MirrorBytesAvx2(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  // The mirror of a half byte, in the high half and in the low half of a byte.
  static constexpr std::uint8_t kHigh[16] = {0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                             0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0};
  static constexpr std::uint8_t kLow[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                            0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
  const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kHigh)));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kLow)));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i lows = _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble));
    const __m256i highs = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(lows, highs));
  }
  MirrorBytes(in + i, out + i, n - i);
}
#endif

// The next 256 KiB of the file; false when the read fails or returns nothing.
bool ReadNextBuffer(FlacBitState& s) {
  s.bufferOffset += static_cast<std::uint64_t>(s.limit - s.buffer.get());
  std::uint32_t got = 0;
  if (!os::ReadFile(s.file, s.buffer.get(), FlacBitReader::kBufferBytes, &got)) got = 0;
  s.next = s.buffer.get();
  s.limit = s.next + got;
  s.lastReadFull = got == FlacBitReader::kBufferBytes;
  s.mirror(s.buffer.get(), s.mirrored.get(), got);
  return got > 0;
}

inline bool CanTopUpFast(const std::uint8_t* next, const std::uint8_t* limit) { return limit - next >= 8; }

// Eight bytes into a word that holds fewer than 64 real bits: afterwards 56 to 63.
inline void TopUpFast(std::uint64_t& cache, unsigned& bits, const std::uint8_t*& next) {
  cache |= LoadBE64(next) >> bits;
  next += (63 - bits) >> 3;
  bits |= 56;
}

// Tops the word up to kTopUpBits or more, or to whatever the file still has. A buffer is
// read only once the previous one, filled completely, has gone into the word.
void TopUp(FlacBitState& s) {
  if (CanTopUpFast(s.next, s.limit)) {
    if (s.bits < 64) TopUpFast(s.cache, s.bits, s.next);
    return;
  }
  while (s.bits < kTopUpBits) {
    if (s.next == s.limit) {
      if (!s.lastReadFull || !ReadNextBuffer(s)) return;
      if (CanTopUpFast(s.next, s.limit)) {
        TopUpFast(s.cache, s.bits, s.next);
        return;
      }
      continue;
    }
    s.cache |= std::uint64_t{*s.next++} << (56 - s.bits);
    s.bits += 8;
  }
}

// The end flag: no real bit is left and no read will bring more.
bool AtEnd(FlacBitState& s) {
  if (s.bits == 0) TopUp(s);
  return s.bits == 0;
}

std::uint64_t BitPosition(const FlacBitState& s) {
  return (s.bufferOffset + static_cast<std::uint64_t>(s.next - s.buffer.get())) * 8 - s.bits + s.bitsPastEnd;
}

// n bits (1 to 57), zeros for those past the end of the file.
std::uint64_t Take(FlacBitState& s, unsigned n) {
  if (s.bits < n) {
    TopUp(s);
    if (s.bits < n) {  // the file ends within these bits; the word holds nothing below them
      const std::uint64_t value = s.cache >> (64 - n);
      s.bitsPastEnd += n - s.bits;
      s.cache = 0;
      s.bits = 0;
      return value;
    }
  }
  const std::uint64_t value = s.cache >> (64 - n);
  s.cache <<= n;
  s.bits -= n;
  return value;
}

void Skip(FlacBitState& s, std::uint64_t n) {
  if (n < s.bits) {
    s.cache <<= n;
    s.bits -= static_cast<unsigned>(n);
    return;
  }
  n -= s.bits;
  s.cache = 0;
  s.bits = 0;
  // Whole bytes go by in the buffer without passing through the word.
  while (n >= 8) {
    if (s.next == s.limit && (!s.lastReadFull || !ReadNextBuffer(s))) {
      s.bitsPastEnd += n;
      return;
    }
    const std::uint64_t bytes = std::min<std::uint64_t>(n / 8, static_cast<std::uint64_t>(s.limit - s.next));
    s.next += bytes;
    n -= bytes * 8;
  }
  if (n > 0) Take(s, static_cast<unsigned>(n));
}

// The zeros before the next 1 bit, which is taken too. False when the file ends first:
// after the end only zeros follow, so the run would never end.
bool TakeUnary(FlacBitState& s, std::uint64_t* zeros) {
  std::uint64_t count = 0;
  for (;;) {
    const unsigned leading = static_cast<unsigned>(std::countl_zero(s.cache));
    if (leading < s.bits) {
      s.cache = (s.cache << leading) << 1;
      s.bits -= leading + 1;
      *zeros = count + leading;
      return true;
    }
    count += s.bits;
    s.cache = 0;
    s.bits = 0;
    TopUp(s);
    if (s.bits == 0) return false;
  }
}

// Steps over count Rice codes of parameter p: a unary quotient (zeros ended by a 1), then p
// bits. The word lives in registers; the quotient is one count of leading zeros, and the
// whole code is shifted out at once. A code longer than the word holds, or one near the
// end of a buffer, takes the general path and the fast loop resumes after it. The mask
// loop below leaves this loop the codes it does not take.
[[gnu::always_inline]] inline bool SkipRiceCodes(FlacBitState& s, std::uint32_t count, unsigned p) {
  const unsigned step = p + 1;
  // Codes between top-ups: a fixed number, so that the branches follow the loop and not
  // the data (a test of the bits left would be mispredicted all the time). A top-up leaves
  // 56 bits or more; a group takes about 40 when quotients are small, and a code that
  // does not fit leaves the loop.
  const std::uint32_t group = std::max(1u, 40u / (step + 2));
  for (;;) {
    std::uint64_t cache = s.cache;
    unsigned bits = s.bits;
    const std::uint8_t* next = s.next;
    const std::uint8_t* const limit = s.limit;
    while (count != 0 && CanTopUpFast(next, limit)) {
      if (bits < 56) TopUpFast(cache, bits, next);
      const std::uint32_t codes = std::min(group, count);
      std::uint32_t done = 0;
      for (; done < codes; ++done) {
        const std::uint64_t shifted = cache << step;
        const unsigned quotient = static_cast<unsigned>(std::countl_zero(cache));
        if (quotient + step > bits) break;
        cache = shifted << quotient;
        bits -= quotient + step;
      }
      count -= done;
      if (done < codes) break;
    }
    s.cache = cache;
    s.bits = bits;
    s.next = next;
    if (count == 0) return true;
    TopUp(s);
    std::uint64_t quotient = 0;
    if (!TakeUnary(s, &quotient)) return false;
    Skip(s, p);
    --count;
  }
}

// Puts the reader at a bit of the buffer, at most the end of what the last read delivered.
void MoveTo(FlacBitState& s, std::uint64_t position) {
  s.next = s.buffer.get() + (position >> 3);
  const unsigned used = static_cast<unsigned>(position & 7);
  s.cache = 0;
  s.bits = 0;
  if (used != 0) {
    s.cache = std::uint64_t{*s.next++} << (56 + used);
    s.bits = 8 - used;
  }
}

// Ones up to the lowest set bit of t (all ones when t is 0).
template <bool kBmi>
[[gnu::always_inline]] inline std::uint64_t UpToLowestSet(std::uint64_t t) {
  std::uint64_t mask = t ^ (t - 1);
#if defined(__GNUC__)
  // Left to itself the compiler turns a & ~(t ^ (t - 1)) into a & (t ^ -t), three steps
  // from code to code where BLSMSK and ANDN take two.
  if constexpr (kBmi) asm("" : "+r"(mask));
#endif
  return mask;
}

// Codes in a group of the mask loop, by step = p + 1: as many as keep a group's stop bits
// well inside its window (see below).
constexpr unsigned MaskGroup(unsigned step) { return std::min(8u, 1 + 36 / step); }

// The mask loop: G codes at a time from the mirrored buffer, where a little-endian load
// puts the stream's bits in order from the least significant up. There the first 1 at or
// after a position is the lowest set bit from it on, and t ^ (t - 1) covers t's lowest set
// bit and all below it, so clearing them takes no count of zeros.
//
// The stop bit (the 1 that ends the quotient) of each code is the first 1 at least p + 1
// bits past the stop bit of the code before. Code j of a group is looked for in its frame,
// the group's window shifted right by j * p: one frame is p bits further than the one
// before, so code j+1's stop bit is the lowest set bit of its frame above the frame
// position of code j's, and the chain from code to code is two instructions:
//   t[j+1] = frame[j+1] & ~(t[j] ^ (t[j] - 1)).
// The window is the 56 bits from the group's base. The base does not wait for the group
// before: it is the last stop bit of the group two before, plus (G + 1) * (p + 1), the
// least the codes up to the group's first can take, so the load runs a group ahead of the
// chain. From the last frame of a group to the first of the next the mask moves by the
// difference of the bases less G * p: at most 56, as a group's last stop bit lies in its
// window, which begins at most p + 1 bits past the last stop bit of the group before. A
// stop bit the window does not hold leaves the chain zero from there on: the loop stops
// before that group, as it does before a window past the buffer. The reader is left after
// the groups stepped over, and their number returned.
template <unsigned G, bool kBmi>
[[gnu::always_inline]] inline std::uint32_t SkipRiceGroups(FlacBitState& s, std::uint32_t groups, unsigned p) {
  const std::uint8_t* const buffer = s.buffer.get();
  const std::int64_t start = (s.next - buffer) * std::int64_t{8} - s.bits;
  if (start < 0) return 0;  // the word still holds bits of the buffer before
  const std::int64_t lastBase = (s.limit - buffer - 8) * std::int64_t{8} + 7;  // of a load in the buffer
  const std::uint8_t* const mirrored = s.mirrored.get();
  const std::uint64_t step = p + 1;
  const std::uint64_t groupBits = G * p;
  const std::uint64_t ahead = (G - 1) * p + (G + 1) * step;  // from a group's base to the base two on
  std::uint64_t base = static_cast<std::uint64_t>(start);
  std::uint64_t following = base + G * step;
  std::uint64_t mask = 0;   // ones up to the last stop bit, in its frame: none before the first code
  std::uint64_t shift = 0;  // from the frame of the mask to the first frame of the group
  std::uint32_t left = groups;
  while (left != 0 && static_cast<std::int64_t>(base) <= lastBase) {
    std::uint64_t frame = (LoadLE64(mirrored + (base >> 3)) >> (base & 7)) & 0x00FFFFFFFFFFFFFFull;
    std::uint64_t t = frame & ~(mask >> shift);
#pragma GCC unroll 8
    for (unsigned j = 1; j < G; ++j) {
      frame >>= p;
      t = frame & ~UpToLowestSet<kBmi>(t);
    }
    if (t == 0) break;
    --left;
    mask = UpToLowestSet<kBmi>(t);
    const std::uint64_t afterNext = base + static_cast<unsigned>(std::countr_zero(t)) + ahead;
    shift = following - base - groupBits;
    base = following;
    following = afterNext;
  }
  // The last stop bit: the base of its group (base - shift - G * p), plus (G - 1) * p to its
  // frame, plus the bits of the mask less one. Before the first code when no group was taken.
  const std::uint64_t stop = base - shift - step + static_cast<unsigned>(std::popcount(mask));
  const std::uint64_t end = stop + step;
  if (end <= static_cast<std::uint64_t>(s.limit - buffer) * 8) {
    MoveTo(s, end);
  } else {  // the last code's low bits run into the next buffer
    MoveTo(s, stop + 1);
    Skip(s, p);
  }
  return groups - left;
}

template <unsigned G, bool kBmi>
[[gnu::always_inline]] inline bool SkipRiceMaskOf(FlacBitState& s, std::uint32_t count, unsigned p) {
  for (;;) {
    if (count >= G) count -= SkipRiceGroups<G, kBmi>(s, count / G, p) * G;
    // The codes the groups leave: the last few, a long one, those at the buffer's edge.
    const std::uint32_t few = std::min(count, G);
    if (!SkipRiceCodes(s, few, p)) return false;
    count -= few;
    if (count == 0) return true;
  }
}

template <bool kBmi>
[[gnu::always_inline]] inline bool SkipRiceMask(FlacBitState& s, std::uint32_t count, unsigned p) {
  static_assert(MaskGroup(2) == 8 && MaskGroup(31) == 2);
  switch (MaskGroup(p + 1)) {
    case 2: return SkipRiceMaskOf<2, kBmi>(s, count, p);
    case 3: return SkipRiceMaskOf<3, kBmi>(s, count, p);
    case 4: return SkipRiceMaskOf<4, kBmi>(s, count, p);
    case 5: return SkipRiceMaskOf<5, kBmi>(s, count, p);
    case 6: return SkipRiceMaskOf<6, kBmi>(s, count, p);
    case 7: return SkipRiceMaskOf<7, kBmi>(s, count, p);
    default: return SkipRiceMaskOf<8, kBmi>(s, count, p);
  }
}

bool SkipRicePortable(FlacBitState& s, std::uint32_t count, unsigned p) { return SkipRiceMask<false>(s, count, p); }

#if defined(__x86_64__) && defined(__GNUC__)
#define NIMBROVA_FLAC_AVX2 1
// Where the processor has BMI1, BMI2 and LZCNT: BLSMSK, ANDN, the shifts by a register
// and the counts of zeros take one instruction each. The buffer is mirrored with AVX2.
[[gnu::target("lzcnt,bmi,bmi2")]] bool SkipRiceBmi(FlacBitState& s, std::uint32_t count, unsigned p) {
  return SkipRiceMask<true>(s, count, p);
}

// LZCNT is asked of the processor itself (CPUID 0x80000001, ECX bit 5): not every compiler
// knows it by name in __builtin_cpu_supports.
bool HasLzcnt() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
}

bool HasAvx2() {
  __builtin_cpu_init();
  return HasLzcnt() && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("avx2");
}
#else
bool HasAvx2() { return false; }
#endif

// The method itself for kFastest and for one the processor does not run.
FlacRiceMethod Resolve(FlacRiceMethod method) {
  static const bool avx2 = HasAvx2();
  if (method == FlacRiceMethod::kPortable) return method;
  return avx2 ? FlacRiceMethod::kAvx2 : FlacRiceMethod::kPortable;
}

bool SkipRice(FlacBitState& s, std::uint32_t count, unsigned p) { return s.skipRice(s, count, p); }

// The residual of a FIXED or LPC subframe: partitions of Rice codes, or of raw samples
// where the parameter is the escape code.
bool SkipResidual(FlacBitState& s, std::uint32_t blockSize, std::uint32_t predictorOrder) {
  const unsigned method = static_cast<unsigned>(Take(s, 2));
  if (method > 1) return false;
  const unsigned parameterBits = method == 0 ? 4 : 5;
  const unsigned escape = method == 0 ? 15 : 31;
  const unsigned partitionOrder = static_cast<unsigned>(Take(s, 4));
  const std::uint32_t partitions = 1u << partitionOrder;
  if ((blockSize & (partitions - 1)) != 0) return false;
  const std::uint32_t partitionSamples = blockSize >> partitionOrder;
  if (predictorOrder > partitionSamples) return false;
  for (std::uint32_t i = 0; i < partitions; ++i) {
    const std::uint32_t samples = partitionSamples - (i == 0 ? predictorOrder : 0);
    const unsigned parameter = static_cast<unsigned>(Take(s, parameterBits));
    if (parameter == escape) {
      Skip(s, std::uint64_t{samples} * Take(s, 5));
    } else if (!SkipRice(s, samples, parameter)) {
      return false;
    }
  }
  return true;
}

// One subframe: its header, warm-up samples, predictor and residual.
bool SkipSubframe(FlacBitState& s, std::uint32_t blockSize, unsigned frameSampleBits, bool sideChannel) {
  if (Take(s, 1) != 0) return false;
  const unsigned type = static_cast<unsigned>(Take(s, 6));
  std::uint64_t wasted = 0;
  if (Take(s, 1) != 0) {
    if (!TakeUnary(s, &wasted)) return false;
    ++wasted;
  }
  // Wasted bits beyond the sample size would leave a negative size: refused as too large.
  const std::uint64_t withSide = frameSampleBits + (sideChannel ? 1u : 0u);
  if (wasted > withSide || withSide - wasted > 32) return false;
  const std::uint64_t sampleBits = withSide - wasted;
  if (type == 0) {  // CONSTANT
    Skip(s, sampleBits);
    return true;
  }
  if (type == 1) {  // VERBATIM
    Skip(s, sampleBits * blockSize);
    return true;
  }
  if (type >= 8 && type <= 12) {  // FIXED, order 0 to 4
    const std::uint32_t order = type - 8;
    Skip(s, sampleBits * order);
    return SkipResidual(s, blockSize, order);
  }
  if (type >= 32) {  // LPC, order 1 to 32
    const std::uint32_t order = type - 31;
    Skip(s, sampleBits * order);
    const unsigned precision = static_cast<unsigned>(Take(s, 4));
    if (precision == 15) return false;
    const unsigned shift = static_cast<unsigned>(Take(s, 5));
    if ((shift & 0x10) != 0) return false;  // a negative shift
    Skip(s, std::uint64_t{precision + 1} * order);
    return SkipResidual(s, blockSize, order);
  }
  return false;
}

// The frame number or sample number of a frame header: a count n of leading 1 bits up to
// the first 0, 7 - n more bits, then n - 1 bytes of six bits each (their two marker bits
// are not checked).
std::uint64_t TakeCodedNumber(FlacBitState& s) {
  unsigned ones = 0;
  while (Take(s, 1) == 1) ++ones;
  std::uint64_t number = ones < 7 ? Take(s, 7 - ones) : 0;
  for (unsigned i = 1; i < ones; ++i) number = (number << 6) | (Take(s, 8) & 0x3F);
  return number;
}

constexpr std::uint32_t kBlockSizes[6] = {0, 192, 576, 1152, 2304, 4608};

FlacFrameStatus ReadFrame(FlacBitState& s, const FlacStreamInfo& info, std::uint64_t* offset,
                          std::uint32_t* firstSample) {
  *offset = BitPosition(s) / 8;
  const std::uint64_t sync = Take(s, 15);
  if (AtEnd(s)) return FlacFrameStatus::kEndOfStream;
  if (sync != 0x7FFC) return FlacFrameStatus::kFailure;
  const std::uint32_t header = static_cast<std::uint32_t>(Take(s, 17));
  const bool variableBlocks = (header >> 16) != 0;
  const unsigned blockSizeCode = (header >> 12) & 0xF;
  const unsigned sampleRateCode = (header >> 8) & 0xF;
  const unsigned assignment = (header >> 4) & 0xF;
  const unsigned sampleSizeCode = (header >> 1) & 0x7;
  const unsigned reserved = header & 1;

  if (assignment > 10) return FlacFrameStatus::kFailure;
  const unsigned channels = assignment < 8 ? assignment + 1 : 2;
  // The channel that carries one more bit: the side channel of a stereo decorrelation.
  const unsigned sideChannel = assignment == 9 ? 0 : assignment >= 8 ? 1 : channels;
  static constexpr unsigned kSampleBits[8] = {0, 8, 12, 0, 16, 20, 24, 0};
  if (sampleSizeCode == 3 || sampleSizeCode == 7) return FlacFrameStatus::kFailure;
  const unsigned sampleBits = sampleSizeCode == 0 ? info.bitsPerSample : kSampleBits[sampleSizeCode];
  if (reserved != 0) return FlacFrameStatus::kFailure;

  const std::uint64_t number = TakeCodedNumber(s);
  *firstSample = static_cast<std::uint32_t>(variableBlocks ? number : number * info.maxBlockSize);

  std::uint32_t blockSize = 0;
  if (blockSizeCode == 0) return FlacFrameStatus::kFailure;
  if (blockSizeCode == 6) {
    blockSize = static_cast<std::uint32_t>(Take(s, 8)) + 1;
  } else if (blockSizeCode == 7) {
    blockSize = static_cast<std::uint32_t>(Take(s, 16)) + 1;
  } else {
    blockSize = blockSizeCode < 6 ? kBlockSizes[blockSizeCode] : 256u << (blockSizeCode - 8);
  }
  if (blockSize > info.maxBlockSize) return FlacFrameStatus::kFailure;
  if (sampleRateCode == 12) Skip(s, 8);
  if (sampleRateCode == 13 || sampleRateCode == 14) Skip(s, 16);
  if (sampleRateCode == 15) return FlacFrameStatus::kFailure;
  Skip(s, 8);  // header CRC-8

  for (unsigned channel = 0; channel < channels; ++channel) {
    if (!SkipSubframe(s, blockSize, sampleBits, channel == sideChannel)) return FlacFrameStatus::kFailure;
  }
  Skip(s, (8 - BitPosition(s) % 8) % 8);
  Skip(s, 16);  // frame CRC-16
  return FlacFrameStatus::kFrame;
}

}  // namespace

bool FlacRiceMethodRuns(FlacRiceMethod method) {
  return method == FlacRiceMethod::kFastest || Resolve(method) == method;
}

FlacBitReader::FlacBitReader(os::Handle file, [[maybe_unused]] FlacRiceMethod method)
    : state_(std::make_unique<FlacBitState>()) {
  state_->file = file;
  state_->buffer = std::make_unique<std::uint8_t[]>(kBufferBytes);
  state_->mirror = MirrorBytes;
  state_->skipRice = SkipRicePortable;
#ifdef NIMBROVA_FLAC_AVX2
  if (Resolve(method) == FlacRiceMethod::kAvx2) {
    state_->mirror = MirrorBytesAvx2;
    state_->skipRice = SkipRiceBmi;
  }
#endif
  state_->mirrored = std::make_unique<std::uint8_t[]>(kBufferBytes);
  state_->next = state_->limit = state_->buffer.get();
  TopUp(*state_);
}

FlacBitReader::~FlacBitReader() = default;

std::uint32_t FlacBitReader::Read(unsigned n) { return static_cast<std::uint32_t>(Take(*state_, n)); }

std::uint64_t FlacBitReader::Read36() { return Take(*state_, 36); }

void FlacBitReader::Skip(std::uint64_t n) { nimbrova::Skip(*state_, n); }

bool FlacBitReader::end() const { return AtEnd(*state_); }

std::uint64_t FlacBitReader::bitPosition() const { return BitPosition(*state_); }

bool ReadFlacMetadata(FlacBitReader& reader, FlacStreamInfo* info) {
  FlacBitState& s = FlacFrameScanner::Of(reader);
  if (Take(s, 32) != 0x664C6143) return false;  // "fLaC"
  bool haveStreamInfo = false;
  for (;;) {
    const std::uint32_t header = static_cast<std::uint32_t>(Take(s, 32));
    const bool last = (header >> 31) != 0;
    const unsigned type = (header >> 24) & 0x7F;
    const std::uint32_t length = header & 0xFFFFFF;
    constexpr std::uint32_t kStreamInfoBytes = 34;
    if (type == 0 && length >= kStreamInfoBytes) {
      info->minBlockSize = static_cast<std::uint32_t>(Take(s, 16));
      info->maxBlockSize = static_cast<std::uint32_t>(Take(s, 16));
      Take(s, 24);  // minimum frame size
      info->maxFrameSize = static_cast<std::uint32_t>(Take(s, 24));
      info->sampleRate = static_cast<std::uint32_t>(Take(s, 20));
      info->channels = static_cast<std::uint32_t>(Take(s, 3)) + 1;
      info->bitsPerSample = static_cast<std::uint32_t>(Take(s, 5)) + 1;
      info->totalSamples = Take(s, 36);
      for (std::uint8_t& byte : info->md5) byte = static_cast<std::uint8_t>(Take(s, 8));
      Skip(s, std::uint64_t{length - kStreamInfoBytes} * 8);
      haveStreamInfo = true;
    } else if (type == 0) {
      return false;  // too short to hold its fields
    } else {
      Skip(s, std::uint64_t{length} * 8);
    }
    if (s.bitsPastEnd != 0) return false;  // the file ended inside the metadata
    if (last) return haveStreamInfo;
  }
}

FlacFrameStatus ReadFlacFrame(FlacBitReader& reader, const FlacStreamInfo& info, SeekPoint* entry) {
  std::uint64_t offset = 0;
  std::uint32_t firstSample = 0;
  const FlacFrameStatus status = ReadFrame(FlacFrameScanner::Of(reader), info, &offset, &firstSample);
  entry->firstSample = firstSample;
  entry->byteOffset = static_cast<std::uint32_t>(offset);
  return status;
}

int ScanFlacFrames(FlacBitReader& reader, const FlacStreamInfo& info, std::uint64_t fileSize,
                   SeekScanProgress* progress, std::vector<SeekPoint>* entries) {
  FlacBitState& s = FlacFrameScanner::Of(reader);
  entries->reserve(3000);
  for (;;) {
    std::uint64_t offset = 0;
    std::uint32_t firstSample = 0;
    switch (ReadFrame(s, info, &offset, &firstSample)) {
      case FlacFrameStatus::kFrame:
        if (progress != nullptr) progress->position = offset;
        entries->push_back({firstSample, static_cast<std::uint32_t>(offset)});
        if (progress != nullptr && progress->cancelled == 1) return 1;
        break;
      case FlacFrameStatus::kEndOfStream:
        entries->push_back({static_cast<std::uint32_t>(info.totalSamples), static_cast<std::uint32_t>(fileSize)});
        return 0;
      case FlacFrameStatus::kFailure:
        return 6;
    }
  }
}

ThinnedSeekPoints ThinSeekPoints(std::span<const SeekPoint> full, std::uint32_t blockSize) {
  ThinnedSeekPoints thinned;
  const std::uint32_t spacing = blockSize != 0 && blockSize < 44100 ? 44100 / blockSize : 1;
  thinned.spacing = static_cast<std::uint16_t>(spacing);
  if (spacing == 1 || full.empty()) {
    thinned.points.assign(full.begin(), full.end());
    return thinned;
  }
  const std::size_t closing = full.size() - 1;
  thinned.points.reserve((spacing + full.size() - 2) / spacing + 1);
  for (std::size_t i = 0; i < closing; i += spacing) thinned.points.push_back(full[i]);
  thinned.points.push_back(full[closing]);
  return thinned;
}

}  // namespace nimbrova
