// The sector codec (ECMA-130). Sync, header, sub-channel and scrambler are plain byte work;
// the EDC and the P and Q parity carry the cost and have a portable path and fast ones.
//
// EDC: a CRC-32 over the reflected polynomial 0xD8018001, initial 0. The portable path
// reads 16 bytes a step (slicing-by-16 tables); the fast paths fold 64 bytes a step with
// carry-less multiplication (PCLMULQDQ) and finish the last 16 bytes with the tables.
//
// Parity (annex A, RSPC): bytes 12..2247 are 1118 16-bit words in 26 rows of 43; the two
// bytes of a word belong to two independent byte planes. Each code word has the form
// x_0 .. x_{n-3}, p0, p1 over GF(2^8) (x^8+x^4+x^3+x^2+1, alpha = x) with
//   x_0 + ... + p0 + p1 = 0   and   x_0 alpha^(n-1) + ... + p0 alpha + p1 = 0.
//   P: 86 byte columns of the rows 0..23 (n = 26; p0 and p1 are rows 24 and 25),
//   Q: 52 byte diagonals, symbol k of diagonal d at word (43 d + 44 k) mod 1118 of rows
//      0..25 (n = 45; p0 at byte 2236 + d', p1 at 2288 + d' from byte 12).
// With s0 = x_0 + ... + x_{n-3} and h = sum of x_k alpha^(n-3-k):
//   p0 = (s0 + alpha^2 h) / (1 + alpha),   p1 = s0 + p0.
// Columns and diagonals are independent, so the parity kernel (sector_parity_kernel.inc)
// runs many of them side by side, one per byte lane: h needs only a multiply by alpha per
// step, and the two constant products come at the end.
#include "disc/sector_codec.h"

#include "common/bytes.h"
#include "common/crc.h"
#include "common/ecma130.h"
#include "common/msf.h"
#include "disc/sector_codec_path.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define NIMBROVA_CODEC_X86 1
// MinGW's gcc keeps the stack 16-byte aligned but may spill 32-byte vectors with aligned
// moves, so the AVX2 path is left out of that build; the SSSE3 path serves there.
#if !(defined(_WIN32) && defined(__GNUC__) && !defined(__clang__))
#define NIMBROVA_CODEC_AVX2 1
#endif
#endif

