/*
 * Tests the Linux console calls by pointing a standard stream at a temporary file through
 * Redirect, making the call, then reading the file back and checking bytes and return values.
 */
#include "platform/console.h"

#include "platform/posix/redirect_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace nimbrova::os {
namespace {

namespace fs = std::filesystem;

using testing::Redirect;

// The process id in the name keeps test processes running at once from sharing a file.
fs::path TempFile(const char* name) {
  return fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConsoleTest, InputLinesLoseTheirLineEnds) {
  const fs::path input = TempFile("nimbrova-console-in");
  // The input has a "\r\n" end, a "\n" end, an empty line and a last line with no end at all.
  std::ofstream(input, std::ios::binary) << "ok\r\nyes\n\nlast";
  std::vector<std::string> lines;
  {
    Redirect redirect(STDIN_FILENO, input, "rb");
    // Clears stdin's end-of-file and error flags, so reading starts fresh on the new file and the
    // stream is not left at end of file afterwards.
    std::clearerr(stdin);
    std::string line = "stale";
    while (ReadStandardInputLine(&line)) lines.push_back(line);
    // The final false return must empty the line that held "stale".
    EXPECT_EQ(line, "");
    std::clearerr(stdin);
  }
  fs::remove(input);
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "yes", "", "last"}));
}

TEST(ConsoleTest, PrintWritesUtf8AndReturnsTheBytes) {
  const fs::path output = TempFile("nimbrova-console-out");
  int narrow = 0;
  int wide = 0;
  {
    Redirect redirect(STDOUT_FILENO, output, "wb");
    // %ws in the narrow format and %S in the wide one each take a string of the other width.
    narrow = ConsolePrint("Mount %ws to drive %d ", u"caf\u00e9.iso", 2);
    wide = ConsolePrintWide(u"%s|%S\n", u"\u00e9", "x");
  }
  const std::string text = ReadAll(output);
  fs::remove(output);
  EXPECT_EQ(text, "Mount caf\xc3\xa9.iso to drive 2 \xc3\xa9|x\n");
  // "Mount " 6 + "café.iso" 9 (é takes 2 bytes) + " to drive " 10 + "2" 1 + " " 1 = 27; the wide
  // call gives é 2 + "|" + "x" + "\n" = 5.
  EXPECT_EQ(narrow, 27);
  EXPECT_EQ(wide, 5);
}

TEST(ConsoleTest, StandardErrorKeepsItsPlaceBetweenOutputLines) {
  const fs::path output = TempFile("nimbrova-console-both");
  {
    // Both streams append to one file, so the file shows the order the bytes left in.
    Redirect out(STDOUT_FILENO, output, "ab");
    Redirect err(STDERR_FILENO, output, "ab");
    WriteStandardOutput("one\n");
    WriteStandardError("two\n");
    WriteStandardOutput("three\n");
  }
  const std::string text = ReadAll(output);
  fs::remove(output);
  // The interleaved order shows that standard output was not held back behind the error write.
  EXPECT_EQ(text, "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace nimbrova::os
