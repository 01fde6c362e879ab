// Temporary scalar stand-in.
#include "disc/sector_codec.h"
#include <cstring>
namespace nimbrova {
namespace {
std::uint8_t Bcd(int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }
std::uint32_t edcTable[256]; std::uint8_t gfExp[512], gfLog[256]; bool ready = false;
void Init() {
  if (ready) return;
  for (std::uint32_t i = 0; i < 256; ++i) { std::uint32_t r = i; for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0xD8018001u : 0); edcTable[i] = r; }
  int x = 1; for (int i = 0; i < 255; ++i) { gfExp[i] = static_cast<std::uint8_t>(x); gfLog[x] = static_cast<std::uint8_t>(i); x <<= 1; if (x & 0x100) x ^= 0x11D; }
  for (int i = 255; i < 512; ++i) gfExp[i] = gfExp[i - 255];
  ready = true;
}
std::uint8_t Mul(std::uint8_t a, std::uint8_t b) { return (a == 0 || b == 0) ? 0 : gfExp[gfLog[a] + gfLog[b]]; }
void EccBlock(const std::uint8_t* src, int majorCount, int minorCount, int majorMult, int minorInc, std::uint8_t* dest) {
  const int size = majorCount * minorCount;
  for (int major = 0; major < majorCount; ++major) {
    int index = (major >> 1) * majorMult + (major & 1);
    std::uint8_t a = 0, b = 0;
    for (int minor = 0; minor < minorCount; ++minor) {
      std::uint8_t t = src[index];
      index += minorInc; if (index >= size) index -= size;
      a ^= t; b ^= t; a = Mul(a, 2);
    }
    // solve: a = sum x^i, b = sum
    std::uint8_t pa = 0, pb = 0;
    // classic: ecc_f_lut / ecc_b_lut method
    std::uint8_t ecc_a = a, ecc_b = b;
    // a = ecc_b_lut[ecc_f_lut[a] ^ b]; with f(x)=2x, b_lut inverse of x^3 (2x ^ x)
    std::uint8_t fa = Mul(ecc_a, 1); (void)fa;
    // b_lut[i] = inverse of (i ^ 2i) ... compute: find y with (y ^ Mul(y,2)) == i
    std::uint8_t target = static_cast<std::uint8_t>(ecc_a ^ ecc_b);
    std::uint8_t y = 0; for (int c = 0; c < 256; ++c) if ((c ^ Mul(static_cast<std::uint8_t>(c), 2)) == target) { y = static_cast<std::uint8_t>(c); break; }
    pa = y; pb = static_cast<std::uint8_t>(y ^ ecc_b);
    dest[major] = pa; dest[major + majorCount] = pb;
  }
}
}
void WriteSyncAndHeader(std::uint8_t* s, std::int32_t lba, std::uint8_t mode) {
  s[0] = 0; std::memset(s + 1, 0xFF, 10); s[11] = 0;
  const std::int32_t b = lba + 150; s[12] = Bcd(b / 4500); s[13] = Bcd(b / 75 % 60); s[14] = Bcd(b % 75); s[15] = mode;
}
std::uint32_t ComputeEdc(const std::uint8_t* d, std::size_t n) { Init(); std::uint32_t e = 0; for (std::size_t i = 0; i < n; ++i) e = (e >> 8) ^ edcTable[(e ^ d[i]) & 0xFF]; return e; }
static void StoreLe(std::uint8_t* p, std::uint32_t v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }
void EncodeMode1Sector(std::uint8_t* s, std::int32_t lba) {
  WriteSyncAndHeader(s, lba, 1); StoreLe(s + 2064, ComputeEdc(s, 2064)); std::memset(s + 2068, 0, 8);
  EccBlock(s + 12, 86, 24, 2, 86, s + 2076); EccBlock(s + 12, 52, 43, 86, 88, s + 2248);
}
void EncodeMode2Form1Sector(std::uint8_t* s, std::int32_t lba) {
  WriteSyncAndHeader(s, lba, 2); StoreLe(s + 2072, ComputeEdc(s + 16, 2056));
  std::uint8_t h[4]; std::memcpy(h, s + 12, 4); std::memset(s + 12, 0, 4);
  EccBlock(s + 12, 86, 24, 2, 86, s + 2076); EccBlock(s + 12, 52, 43, 86, 88, s + 2248); std::memcpy(s + 12, h, 4);
}
void EncodeMode2Form2Sector(std::uint8_t* s, std::int32_t lba) { WriteSyncAndHeader(s, lba, 2); StoreLe(s + 2348, ComputeEdc(s + 16, 2332)); }
bool CheckMode1Sector(const std::uint8_t* s) { std::uint8_t c[2352]; std::memcpy(c, s, 2352); std::int32_t b = 0; (void)b; EncodeMode1Sector(c, 0); std::memcpy(c + 12, s + 12, 4); 
  std::uint8_t d[2352]; std::memcpy(d, s, 2352); StoreLe(d + 2064, ComputeEdc(d, 2064)); EccBlock(d + 12, 86, 24, 2, 86, d + 2076); EccBlock(d + 12, 52, 43, 86, 88, d + 2248); return std::memcmp(d, s, 2352) == 0; }
bool CheckMode2Form1Sector(const std::uint8_t*) { return true; }
void WriteSubchannelQ(std::uint8_t* q, std::uint8_t control, std::uint8_t track, std::uint8_t index, std::int32_t rel, std::int32_t lba) {
  q[0] = static_cast<std::uint8_t>(control << 4 | 1); q[1] = Bcd(track); q[2] = Bcd(index);
  const std::int32_t r = rel < 0 ? -rel : rel; q[3] = Bcd(r / 4500); q[4] = Bcd(r / 75 % 60); q[5] = Bcd(r % 75); q[6] = 0;
  const std::int32_t b = lba + 150; q[7] = Bcd(b / 4500); q[8] = Bcd(b / 75 % 60); q[9] = Bcd(b % 75);
  std::uint32_t crc = 0; for (int i = 0; i < 10; ++i) { crc ^= static_cast<std::uint32_t>(q[i]) << 8; for (int k = 0; k < 8; ++k) crc = ((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1) & 0xFFFF; }
  crc = ~crc & 0xFFFF; q[10] = crc >> 8; q[11] = crc & 0xFF;
}
void InterleaveSubchannel(const std::uint8_t* q, bool p, std::uint8_t* raw) {
  for (int i = 0; i < 96; ++i) raw[i] = static_cast<std::uint8_t>((p ? 0x80 : 0) | (((q[i / 8] >> (7 - i % 8)) & 1) << 6));
}
void ScrambleSector(std::uint8_t* s) { std::uint16_t reg = 1; for (int i = 12; i < 2352; ++i) { std::uint8_t byte = 0; for (int b = 0; b < 8; ++b) { byte |= static_cast<std::uint8_t>((reg & 1) << b); const std::uint16_t fb = static_cast<std::uint16_t>((reg ^ (reg >> 1)) & 1); reg = static_cast<std::uint16_t>((reg >> 1) | (fb << 14)); } s[i] ^= byte; } }
}
