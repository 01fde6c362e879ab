/*
 * Tests the packing and folding of extension keys, how GetExtensionInfo finds the last dot of the
 * file name only, the two kinds of report FormatOpenError writes and their truncation, and that a
 * loader notice is handed out once.
 */
#include "loader/loader.h"

#include "platform/system.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrova {
namespace {

TEST(ExtensionKey, PacksUpToFourFoldedCharacters) {
  // 'c' (0x63) fills the lowest byte, then 'u' and 'e'. The fourth byte stays zero because there
  // are only three characters. "ASHD" folds to the key of "ashd".
  static_assert(MakeExtensionKey("cue") == 0x00657563u);
  static_assert(MakeExtensionKey("ASHD") == 0x64687361u);
  struct Case {
    const char16_t* path;
    bool hasExtension;
    std::uint32_t key;
    std::size_t length;
  };
  // "x.ashdisc" keys on "ashd" but reports length 7. "x.tar.gz" uses the last dot. "x." has an
  // extension of length 0 and key 0.
  const Case cases[] = {
      {u"/d/x.iso", true, MakeExtensionKey("iso"), 3},
      {u"/d/X.ISO", true, MakeExtensionKey("iso"), 3},
      {u"/d/game.BIN", true, MakeExtensionKey("bin"), 3},
      {u"/d/x.ashdisc", true, MakeExtensionKey("ashd"), 7},
      {u"/d/x.AshDisc2", true, MakeExtensionKey("ashd"), 8},
      {u"/d/x.bins", true, MakeExtensionKey("bins"), 4},
      {u"/d/x.tar.gz", true, MakeExtensionKey("gz"), 2},
      {u"/d/x.", true, 0, 0},
      {u"/d/image", false, 0, 0},
      {u"/d/my.folder/image", false, 0, 0},  // a dot in a folder's name is no extension
      {u"", false, 0, 0},
      // Each character is reduced to its low 8 bits: U+0169 counts as 0x69 ('i').
      {u"/d/x.\u0169so", true, MakeExtensionKey("iso"), 3},
  };
  for (const Case& c : cases) {
    // The case index comes from pointer arithmetic on the array.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const ExtensionInfo info = GetExtensionInfo(c.path);
    EXPECT_EQ(info.hasExtension, c.hasExtension);
    EXPECT_EQ(info.key, c.key);
    EXPECT_EQ(info.length, c.length);
  }
}

TEST(FormatOpenError, MissingFilesAndSystemErrors) {
  char16_t text[kErrorTextUnits];
  EXPECT_EQ(FormatOpenError(text, u"/d/e/x.iso", os::kErrorFileNotFound), kLoaderFileMissing);
  EXPECT_EQ(std::u16string(text), u"Can't find the file /d/e/x.iso.");
  EXPECT_EQ(FormatOpenError(text, u"/d/e/x.iso", os::kErrorPathNotFound), kLoaderFileMissing);
  EXPECT_EQ(std::u16string(text), u"Can't find the file /d/e/x.iso.");
  EXPECT_EQ(FormatOpenError(text, u"/d/e/x.iso", os::kErrorAccessDenied), kLoaderSystemError);
  EXPECT_EQ(std::u16string(text), u"Access is denied.\n5\nx.iso");
  EXPECT_EQ(FormatOpenError(text, u"noslash.iso", os::kErrorSharingViolation), kLoaderSystemError);
  // The sharing-violation text comes from the platform, so the expected string is built from
  // SystemErrorText, followed by the code 32 as printed.
  EXPECT_EQ(std::u16string(text), os::SystemErrorText(os::kErrorSharingViolation) + u"\n32\nnoslash.iso");
  // Code 0 takes the thread's last error.
  os::SetLastError(os::kErrorFileNotFound);
  EXPECT_EQ(FormatOpenError(text, u"/d/y.iso", 0), kLoaderFileMissing);
  EXPECT_EQ(std::u16string(text), u"Can't find the file /d/y.iso.");
  // A path longer than the buffer is cut, and the text stays terminated.
  const std::u16string longPath = u"/" + std::u16string(700, u'p');
  // The 701-unit path overflows the 512-unit buffer, so the text is cut to 511 units plus its
  // terminator.
  EXPECT_EQ(FormatOpenError(text, longPath.c_str(), os::kErrorFileNotFound), kLoaderFileMissing);
  EXPECT_EQ(std::u16string(text).size(), kErrorTextUnits - 1);
}

TEST(LoaderNotice, TakenOnce) {
  // Expects that no earlier test in the process left a notice behind.
  EXPECT_EQ(TakeLoaderNotice(), u"");
  SetLoaderNotice(u"Error to parse .cue, line 1: FILE");
  EXPECT_EQ(TakeLoaderNotice(), u"Error to parse .cue, line 1: FILE");
  EXPECT_EQ(TakeLoaderNotice(), u"");
}

}  // namespace
}  // namespace nimbrova
