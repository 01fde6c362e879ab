/*
 * Google Test cases for the Linux system layer: the errno-to-Windows code mapping and its texts,
 * the per-thread last error, the heap wrappers, environment lookup, UTF-8 as the ANSI code page,
 * sleeping and ticks, and wide formatting of eight-bit strings. Each test calls the public
 * functions directly and checks them against fixed values.
 */
#include "platform/system.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace nimbrova::os {
namespace {

TEST(SystemTest, ErrnoValuesMapToWindowsCodes) {
  struct Case {
    int errnoValue;
    std::uint32_t code;
  };
  // Several errno values share one code; EACCES, EPERM and EISDIR all give access denied. Codes
  // without a named constant are written as numbers.
  const Case cases[] = {
      {0, kErrorSuccess},
      {ENOENT, kErrorFileNotFound},
      {ENOTDIR, kErrorPathNotFound},
      {EMFILE, kErrorTooManyOpenFiles},
      {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},
      {EISDIR, kErrorAccessDenied},
      {EBADF, kErrorInvalidHandle},
      {ENOMEM, kErrorNotEnoughMemory},
      {EBUSY, kErrorSharingViolation},
      {ETXTBSY, kErrorSharingViolation},
      {EEXIST, kErrorFileExists},
      {EINVAL, kErrorInvalidParameter},
      {EPIPE, kErrorBrokenPipe},
      {ENOTEMPTY, kErrorDirNotEmpty},
      {ENAMETOOLONG, kErrorFilenameExceedRange},
      {EIO, kErrorIoDevice},
      {ETIMEDOUT, kErrorTimeout},
      {ECONNREFUSED, 1225u},
      {ENOTCONN, 233u},
      {ENOSPC, 112u},
      {ENOTTY, kErrorInvalidFunction},
      {EHOSTDOWN, kErrorInvalidFunction},  // no Windows counterpart
      {-1, kErrorInvalidFunction},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorFromErrno(c.errnoValue), c.code) << "errno " << c.errnoValue << " ("
                                                   << std::strerror(c.errnoValue) << ")";
  }
}

TEST(SystemTest, EveryMappedCodeHasASystemText) {
  // Sweeps errno 0 through 149, so any value in that range that maps to a code without an entry in
  // kErrorTexts fails here.
  for (int value = 0; value < 150; ++value) {
    const std::uint32_t code = ErrorFromErrno(value);
    EXPECT_FALSE(SystemErrorText(code).empty()) << "errno " << value << " gives " << code;
  }
}

TEST(SystemTest, SystemTextsUseTheWindowsWording) {
  struct Case {
    std::uint32_t code;
    std::u16string text;
  };
  const Case cases[] = {
      {kErrorFileNotFound, u"The system cannot find the file specified."},
      {kErrorPathNotFound, u"The system cannot find the path specified."},
      {kErrorAccessDenied, u"Access is denied."},
      {kErrorSharingViolation, u"The process cannot access the file because it is being used by another process."},
      {kErrorInsufficientBuffer, u"The data area passed to a system call is too small."},
      {kErrorNegativeSeek, u"An attempt was made to move the file pointer before the beginning of the file."},
      {0xDEADu, u""},
  };
  // 0xDEAD has no entry, which checks that an unknown code gives the empty string.
  for (const Case& c : cases) EXPECT_EQ(SystemErrorText(c.code), c.text) << c.code;
}

TEST(SystemTest, LastErrorBelongsToEachThread) {
  SetLastError(kErrorAccessDenied);
  // Starts at 99 so the check proves the other thread really read a value.
  std::uint32_t seenByOther = 99;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(kErrorFileNotFound);
  });
  other.join();
  // The new thread starts at success, and its own change does not reach this thread.
  EXPECT_EQ(seenByOther, kErrorSuccess);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST(SystemTest, HeapBlocks) {
  auto* block = static_cast<unsigned char*>(HeapAlloc(4096, true));
  ASSERT_NE(block, nullptr);
  // ASSERT stops at the first nonzero byte instead of reporting thousands of failures.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  block[0] = 0x5A;
  block = static_cast<unsigned char*>(HeapReAlloc(block, 1 << 20));
  ASSERT_NE(block, nullptr);
  // Growing the block to 1 MiB must keep its old contents.
  EXPECT_EQ(block[0], 0x5A);
  HeapFree(block);

  // A zero-byte request still returns a block, and HeapFree accepts null.
  void* empty = HeapAlloc(0, false);
  EXPECT_NE(empty, nullptr);
  HeapFree(empty);
  HeapFree(nullptr);

  // The last error is cleared first, so the check sees only what HeapReAlloc set.
  SetLastError(0);
  EXPECT_EQ(HeapReAlloc(nullptr, 16), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(SystemTest, EnvironmentVariables) {
  ::setenv("NIMBROVA_TEST_VALUE", "caf\xc3\xa9", 1);
  EXPECT_EQ(GetEnvironmentVariableW(u"NIMBROVA_TEST_VALUE"), u"caf\u00e9");
  ::unsetenv("NIMBROVA_TEST_VALUE");
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"NIMBROVA_TEST_VALUE"), u"");
  EXPECT_EQ(GetLastError(), kErrorEnvvarNotFound);
}

TEST(SystemTest, AnsiCodePageIsUtf8) {
  // The four-byte UTF-8 character becomes a surrogate pair, checking both directions beyond the
  // two-byte é.
  EXPECT_EQ(AnsiToUtf16("caf\xc3\xa9 \xf0\x9f\x92\xbf"), u"caf\u00e9 \U0001F4BF");
  EXPECT_EQ(Utf16ToAnsi(u"caf\u00e9 \U0001F4BF"), "caf\xc3\xa9 \xf0\x9f\x92\xbf");
}

TEST(SystemTest, SleepAndTicks) {
  const std::uint64_t before = GetTickCount64();
  Sleep(30);
  // Ticks are milliseconds, so at least 30 must pass.
  EXPECT_GE(GetTickCount64() - before, 30u);
  EXPECT_NE(GetCurrentProcessId(), 0u);
  std::uint32_t otherThread = 0;
  std::thread([&] { otherThread = GetCurrentThreadId(); }).join();
  EXPECT_NE(otherThread, GetCurrentThreadId());
}

}  // namespace
}  // namespace nimbrova::os

namespace nimbrova {
namespace {

TEST(TextFormat, EightBitTextIsConvertedFromTheAnsiCodePage) {
  // On Linux the ANSI code page is UTF-8.
  char16_t text[32];
  // %S and %hs both take narrow strings here. The result 6 counts c, a, f, é, | and x, without the
  // terminator.
  EXPECT_EQ(FormatWide(text, 32, u"%S|%hs", "caf\xC3\xA9", "x"), 6u);
  EXPECT_EQ(std::u16string(text), u"caf\u00E9|x");
  // A null narrow argument is printed as (null) rather than dereferenced.
  const FormatArg none[] = {FormatArg(static_cast<const char*>(nullptr))};
  EXPECT_EQ(FormatWideString(u"%S", none), u"(null)");
}

}  // namespace
}  // namespace nimbrova