namespace nimbrova {

namespace {

using ecma130::kHeaderOffset;
using ecma130::kRawSectorBytes;

// ---- GF(2^8) over x^8+x^4+x^3+x^2+1 --------------------------------------------------

constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  unsigned shifted = a;
  for (unsigned bits = b; bits != 0; bits >>= 1) {
    if ((bits & 1) != 0) product ^= shifted;
    shifted <<= 1;
    if ((shifted & 0x100) != 0) shifted ^= 0x11D;
  }
  return static_cast<std::uint8_t>(product);
}

// a^254 = 1 / a for a != 0.
constexpr std::uint8_t GfInverse(std::uint8_t a) {
  std::uint8_t result = 1;
  for (int i = 0; i < 254; ++i) result = GfMul(result, a);
  return result;
}

// Multiplication by a constant, as a whole table (the portable path) and as the products
// of the low and high nibbles (PSHUFB on the fast paths: c v = c lo(v) + c (hi(v) << 4)).
struct GfConstant {
  std::array<std::uint8_t, 256> product{};
  alignas(16) std::array<std::uint8_t, 16> low{};
  alignas(16) std::array<std::uint8_t, 16> high{};
};

constexpr GfConstant MakeGfConstant(std::uint8_t c) {
  GfConstant table;
  for (unsigned i = 0; i < 256; ++i) table.product[i] = GfMul(c, static_cast<std::uint8_t>(i));
  for (unsigned i = 0; i < 16; ++i) {
    table.low[i] = table.product[i];
    table.high[i] = table.product[i << 4];
  }
  return table;
}

// p0 = (s0 + alpha^2 h) / (1 + alpha) = s0 kParity0FromS0 + h kParity0FromH.
constexpr std::uint8_t kAlpha = 2;
constexpr std::uint8_t kOverOnePlusAlpha = GfInverse(1 ^ kAlpha);
constexpr GfConstant kParity0FromS0 = MakeGfConstant(kOverOnePlusAlpha);
constexpr GfConstant kParity0FromH = MakeGfConstant(GfMul(GfMul(kAlpha, kAlpha), kOverOnePlusAlpha));
static_assert(GfMul(kOverOnePlusAlpha, 1 ^ kAlpha) == 1);

// ---- The parity layout, counted from byte 12 ------------------------------------------

constexpr int kPCodes = 86;         // byte columns, each a row apart (86 bytes)
constexpr int kPDataSymbols = 24;   // rows of data: header to the zero field
constexpr int kPParity0 = kPDataSymbols * kPCodes;
constexpr int kPParity1 = kPParity0 + kPCodes;
constexpr int kQWordCodes = 26;     // word diagonals, 52 byte diagonals
constexpr int kQDataSymbols = 43;   // words of a diagonal, one in each column of 43
constexpr int kQWords = kQWordCodes * kQDataSymbols;  // 1118: rows 0..25, P parity included
constexpr int kQParity0 = 2 * kQWords;
constexpr int kQParity1 = kQParity0 + 2 * kQWordCodes;
static_assert(2 * kQWords == kPParity1 + kPCodes);
static_assert(kHeaderOffset + kPParity0 == ecma130::kParityPOffset);
static_assert(kHeaderOffset + kQParity0 == ecma130::kParityQOffset);

// The first lane of group g when `codes` code words are spread over groups of `lanes`; the
// last group is moved back to end at the last code word.
constexpr int FirstOfGroup(int g, int lanes, int codes) { return std::min(g * lanes, codes - lanes); }

// The word lanes of the widest vector (AVX2: 16) that take part in step s of ComputeQ:
// lane j does when 0 <= s + j <= 42, and reads its mask at word s + j + kQLaneMaskLead.
constexpr int kQLaneMaskLead = 15;
constexpr std::array<std::uint8_t, 2 * (kQLaneMaskLead + kQDataSymbols + kQLaneMaskLead)> MakeQLaneMask() {
  std::array<std::uint8_t, 2 * (kQLaneMaskLead + kQDataSymbols + kQLaneMaskLead)> mask{};
  for (int word = kQLaneMaskLead; word < kQLaneMaskLead + kQDataSymbols; ++word) {
    mask[2 * word] = 0xFF;
    mask[2 * word + 1] = 0xFF;
  }
  return mask;
}
constexpr auto kQLaneMaskTable = MakeQLaneMask();
const std::uint8_t* const kQLaneMask = kQLaneMaskTable.data();

// ---- The parity kernel, once per way of holding bytes ---------------------------------

// Eight bytes in a 64-bit word. Which byte of memory sits where in the word does not
// matter: every operation works on whole bytes or, reversing words, keeps their bytes.
namespace portable {
#define NIMBROVA_PARITY_TARGET
using Vec = std::uint64_t;
constexpr int kLanes = 8;
constexpr Vec kEveryByte = 0x0101010101010101u;
inline Vec Mul2(Vec v) { return ((v & (0x7F * kEveryByte)) << 1) ^ (((v >> 7) & kEveryByte) * 0x1D); }
inline Vec MulBy(Vec v, const GfConstant& c) {
  Vec product = 0;
  for (int i = 0; i < kLanes; ++i) product |= Vec{c.product[(v >> (8 * i)) & 0xFF]} << (8 * i);
  return product;
}
inline Vec ReverseWords(Vec v) {
  return (v >> 48) | ((v >> 16) & 0xFFFF0000u) | ((v << 16) & 0xFFFF00000000u) | (v << 48);
}
#include "disc/sector_parity_kernel.inc"
#undef NIMBROVA_PARITY_TARGET
}  // namespace portable

#if defined(NIMBROVA_CODEC_X86)
namespace ssse3 {
#define NIMBROVA_PARITY_TARGET __attribute__((target("ssse3")))
using Vec = __m128i;
constexpr int kLanes = 16;
// v + v shifts each byte left; the bytes whose top bit was set (negative) get 0x1D.
NIMBROVA_PARITY_TARGET inline Vec Mul2(Vec v) {
  return _mm_add_epi8(v, v) ^ (_mm_cmplt_epi8(v, _mm_setzero_si128()) & _mm_set1_epi8(0x1D));
}
NIMBROVA_PARITY_TARGET inline Vec MulBy(Vec v, const GfConstant& c) {
  const Vec nibble = _mm_set1_epi8(0x0F);
  const Vec lowTable = _mm_load_si128(reinterpret_cast<const __m128i*>(c.low.data()));
  const Vec highTable = _mm_load_si128(reinterpret_cast<const __m128i*>(c.high.data()));
  return _mm_shuffle_epi8(lowTable, v & nibble) ^ _mm_shuffle_epi8(highTable, _mm_srli_epi16(v, 4) & nibble);
}
NIMBROVA_PARITY_TARGET inline Vec ReverseWords(Vec v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}
#include "disc/sector_parity_kernel.inc"
#undef NIMBROVA_PARITY_TARGET
}  // namespace ssse3
#endif

#if defined(NIMBROVA_CODEC_AVX2)
namespace avx2 {
#define NIMBROVA_PARITY_TARGET __attribute__((target("avx2")))
using Vec = __m256i;
constexpr int kLanes = 32;
NIMBROVA_PARITY_TARGET inline Vec Mul2(Vec v) {
  return _mm256_add_epi8(v, v) ^ (_mm256_cmpgt_epi8(_mm256_setzero_si256(), v) & _mm256_set1_epi8(0x1D));
}
NIMBROVA_PARITY_TARGET inline Vec MulBy(Vec v, const GfConstant& c) {
  const Vec nibble = _mm256_set1_epi8(0x0F);
  const Vec lowTable = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.low.data())));
  const Vec highTable = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.high.data())));
  return _mm256_shuffle_epi8(lowTable, v & nibble) ^ _mm256_shuffle_epi8(highTable, _mm256_srli_epi16(v, 4) & nibble);
}
// Words reversed in each 128-bit half, then the halves swapped.
NIMBROVA_PARITY_TARGET inline Vec ReverseWords(Vec v) {
  const Vec inHalves = _mm256_shuffle_epi8(v, _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,
                                                               14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
  return _mm256_permute4x64_epi64(inHalves, 0x4E);
}
#include "disc/sector_parity_kernel.inc"
#undef NIMBROVA_PARITY_TARGET
}  // namespace avx2
#endif

