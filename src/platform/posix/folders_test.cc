/*
 * Checks how GetSpecialFolderPath picks, creates and refuses special folders, by changing
 * NIMBROVA_ROOT, HOME and XDG_CACHE_HOME inside each test. Environment saves each variable before
 * changing it and puts it back when the test ends. FoldersTest gives each test a fresh temporary
 * folder, and Folder turns a failed call into "(none)" so it can be compared as text.
 */
#include "platform/folders.h"

#include "common/strings.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace nimbrova::os {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for the life of the object and puts back what they were.
class Environment {
 public:
  void Set(const char* name, const std::string& value) {
    const char* previous = std::getenv(name);
    // Only the name pointer is kept, so it must outlive the object; the tests pass string
    // literals.
    saved_.push_back({name, previous != nullptr, previous != nullptr ? previous : ""});
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    // Restored newest first, so a variable set twice ends at the value saved before its first Set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->wasSet) {
        ::setenv(it->name, it->value.c_str(), 1);
      } else {
        ::unsetenv(it->name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    bool wasSet;
    std::string value;
  };
  std::vector<Saved> saved_;
};

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nimbrova-folders-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The folder's path, or "(none)" when the call fails.
  static std::string Folder(std::uint32_t csidl) {
    char16_t path[kMaxPath];
    return GetSpecialFolderPath(csidl, path) ? Utf16ToUtf8(path) : "(none)";
  }

  fs::path root_;
};

TEST_F(FoldersTest, CommonFolderIsBelowTheSystemRootAndIsCreated) {
  Environment environment;
  fs::create_directory(root_ / "system");
  // The trailing "/" on the root must not show up in the answer.
  environment.Set("NIMBROVA_ROOT", (root_ / "system").string() + "/");
  EXPECT_EQ(Folder(kCsidlCommonAppData), (root_ / "system" / "cache").string());
  EXPECT_TRUE(fs::is_directory(root_ / "system" / "cache"));

  environment.Set("NIMBROVA_ROOT", (root_ / "missing").string());
  // Under a missing root the mkdir of "cache" fails, and the writability check then refuses the
  // folder.
  EXPECT_EQ(Folder(kCsidlCommonAppData), "(none)") << "a system root that is not there";
}

TEST_F(FoldersTest, CommonFolderWithoutASystemRootIsTheMachineCacheWhenWritable) {
  Environment environment;
  if (std::getenv("NIMBROVA_ROOT") != nullptr) environment.Set("NIMBROVA_ROOT", "");
  // Mirrors IsWritableFolder's write-and-search check, so the test passes whether or not the
  // machine folder may be written.
  const bool writable = ::access("/var/cache", W_OK | X_OK) == 0;
  EXPECT_EQ(Folder(kCsidlCommonAppData), writable ? "/var/cache" : "(none)");
}

TEST_F(FoldersTest, UserFolderFollowsTheXdgRules) {
  Environment environment;
  environment.Set("HOME", root_.string());
  environment.Set("XDG_CACHE_HOME", (root_ / "xdg").string());
  // An absolute XDG_CACHE_HOME is never created, so it fails until the folder exists.
  EXPECT_EQ(Folder(kCsidlAppData), "(none)") << "$XDG_CACHE_HOME is not created";
  fs::create_directory(root_ / "xdg");
  EXPECT_EQ(Folder(kCsidlAppData), (root_ / "xdg").string());

  environment.Set("XDG_CACHE_HOME", "relative/cache");
  // The relative value makes the call fall back to HOME, and "$HOME/.cache" is created on the way.
  EXPECT_EQ(Folder(kCsidlAppData), (root_ / ".cache").string()) << "a relative $XDG_CACHE_HOME is ignored";
  EXPECT_TRUE(fs::is_directory(root_ / ".cache"));
}

TEST_F(FoldersTest, OtherFoldersAreRefused) {
  char16_t path[kMaxPath];
  SetLastError(0);
  EXPECT_FALSE(GetSpecialFolderPath(0x05, path));  // CSIDL_PERSONAL
  // Any csidl other than the two cache folders is refused before any folder is looked at.
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace nimbrova::os
