/*
 * Tests the byte-order helpers three ways: static_asserts prove loads and stores on one fixed
 * pattern at compile time, runtime tests check loads of bytes with the top bit set and stores
 * between guard bytes, and each store is followed by the matching load.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace nimbrova {
namespace {

// Distinct bytes in a known order, so any swapped or misplaced byte changes the result.
constexpr std::uint8_t kBytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The helpers are constexpr: the same answers at compile time.
static_assert(LoadLE16(kBytes) == 0x2301);
static_assert(LoadLE24(kBytes) == 0x452301);
static_assert(LoadLE32(kBytes) == 0x67452301u);
static_assert(LoadLE64(kBytes) == 0xEFCDAB8967452301ull);
static_assert(LoadBE16(kBytes) == 0x0123);
static_assert(LoadBE24(kBytes) == 0x012345);
static_assert(LoadBE32(kBytes) == 0x01234567u);
static_assert(LoadBE64(kBytes) == 0x0123456789ABCDEFull);

// Wraps a store in a constexpr function that returns an array, so the static_asserts below can
// inspect the bytes written.
constexpr std::array<std::uint8_t, 8> StoredBE64(std::uint64_t v) {
  std::array<std::uint8_t, 8> out{};
  StoreBE64(out.data(), v);
  return out;
}
constexpr std::array<std::uint8_t, 8> StoredLE64(std::uint64_t v) {
  std::array<std::uint8_t, 8> out{};
  StoreLE64(out.data(), v);
  return out;
}
// For 0x0123456789ABCDEF the big-endian store must put 0x01 first and 0xEF last, and the
// little-endian store the reverse.
static_assert(StoredBE64(0x0123456789ABCDEFull)[0] == 0x01 && StoredBE64(0x0123456789ABCDEFull)[7] == 0xEF);
static_assert(StoredLE64(0x0123456789ABCDEFull)[0] == 0xEF && StoredLE64(0x0123456789ABCDEFull)[7] == 0x01);

TEST(Bytes, LoadsBothOrdersOfEveryWidth) {
  // High bytes set, so a sign extension through int promotion would show.
  const std::uint8_t high[8] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8};
  EXPECT_EQ(LoadLE16(high), 0xFEFFu);
  EXPECT_EQ(LoadLE24(high), 0xFDFEFFu);
  EXPECT_EQ(LoadLE32(high), 0xFCFDFEFFu);
  EXPECT_EQ(LoadLE64(high), 0xF8F9FAFBFCFDFEFFull);
  EXPECT_EQ(LoadBE16(high), 0xFFFEu);
  EXPECT_EQ(LoadBE24(high), 0xFFFEFDu);
  EXPECT_EQ(LoadBE32(high), 0xFFFEFDFCu);
  EXPECT_EQ(LoadBE64(high), 0xFFFEFDFCFBFAF9F8ull);
}

TEST(Bytes, StoresExactlyTheirWidth) {
  // Each store writes its own bytes and leaves the guard bytes around them alone.
  struct Case {
    const char* name;
    void (*store)(std::uint8_t*);
    std::array<std::uint8_t, 10> expected;
  };
  // The 24-bit cases pass 0xFFA1B2C3, so the dropped top byte 0xFF must appear nowhere in the
  // buffer.
  const Case cases[] = {
      {"LE16", [](std::uint8_t* p) { StoreLE16(p, 0xA1B2); },
       {0xEE, 0xB2, 0xA1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"LE24", [](std::uint8_t* p) { StoreLE24(p, 0xFFA1B2C3u); },
       {0xEE, 0xC3, 0xB2, 0xA1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"LE32", [](std::uint8_t* p) { StoreLE32(p, 0xA1B2C3D4u); },
       {0xEE, 0xD4, 0xC3, 0xB2, 0xA1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"LE64", [](std::uint8_t* p) { StoreLE64(p, 0xA1B2C3D4E5F60718ull); },
       {0xEE, 0x18, 0x07, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1, 0xEE}},
      {"BE16", [](std::uint8_t* p) { StoreBE16(p, 0xA1B2); },
       {0xEE, 0xA1, 0xB2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"BE24", [](std::uint8_t* p) { StoreBE24(p, 0xFFA1B2C3u); },
       {0xEE, 0xA1, 0xB2, 0xC3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"BE32", [](std::uint8_t* p) { StoreBE32(p, 0xA1B2C3D4u); },
       {0xEE, 0xA1, 0xB2, 0xC3, 0xD4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"BE64", [](std::uint8_t* p) { StoreBE64(p, 0xA1B2C3D4E5F60718ull); },
       {0xEE, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0xEE}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 10> buffer;
    buffer.fill(0xEE);
    // Writing at offset 1 leaves one 0xEE guard before the value and, even for the eight-byte
    // stores, one after it; a byte written outside the width fails the comparison.
    c.store(buffer.data() + 1);
    EXPECT_EQ(buffer, c.expected) << c.name;
  }
}

TEST(Bytes, StoreThenLoadRoundTrips) {
  std::uint8_t buffer[8] = {};
  // Each value has its top bit set to catch a lost sign or shift; the buffer is reused, and each
  // load reads only what the store before it wrote.
  StoreLE16(buffer, 0x8001);
  EXPECT_EQ(LoadLE16(buffer), 0x8001u);
  StoreBE24(buffer, 0x800102);
  EXPECT_EQ(LoadBE24(buffer), 0x800102u);
  StoreLE32(buffer, 0x80010203u);
  EXPECT_EQ(LoadLE32(buffer), 0x80010203u);
  StoreBE64(buffer, 0x8001020304050607ull);
  EXPECT_EQ(LoadBE64(buffer), 0x8001020304050607ull);
}

}  // namespace
}  // namespace nimbrova
