/*
 * Checks that the POSIX versions of the Windows-style file calls give the same results and
 * last-error codes as their Windows counterparts. The calls covered are path folding, buffer
 * sizing, seeking and reading, whole-file reads, create dispositions, attributes, folders, renames
 * and deletes. Each TEST_F gets a fresh temporary tree from FileTest and runs with "work" as the
 * current folder, so relative inputs are resolved against a known place. Most tests are tables of
 * cases run in a loop. Before a call whose error code is checked, last error is reset to 0, so the
 * code seen comes from that call.
 */
#include "platform/file.h"

#include "common/strings.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrova::os {
namespace {

namespace fs = std::filesystem;

std::u16string U16(const std::string& text) { return Utf8ToUtf16(text); }

// Each case works in its own folder "work" below a fresh temporary folder; "work" is also
// the current folder, so relative paths have a known parent.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nimbrova-file-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so pattern holds the created folder's
    // name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Resolved with canonical so that work_ and root_ have no symlinks left, and expected full
    // paths built from them can be compared as text with paths built from the current folder.
    root_ = fs::canonical(pattern);
    work_ = root_ / "work";
    fs::create_directory(work_);
    previous_ = fs::current_path();
    // From here on, ".." from the current folder is root_, which the "..", "../x/" cases rely on.
    fs::current_path(work_);
  }
  void TearDown() override {
    // The process's current folder lies inside root_, so it is moved out before the tree is
    // removed.
    fs::current_path(previous_);
    std::error_code ignored;
    // Gives write permission back to the file that AttributesOfFilesAndFolders makes
    // owner-read-only; the ignored error covers tests where that file does not exist.
    fs::permissions(root_ / "work" / "readonly.bin", fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  // Absolute UTF-16 path of a name inside work_, for calls that should not depend on the current
  // folder.
  std::u16string Path(const std::string& name) const { return U16((work_ / name).string()); }

  void WriteBytes(const std::string& name, const std::string& bytes) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the caller's next line.
    std::ofstream(work_ / name, std::ios::binary) << bytes;
  }

  fs::path root_;
  fs::path work_;
  fs::path previous_;
};

std::u16string FullPath(const std::u16string& input) {
  char16_t buffer[1024] = {};
  const std::uint32_t length = GetFullPathNameW(input.c_str(), 1024, buffer);
  EXPECT_GT(length, 0u) << Utf16ToUtf8(input);
  // The returned count must equal the text's length, so on success the count excludes the
  // terminating NUL.
  EXPECT_EQ(length, WideLength(buffer));
  return buffer;
}