// ---- EDC -------------------------------------------------------------------------------

constexpr std::uint32_t kEdcPolynomial = 0xD8018001u;  // 0x8001801B reflected

// kEdcTables[k][b]: the CRC of the byte b followed by k zero bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 16> MakeEdcTables() {
  std::array<std::array<std::uint32_t, 256>, 16> tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? kEdcPolynomial : 0);
    tables[0][b] = crc;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t previous = tables[k - 1][b];
      tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}
constexpr auto kEdcTables = MakeEdcTables();

// Continues the EDC `crc` over `length` more bytes.
std::uint32_t EdcSliced(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  for (; length >= 16; data += 16, length -= 16) {
    const std::uint32_t first = crc ^ LoadLE32(data);
    crc = kEdcTables[15][first & 0xFF] ^ kEdcTables[14][(first >> 8) & 0xFF] ^ kEdcTables[13][(first >> 16) & 0xFF] ^
          kEdcTables[12][first >> 24];
    for (int i = 4; i < 16; ++i) crc ^= kEdcTables[15 - i][data[i]];
  }
  for (; length > 0; ++data, --length) crc = (crc >> 8) ^ kEdcTables[0][(crc ^ *data) & 0xFF];
  return crc;
}

std::uint32_t EdcPortable(const std::uint8_t* data, std::size_t length) { return EdcSliced(0, data, length); }

#if defined(NIMBROVA_CODEC_X86)
// Folding. 16 bytes read as a 128-bit little-endian number hold the polynomial whose
// x^127 coefficient is bit 0 of the first byte: X = H x^64 + L, H in the low half. To move
// X by D bits (X x^D) it is replaced by H (x^(D+64) mod P) + L (x^D mod P), 96 bits at
// most, which has the same remainder. A carry-less product of two such halves comes out
// one bit low (times x), so the constants are x^(D+63) and x^(D-1) mod P, each reflected
// into 64 bits (coefficient e at bit 63 - e). The low half of a constant register meets H.
constexpr std::uint64_t ReflectedPowerOfX(int exponent) {
  constexpr std::uint64_t kPolynomial = 0x18001801Bu;  // x^32 + 0x8001801B
  std::uint64_t remainder = 1;
  for (int i = 0; i < exponent; ++i) {
    remainder <<= 1;
    if ((remainder >> 32) != 0) remainder ^= kPolynomial;
  }
  std::uint64_t reflected = 0;
  for (int e = 0; e < 32; ++e) reflected |= ((remainder >> e) & 1) << (63 - e);
  return reflected;
}

struct FoldConstant {
  std::uint64_t timesH;  // x^(D+63) mod P
  std::uint64_t timesL;  // x^(D-1) mod P
};
constexpr FoldConstant MakeFold(int bits) { return {ReflectedPowerOfX(bits + 63), ReflectedPowerOfX(bits - 1)}; }
constexpr FoldConstant kFold128 = MakeFold(128);
constexpr FoldConstant kFold256 = MakeFold(256);
constexpr FoldConstant kFold384 = MakeFold(384);
constexpr FoldConstant kFold512 = MakeFold(512);

__attribute__((target("pclmul"))) inline __m128i Fold(__m128i value, const FoldConstant& by) {
  const __m128i constants = _mm_set_epi64x(static_cast<long long>(by.timesL), static_cast<long long>(by.timesH));
  return _mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00), _mm_clmulepi64_si128(value, constants, 0x11));
}

__attribute__((target("pclmul"))) inline __m128i Load128(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul"))) std::uint32_t EdcClmul(const std::uint8_t* data, std::size_t length) {
  constexpr std::size_t kStride = 64;
  if (length < kStride) return EdcSliced(0, data, length);
  __m128i lanes[4];
  for (int i = 0; i < 4; ++i) lanes[i] = Load128(data + 16 * i);
  std::size_t at = kStride;
  for (; length - at >= kStride; at += kStride) {
    for (int i = 0; i < 4; ++i) lanes[i] = _mm_xor_si128(Fold(lanes[i], kFold512), Load128(data + at + 16 * i));
  }
  __m128i sum = _mm_xor_si128(_mm_xor_si128(Fold(lanes[0], kFold384), Fold(lanes[1], kFold256)),
                              _mm_xor_si128(Fold(lanes[2], kFold128), lanes[3]));
  for (; length - at >= 16; at += 16) sum = _mm_xor_si128(Fold(sum, kFold128), Load128(data + at));
  std::uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), sum);
  return EdcSliced(EdcSliced(0, folded, sizeof(folded)), data + at, length - at);
}
#endif

// ---- Choosing a path -------------------------------------------------------------------

struct Kernels {
  SectorCodecPath path;
  void (*parity)(std::uint8_t* sector);
  std::uint32_t (*edc)(const std::uint8_t* data, std::size_t length);
};

constexpr Kernels kPortableKernels{SectorCodecPath::kPortable, portable::ComputeParity, EdcPortable};
#if defined(NIMBROVA_CODEC_X86)
constexpr Kernels kSsse3Kernels{SectorCodecPath::kSsse3, ssse3::ComputeParity, EdcClmul};
#endif
#if defined(NIMBROVA_CODEC_AVX2)
constexpr Kernels kAvx2Kernels{SectorCodecPath::kAvx2, avx2::ComputeParity, EdcClmul};
#endif

// The kernels of `path` when this build has them and the processor runs them.
const Kernels* KernelsOf(SectorCodecPath path) {
  switch (path) {
    case SectorCodecPath::kPortable:
      return &kPortableKernels;
#if defined(NIMBROVA_CODEC_X86)
    case SectorCodecPath::kSsse3:
      __builtin_cpu_init();
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("pclmul") ? &kSsse3Kernels : nullptr;
#endif
#if defined(NIMBROVA_CODEC_AVX2)
    case SectorCodecPath::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") ? &kAvx2Kernels : nullptr;
#endif
    default:
      return nullptr;
  }
}