TEST_F(FileTest, FullPathFoldsTheTextWithoutLookingAtTheDisk) {
  const std::string cwd = work_.string();
  const std::string parent = root_.string();
  struct Case {
    std::string input;
    std::string expected;
  };
  // Rules shown: ".." above "/" stays at "/", runs of separators fold to one, a trailing separator
  // is kept, a bare "." or ".." has none, and dots inside names are ordinary characters.
  // "missing/folder/" folds although it does not exist.
  const Case cases[] = {
      {"/a/b/c", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/a/./b/.", "/a/b"},
      {"//a///b//c", "/a/b/c"},
      {"/a/b/", "/a/b/"},
      {"/a/b//", "/a/b/"},
      {"/a/b/..", "/a"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/", "/"},
      {"name.cue", cwd + "/name.cue"},
      {"./name.cue", cwd + "/name.cue"},
      {"sub/../other/x.bin", cwd + "/other/x.bin"},
      {"missing/folder/", cwd + "/missing/folder/"},
      {".", cwd},
      {"..", parent},
      {"../x/", parent + "/x/"},
      {"a..b/.c/..d", cwd + "/a..b/.c/..d"},
      {"caf\xc3\xa9.iso", cwd + "/caf\xc3\xa9.iso"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(FullPath(U16(c.input))), c.expected) << "input " << c.input;
  }
}

TEST_F(FileTest, FullPathOfAnEmptyOrNullPathFails) {
  char16_t buffer[16];
  SetLastError(0);
  // An empty path and a null pointer both fail, but with different codes.
  EXPECT_EQ(GetFullPathNameW(u"", 16, buffer), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidName);
  EXPECT_EQ(GetFullPathNameW(nullptr, 16, buffer), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// GetFullPathNameW, GetLongPathNameW and GetTempPathW share the Windows convention: the
// length without the NUL when the text fits, else the size needed with the NUL.
TEST_F(FileTest, BufferFunctionsAnswerTheNeededSizeWhenTheBufferIsTooSmall) {
  WriteBytes("abc.bin", "x");
  const std::u16string file = Path("abc.bin");
  ::setenv("TMPDIR", "/var/tmp", 1);
  struct Call {
    const char* name;
    std::u16string expected;
    // Adapts each function to one signature: GetFullPathNameW takes units before buffer,
    // GetLongPathNameW buffer before units, and GetTempPathW ignores the input.
    std::uint32_t (*call)(const std::u16string& input, char16_t* buffer, std::uint32_t units);
  };
  const Call calls[] = {
      {"GetFullPathNameW", file,
       [](const std::u16string& input, char16_t* buffer, std::uint32_t units) {
         return GetFullPathNameW(input.c_str(), units, buffer);
       }},
      {"GetLongPathNameW", file,
       [](const std::u16string& input, char16_t* buffer, std::uint32_t units) {
         return GetLongPathNameW(input.c_str(), buffer, units);
       }},
      {"GetTempPathW", u"/var/tmp/",
       [](const std::u16string&, char16_t* buffer, std::uint32_t units) { return GetTempPathW(units, buffer); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    const auto length = static_cast<std::uint32_t>(c.expected.size());
    // A null buffer of zero units asks for the size: for "/var/tmp/" (9 units) the answer is 10.
    EXPECT_EQ(c.call(file, nullptr, 0), length + 1);

    char16_t small[512];
    // Filled with '#' so any write into a too-small buffer would show in small[0].
    std::fill(std::begin(small), std::end(small), u'#');
    EXPECT_EQ(c.call(file, small, length), length + 1);  // no room for the NUL
    EXPECT_EQ(small[0], u'#') << "a buffer that is too small stays untouched";

    // Exactly length + 1 units fits the text and its NUL, and the answer drops to the length
    // without the NUL.
    EXPECT_EQ(c.call(file, small, length + 1), length);
    EXPECT_EQ(std::u16string(small), c.expected);
  }
  ::unsetenv("TMPDIR");
}

TEST_F(FileTest, TempPathEndsWithOneSeparator) {
  char16_t buffer[512];
  ::setenv("TMPDIR", "/var/tmp/", 1);
  // A TMPDIR that already ends in "/" does not get a second separator.
  ASSERT_GT(GetTempPathW(512, buffer), 0u);
  EXPECT_EQ(std::u16string(buffer), u"/var/tmp/");
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR is treated like an unset one and falls back to "/tmp/".
  ASSERT_GT(GetTempPathW(512, buffer), 0u);
  EXPECT_EQ(std::u16string(buffer), u"/tmp/");
  ::unsetenv("TMPDIR");
  ASSERT_GT(GetTempPathW(512, buffer), 0u);
  EXPECT_EQ(std::u16string(buffer), u"/tmp/");
}

TEST_F(FileTest, LongPathIsThePathItselfAndFailsForAMissingOne) {
  WriteBytes("disc.iso", "x");
  char16_t buffer[512];
  // A relative name comes back unchanged, not expanded to a full path; 8 is the length of
  // "disc.iso".
  EXPECT_EQ(GetLongPathNameW(u"disc.iso", buffer, 512), 8u);
  EXPECT_EQ(std::u16string(buffer), u"disc.iso");

  struct Case {
    std::string path;
    std::uint32_t error;
  };
  // A missing last component gives file-not-found; a missing or non-folder component before it
  // gives path-not-found.
  const Case cases[] = {
      {"missing.iso", kErrorFileNotFound},
      {(work_ / "missing.iso").string(), kErrorFileNotFound},
      {"nofolder/disc.iso", kErrorPathNotFound},
      {"disc.iso/inner", kErrorPathNotFound},  // a file where a folder should be
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetLongPathNameW(U16(c.path).c_str(), buffer, 512), 0u) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST_F(FileTest, ReadSeekAndSizeOfAFile) {
  WriteBytes("data.bin", "0123456789");
  const Handle file = CreateFileW(Path("data.bin").c_str(), kGenericRead, kFileShareRead, kOpenExisting);
  ASSERT_NE(file, kInvalidHandle) << GetLastError();

  std::int64_t size = -1;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size, 10);

  struct Step {
    std::int64_t distance;
    std::uint32_t method;
    std::int64_t position;
    std::uint32_t readLength;
    std::string bytes;
  };
  // Traced: read 4 from 0 leaves 4; +2 gives 6, reads "67" and leaves 8; end-3 gives 7 and the
  // 8-byte read returns 3 bytes; current+0 then stays at 10.
  const Step steps[] = {
      {0, kFileBegin, 0, 4, "0123"},
      {2, kFileCurrent, 6, 2, "67"},
      {-3, kFileEnd, 7, 8, "789"},  // short read at the end is still success
      {0, kFileCurrent, 10, 4, ""},
      {20, kFileBegin, 20, 4, ""},  // past the end is allowed; reading gives nothing
  };
  for (const Step& s : steps) {
    std::int64_t position = -1;
    ASSERT_TRUE(SetFilePointerEx(file, s.distance, &position, s.method));
    EXPECT_EQ(position, s.position);
    char buffer[16] = {};
    // Preset to 99 so the check proves ReadFile writes the count even when it reads 0 bytes.
    std::uint32_t bytesRead = 99;
    ASSERT_TRUE(ReadFile(file, buffer, s.readLength, &bytesRead));
    EXPECT_EQ(std::string(buffer, bytesRead), s.bytes) << "at " << s.position;
  }

  SetLastError(0);
  // A target before the start fails with its own code; a method other than begin, current or end
  // is an invalid parameter.
  EXPECT_FALSE(SetFilePointerEx(file, -1, nullptr, kFileBegin));
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  EXPECT_FALSE(SetFilePointerEx(file, 0, nullptr, 7));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

  EXPECT_TRUE(CloseHandle(file));
  char byte;
  std::uint32_t bytesRead = 99;
  // After CloseHandle the value is stale: reads fail, the count is still set to 0, and a second
  // close also fails.
  EXPECT_FALSE(ReadFile(file, &byte, 1, &bytesRead));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(bytesRead, 0u);
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

// A whole file, or why not: missing and folders cannot be opened (with the Windows code),
// one past the limit says its size.
TEST_F(FileTest, ReadWholeFileReadsUpToItsLimit) {
  WriteBytes("five", "12345");
  WriteBytes("empty", "");
  fs::create_directory(work_ / "folder");
  const struct {
    const char* name;
    std::uint64_t limit;
    WholeFile result;
    std::string bytes;
    std::uint32_t error;  // kErrorSuccess: not checked
  } cases[] = {
      {"five", 5, WholeFile::kRead, "12345", kErrorSuccess},
      {"empty", 0, WholeFile::kRead, "", kErrorSuccess},
      {"five", 4, WholeFile::kTooLarge, "", kErrorSuccess},
      {"missing", 5, WholeFile::kCannotOpen, "", kErrorFileNotFound},
      {"folder", 5, WholeFile::kCannotOpen, "", kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limit));
    // Preset so the checks show bytes is replaced by the file's content, or emptied when nothing
    // is read.
    std::string bytes = "left from before";
    std::uint64_t size = 99;
    EXPECT_EQ(ReadWholeFile(Path(c.name).c_str(), c.limit, &bytes, &size), c.result);
    EXPECT_EQ(bytes, c.bytes);
    if (c.error != kErrorSuccess) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // The size is reported for kTooLarge as well as kRead, so a caller learns how big a refused
    // file is.
    if (c.result != WholeFile::kCannotOpen) {
      EXPECT_EQ(size, fs::file_size(work_ / c.name));
    }
  }
}

TEST_F(FileTest, CreateAlwaysTruncatesAndSaysWhenTheFileWasThere) {
  const std::u16string path = Path("out.bin");
  Handle file = CreateFileW(path.c_str(), kGenericWrite, 0, kCreateAlways);
  ASSERT_NE(file, kInvalidHandle);
  // CreateAlways on a new file sets last error to success, and on an existing one to
  // already-exists while still succeeding.
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  std::uint32_t written = 0;
  ASSERT_TRUE(WriteFile(file, "abcdef", 6, &written));
  EXPECT_EQ(written, 6u);
  ASSERT_TRUE(CloseHandle(file));

  file = CreateFileW(path.c_str(), kGenericRead | kGenericWrite, 0, kCreateAlways);
  ASSERT_NE(file, kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  std::int64_t size = -1;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  // The reopened file was truncated to 0 even though it held 6 bytes.
  EXPECT_EQ(size, 0);
  ASSERT_TRUE(WriteFile(file, "xy", 2, &written));
  ASSERT_TRUE(SetFilePointerEx(file, 0, nullptr, kFileBegin));
  char buffer[4] = {};
  std::uint32_t bytesRead = 0;
  // Asks for 4 bytes after seeking back; only the 2 written exist, so the short read returns "xy".
  ASSERT_TRUE(ReadFile(file, buffer, 4, &bytesRead));
  EXPECT_EQ(std::string(buffer, bytesRead), "xy");
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileTest, OpeningFailsWithTheWindowsCodes) {
  fs::create_directory(work_ / "folder");
  struct Case {
    std::string path;
    std::uint32_t access;
    std::uint32_t disposition;
    std::uint32_t error;
  };
  // An empty path gives path-not-found; a folder, even ".", gives access-denied for any access; an
  // unknown disposition gives invalid-parameter before any lookup.
  const Case cases[] = {
      {"missing.bin", kGenericRead, kOpenExisting, kErrorFileNotFound},
      {"nofolder/missing.bin", kGenericRead, kOpenExisting, kErrorPathNotFound},
      {"nofolder/new.bin", kGenericWrite, kCreateAlways, kErrorPathNotFound},
      {"", kGenericRead, kOpenExisting, kErrorPathNotFound},
      {"folder", kGenericRead, kOpenExisting, kErrorAccessDenied},
      {"folder", kGenericRead | kGenericWrite, kOpenExisting, kErrorAccessDenied},
      {".", kGenericRead, kOpenExisting, kErrorAccessDenied},
      {"missing.bin", kGenericRead, 99, kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(U16(c.path).c_str(), c.access, kFileShareRead, c.disposition), kInvalidHandle)
        << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST_F(FileTest, ANamedPipeWithoutAWriterOpensAtOnceAndReadsAsEmpty) {
  ASSERT_EQ(::mkfifo((work_ / "pipe.iso").c_str(), 0600), 0);
  // If the open waited for a writer, this test would block here.
  const Handle file = CreateFileW(Path("pipe.iso").c_str(), kGenericRead, kFileShareRead, kOpenExisting);
  ASSERT_NE(file, kInvalidHandle);
  char buffer[16];
  std::uint32_t got = 99;
  EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &got));
  EXPECT_EQ(got, 0u);
  CloseHandle(file);
}

TEST_F(FileTest, AttributesOfFilesAndFolders) {
  WriteBytes("plain.bin", "x");
  WriteBytes("readonly.bin", "x");
  // Only the owner read bit is left, so the file has no write bit for anyone.
  fs::permissions(work_ / "readonly.bin", fs::perms::owner_read);

  EXPECT_EQ(GetFileAttributesW(Path("plain.bin").c_str()), kFileAttributeNormal);
  EXPECT_EQ(GetFileAttributesW(u"."), kFileAttributeDirectory);
  if (::geteuid() != 0) {  // root may write anything
    EXPECT_EQ(GetFileAttributesW(Path("readonly.bin").c_str()), kFileAttributeReadonly);
  }

  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(u"missing.bin"), kInvalidFileAttributes);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(GetFileAttributesW(u"nofolder/missing.bin"), kInvalidFileAttributes);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

// The steps run in order on one folder; each one's result and last error are those of
// the Windows function.
TEST_F(FileTest, FoldersRenamesAndDeletesAnswerLikeWindows) {
  WriteBytes("old.bin", "old");
  WriteBytes("new.bin", "new");
  struct Step {
    const char* name;
    std::function<bool()> call;
    bool ok;
    std::uint32_t error;
  };
  const Step steps[] = {
      {"create a folder", [] { return CreateDirectoryW(u"made"); }, true, 0},
      {"create it again", [] { return CreateDirectoryW(u"made"); }, false, kErrorAlreadyExists},
      {"create over a file", [] { return CreateDirectoryW(u"old.bin"); }, false, kErrorAlreadyExists},
      {"create in a missing folder", [] { return CreateDirectoryW(u"nofolder/made"); }, false, kErrorPathNotFound},
      {"move onto a file", [] { return MoveFileExW(u"new.bin", u"old.bin", 0); }, false, kErrorAlreadyExists},
      {"move a missing file", [] { return MoveFileExW(u"missing.bin", u"x.bin", 0); }, false, kErrorFileNotFound},
      {"move onto a file, replacing it",
       [] { return MoveFileExW(u"new.bin", u"old.bin", kMoveFileReplaceExisting); }, true, 0},
      {"delete the moved file's old name", [] { return DeleteFileW(u"new.bin"); }, false, kErrorFileNotFound},
      {"delete a folder", [] { return DeleteFileW(u"made"); }, false, kErrorAccessDenied},
      {"delete a null path", [] { return DeleteFileW(nullptr); }, false, kErrorInvalidParameter},
  };
  for (const Step& step : steps) {
    SetLastError(0);
    EXPECT_EQ(step.call(), step.ok) << step.name;
    // For successful steps the error column is 0 and is not checked.
    if (!step.ok) {
      EXPECT_EQ(GetLastError(), step.error) << step.name;
    }
  }
  EXPECT_TRUE(fs::is_directory(work_ / "made"));
  std::ifstream in(work_ / "old.bin");
  // The replacing move left old.bin with new.bin's content.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_TRUE(DeleteFileW(u"old.bin"));
  EXPECT_FALSE(fs::exists(work_ / "old.bin"));
}

TEST_F(FileTest, ModuleFileNameIsThisExecutableAndIsCutLikeWindows) {
  char16_t buffer[4096];
  const std::uint32_t length = GetModuleFileNameW(buffer, 4096);
  ASSERT_GT(length, 0u);
  // Compared with the resolved /proc/self/exe, so the answer is the real path of the running test
  // program.
  EXPECT_EQ(fs::path(Utf16ToUtf8(buffer)), fs::canonical("/proc/self/exe"));

  char16_t small[4];
  SetLastError(0);
  // With 4 units the name is cut to 3 units plus a NUL, and the answer is the buffer size with an
  // insufficient-buffer code.
  EXPECT_EQ(GetModuleFileNameW(small, 4), 4u);
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(std::u16string(small), std::u16string(buffer, 3));
}

}  // namespace
}  // namespace nimbrova::os