std::atomic<const Kernels*>& ActiveKernels() {
  static std::atomic<const Kernels*> active{[] {
    for (const SectorCodecPath path : {SectorCodecPath::kAvx2, SectorCodecPath::kSsse3}) {
      if (const Kernels* kernels = KernelsOf(path)) return kernels;
    }
    return &kPortableKernels;
  }()};
  return active;
}

const Kernels& Active() { return *ActiveKernels().load(std::memory_order_relaxed); }

// ---- Sector parts ----------------------------------------------------------------------

constexpr std::uint8_t Bcd(std::uint32_t value) {
  return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10);
}

void WriteBcdMsf(std::uint8_t* out, std::uint32_t sectors) {
  out[0] = Bcd(sectors / 4500);
  out[1] = Bcd(sectors / 75 % 60);
  out[2] = Bcd(sectors % 75);
}

void WriteBcdMsf(std::uint8_t* out, const Msf& msf) {
  out[0] = Bcd(msf.minute);
  out[1] = Bcd(msf.second);
  out[2] = Bcd(msf.frame);
}

// The parity of a mode-2 form-1 sector, computed with the header taken as zero.
void ComputeParityWithoutHeader(const Kernels& kernels, std::uint8_t* sector) {
  std::uint8_t header[ecma130::kHeaderBytes];
  std::memcpy(header, sector + kHeaderOffset, sizeof(header));
  std::memset(sector + kHeaderOffset, 0, sizeof(header));
  kernels.parity(sector);
  std::memcpy(sector + kHeaderOffset, header, sizeof(header));
}

bool EdcMatches(const Kernels& kernels, const std::uint8_t* sector, std::size_t first, std::size_t edcOffset) {
  return kernels.edc(sector + first, edcOffset - first) == LoadLE32(sector + edcOffset);
}

// Recomputes the parity of a copy (bytes 0..2075, the header zeroed when asked) and
// compares it with the sector's.
bool ParityMatches(const Kernels& kernels, const std::uint8_t* sector, bool headerAsZero) {
  std::uint8_t copy[kRawSectorBytes];
  std::memcpy(copy, sector, ecma130::kParityPOffset);
  if (headerAsZero) std::memset(copy + kHeaderOffset, 0, ecma130::kHeaderBytes);
  kernels.parity(copy);
  return std::memcmp(copy + ecma130::kParityPOffset, sector + ecma130::kParityPOffset,
                     ecma130::kParityPBytes + ecma130::kParityQBytes) == 0;
}

// The scrambler's sequence for bytes 12..2351: bit by bit the register's low bit, then
// the register shifts right with bit0 ^ bit1 coming in at bit 14.
constexpr std::array<std::uint8_t, kRawSectorBytes - ecma130::kSyncBytes> MakeScrambler() {
  std::array<std::uint8_t, kRawSectorBytes - ecma130::kSyncBytes> sequence{};
  unsigned reg = 1;
  for (std::uint8_t& byte : sequence) {
    for (int bit = 0; bit < 8; ++bit) {
      byte = static_cast<std::uint8_t>(byte | (reg & 1) << bit);
      reg = (reg >> 1) | (((reg ^ (reg >> 1)) & 1) << 14);
    }
  }
  return sequence;
}
constexpr auto kScrambler = MakeScrambler();

}  // namespace

bool SectorCodecPathAvailable(SectorCodecPath path) { return KernelsOf(path) != nullptr; }

SectorCodecPath ActiveSectorCodecPath() { return Active().path; }

bool UseSectorCodecPath(SectorCodecPath path) {
  const Kernels* kernels = KernelsOf(path);
  if (kernels == nullptr) return false;
  ActiveKernels().store(kernels, std::memory_order_relaxed);
  return true;
}

void WriteSyncAndHeader(std::uint8_t* sector, std::int32_t lba, std::uint8_t mode) {
  std::memcpy(sector, ecma130::kSyncPattern, ecma130::kSyncBytes);
  WriteBcdMsf(sector + kHeaderOffset, LbaToMsf(lba));
  sector[ecma130::kModeByteOffset] = mode;
}

std::uint32_t ComputeEdc(const std::uint8_t* data, std::size_t length) { return Active().edc(data, length); }

void EncodeMode1Sector(std::uint8_t* sector, std::int32_t lba) {
  const Kernels& kernels = Active();
  WriteSyncAndHeader(sector, lba, 1);
  StoreLE32(sector + ecma130::kMode1EdcOffset, kernels.edc(sector, ecma130::kMode1EdcOffset));
  std::memset(sector + ecma130::kMode1ZeroOffset, 0, ecma130::kMode1ZeroBytes);
  kernels.parity(sector);
}

void EncodeMode2Form1Sector(std::uint8_t* sector, std::int32_t lba) {
  const Kernels& kernels = Active();
  WriteSyncAndHeader(sector, lba, 2);
  StoreLE32(sector + ecma130::kMode2Form1EdcOffset,
            kernels.edc(sector + ecma130::kSubheaderOffset, ecma130::kMode2Form1EdcOffset - ecma130::kSubheaderOffset));
  ComputeParityWithoutHeader(kernels, sector);
}

void EncodeMode2Form2Sector(std::uint8_t* sector, std::int32_t lba) {
  const Kernels& kernels = Active();
  WriteSyncAndHeader(sector, lba, 2);
  StoreLE32(sector + ecma130::kMode2Form2EdcOffset,
            kernels.edc(sector + ecma130::kSubheaderOffset, ecma130::kMode2Form2EdcOffset - ecma130::kSubheaderOffset));
}

bool CheckMode1Sector(const std::uint8_t* sector) {
  const Kernels& kernels = Active();
  return EdcMatches(kernels, sector, 0, ecma130::kMode1EdcOffset) && ParityMatches(kernels, sector, false);
}

bool CheckMode2Form1Sector(const std::uint8_t* sector) {
  const Kernels& kernels = Active();
  return EdcMatches(kernels, sector, ecma130::kSubheaderOffset, ecma130::kMode2Form1EdcOffset) &&
         ParityMatches(kernels, sector, true);
}

void WriteSubchannelQ(std::uint8_t* q12, std::uint8_t control, std::uint8_t track, std::uint8_t index,
                      std::int32_t relativeSectors, std::int32_t lba) {
  q12[0] = static_cast<std::uint8_t>(control << 4 | 1);
  q12[1] = Bcd(track);
  q12[2] = Bcd(index);
  const std::int64_t relative = relativeSectors;
  WriteBcdMsf(q12 + 3, static_cast<std::uint32_t>(relative < 0 ? -relative : relative));
  q12[6] = 0;
  WriteBcdMsf(q12 + 7, LbaToMsf(lba));
  StoreBE16(q12 + 10, static_cast<std::uint16_t>(~Crc16Ccitt(q12, 10)));
}

void InterleaveSubchannel(const std::uint8_t* q12, bool p, std::uint8_t* raw96) {
  for (std::size_t i = 0; i < ecma130::kSubchannelBytes; ++i) {
    const unsigned q = (q12[i / 8] >> (7 - i % 8)) & 1;
    raw96[i] = static_cast<std::uint8_t>((p ? 0x80 : 0) | q << 6);
  }
}

void InterleaveLinearSubchannel(const std::uint8_t* linear96, std::uint8_t* raw96) {
  constexpr std::size_t kChannelBytes = ecma130::kSubchannelBytes / 8;
  for (std::size_t i = 0; i < ecma130::kSubchannelBytes; ++i) {
    unsigned byte = 0;
    for (std::size_t channel = 0; channel < 8; ++channel) {
      const unsigned bit = (linear96[channel * kChannelBytes + i / 8] >> (7 - i % 8)) & 1;
      byte |= bit << (7 - channel);
    }
    raw96[i] = static_cast<std::uint8_t>(byte);
  }
}

void ScrambleSector(std::uint8_t* sector) {
  std::uint8_t* bytes = sector + ecma130::kSyncBytes;
  for (std::size_t i = 0; i < kScrambler.size(); ++i) bytes[i] ^= kScrambler[i];
}

}  // namespace nimbrova
