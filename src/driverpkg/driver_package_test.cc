/*
 * Tests the driver package code against a small package linked into the test program, the INF file
 * at NIMBROVA_PACKAGE_INF, and real folders. The INF tests check its bytes, line layout and the
 * values ReadInfValue reads from it. The path tests use fixed temporary paths, so they touch no
 * disk. The PackageFiles fixture points TMPDIR at a fresh folder and restores it afterwards, and
 * its tests expect the package to appear under that folder.
 */
#include "driverpkg/driver_package.h"

#include "common/strings.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

// The package this test program carries in place of the real one.
const std::uint8_t kTestInf[] = {'[', 'V', 'e', 'r', 's', 'i', 'o', 'n', ']', '\r', '\n'};
const std::uint8_t kTestCatalog[] = {'c', 'a', 't'};
const std::uint8_t kTestDriver[] = {0x7F, 'E', 'L', 'F', 0, 1};
const os::LinkedResource kTestPackage[] = {
    {kInfResource, kTestInf, sizeof(kTestInf)},
    {kCatalogResource, kTestCatalog, sizeof(kTestCatalog)},
    {kDriverFileResource, kTestDriver, sizeof(kTestDriver)},
};

}  // namespace
}  // namespace nimbrova

// Links kTestPackage as the program's resources, so FindBinaryResource returns these three byte
// arrays for resources 20-22.
NIMBROVA_LINKED_RESOURCES(nimbrova::kTestPackage)

namespace nimbrova {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string Bytes(const std::uint8_t* data, std::size_t size) { return std::string(data, data + size); }

// The INF as the program carries it, line by line: every directive of the installation.
// Blank lines between the sections are not counted.
const char* const kInfLines[] = {
    "[Version]",
    "Signature=\"$Windows NT$\"",
    "Provider=%PROVIDER%",
    "Class=SCSIAdapter",
    "ClassGUID={4D36E97B-E325-11CE-BFC1-08002BE10318}",
    "DriverVer=05/25/2025,2.2.2.0",
    "CatalogFile=nimbrova.cat",
    "PnpLockdown=1",
    "[Manufacturer]",
    "%PROVIDER%=Models,NTx86,NTamd64,NTarm64",
    "[Models.NTx86]",
    "%ADAPTERNAME%=Driver,root\\nimbrova",
    "[Models.NTamd64]",
    "%ADAPTERNAME%=Driver,root\\nimbrova",
    "[Models.NTarm64]",
    "%ADAPTERNAME%=Driver,root\\nimbrova",
    "[Driver]",
    "CopyFiles=@nimbrova.sys",
    "AddReg=AdapterRegistry",
    "[AdapterRegistry]",
    "HKR,,LocationInformationOverride,,%LOCATION%",
    "[Driver.Services]",
    "AddService=nimbrova,2,Service",
    "[Service]",
    "ServiceType=1",
    "StartType=3",
    "ErrorControl=0",
    "LoadOrderGroup=SCSI Miniport",
    "ServiceBinary=%12%\\nimbrova.sys",
    "AddReg=ServiceRegistry",
    "[ServiceRegistry]",
    "HKR,\"Parameters\\PnpInterface\",\"1\",0x00010001,1",
    "HKR,\"Parameters\",\"BusType\",0x00010001,0x0000000E",
    "[DestinationDirs]",
    "DefaultDestDir=12",
    "[SourceDisksFiles]",
    "nimbrova.sys=1",
    "[SourceDisksNames]",
    "1=%DISKNAME%,,,x64",
    "[SourceDisksNames.x86]",
    "1=%DISKNAME%,,,x86",
    "[SourceDisksNames.amd64]",
    "1=%DISKNAME%,,,x64",
    "[SourceDisksNames.arm64]",
    "1=%DISKNAME%,,,arm64",
    "[Strings]",
    "PROVIDER=\"The Nimbrova developers\"",
    "DISKNAME=\"Nimbrova Install Disk\"",
    "ADAPTERNAME=\"Nimbrova\"",
    "LOCATION=\"Virtual\"",
};

TEST(InfText, MatchesTheLayoutLineByLine) {
  const std::string inf = ReadFile(NIMBROVA_PACKAGE_INF);
  ASSERT_FALSE(inf.empty());
  // Plain ASCII without a byte-order mark; every line ends in CR LF, the last one too.
  for (const char c : inf) ASSERT_TRUE(c > 0 && c < 0x7F && (c >= ' ' || c == '\r' || c == '\n')) << int(c);
  ASSERT_EQ(inf.substr(inf.size() - 2), "\r\n");
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < inf.size();) {
    const std::size_t end = inf.find('\n', start);
    ASSERT_TRUE(end > start && inf[end - 1] == '\r') << "line without CR LF at byte " << start;
    const std::string line = inf.substr(start, end - 1 - start);
    // A CR in the middle of a line would pass the CR LF check, so it is rejected here.
    ASSERT_EQ(line.find('\r'), std::string::npos) << line;
    // Blank lines are skipped, so only the directives are compared with kInfLines.
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), std::size(kInfLines));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], kInfLines[i]) << "line " << i;
}

// What the installation and removal read back from the INF.
TEST(InfText, ValuesReadAsTheProfileFunctionsReadThem) {
  const std::string inf = ReadFile(NIMBROVA_PACKAGE_INF);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // The second case changes the case of section and key, and the lookup still matches.
  for (const Case& c : {Case{"Version", "CatalogFile", "nimbrova.cat"}, Case{"version", "CATALOGFILE", "nimbrova.cat"},
                        Case{"Strings", "PROVIDER", "The Nimbrova developers"},
                        Case{"Service", "LoadOrderGroup", "SCSI Miniport"}}) {
    std::string value;
    ASSERT_TRUE(ReadInfValue(inf, c.section, c.key, &value)) << c.section << " " << c.key;
    EXPECT_EQ(value, c.value);
  }
  std::string value;
  // A key found only in another section is not taken.
  EXPECT_FALSE(ReadInfValue(inf, "Strings", "CatalogFile", &value));
  // A key above any section header and a key on a ';' line are both ignored, so the call fails.
  EXPECT_FALSE(ReadInfValue("CatalogFile=x\r\n[Version]\r\n; CatalogFile=y\r\n", "Version", "CatalogFile", &value));
  // The blanks around the key and value and the quotes are removed, but the value keeps its own
  // case.
  EXPECT_TRUE(ReadInfValue("[Version]\r\n  CatalogFile = \"NIMBROVA.CAT\" \r\n", "Version", "CatalogFile", &value));
  EXPECT_EQ(value, "NIMBROVA.CAT");
}

TEST(PackagePaths, FolderBelowTheTemporaryFolder) {
  struct Case {
    std::string temp;
    std::string folder;  // empty: does not fit
  };
  // "/" plus 248 units is 249 units, and adding "/nimbrova/" gives 259 plus the NUL, which fits;
  // with the full 249 units the result is 260 plus the NUL and fails.
  const std::string deep(249, 'd');
  const Case cases[] = {
      {"/tmp/", "/tmp/nimbrova/"},
      {"/tmp", "/tmp/nimbrova/"},  // the separator added once, never twice
      {"/" + deep.substr(1), "/" + deep.substr(1) + "/nimbrova/"},  // 259 units and the NUL
      {"/" + deep, ""},                                             // one more does not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp.size());
    PathBuffer folder;
    const std::size_t length = BuildPackageFolder(Utf8ToUtf16(c.temp), folder);
    EXPECT_EQ(Utf16ToUtf8(folder), c.folder);
    // On failure the length is 0, which matches the empty expected folder.
    EXPECT_EQ(length, c.folder.size());
  }
}

TEST(PackagePaths, EveryFileOfThePackage) {
  PackagePaths paths;
  ASSERT_TRUE(BuildPackagePaths(u"/var/tmp/", &paths));
  EXPECT_EQ(Utf16ToUtf8(paths.folder), "/var/tmp/nimbrova/");
  EXPECT_EQ(Utf16ToUtf8(paths.inf), "/var/tmp/nimbrova/nimbrova.inf");
  EXPECT_EQ(Utf16ToUtf8(paths.catalog), "/var/tmp/nimbrova/nimbrova.cat");
  const std::string subfolder = Utf16ToUtf8(kDriverSubfolderName);
  EXPECT_EQ(Utf16ToUtf8(paths.subfolder), "/var/tmp/nimbrova/" + subfolder);
  EXPECT_EQ(Utf16ToUtf8(paths.driverFile), "/var/tmp/nimbrova/" + subfolder + "/nimbrova.sys");
  // The folder fits and the driver file (18 units longer) does not.
  const std::u16string temp = u"/" + std::u16string(235, u't') + u"/";
  EXPECT_FALSE(BuildPackagePaths(temp, &paths));
}

// Extraction and deletion in a temporary folder of the test's own ($TMPDIR).
class PackageFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX and creates the folder, so each test gets a folder of its own.
    char pattern[] = "/tmp/driverpkg-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    temp_ = pattern;
    const char* previous = std::getenv("TMPDIR");
    if (previous != nullptr) previous_ = previous;
    // hadPrevious_ separates an unset TMPDIR from an empty one, so TearDown can restore either one
    // exactly.
    hadPrevious_ = previous != nullptr;
    UseTemp(temp_);
  }
  void TearDown() override {
    if (hadPrevious_) {
      ::setenv("TMPDIR", previous_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // This removes the package and anything else the test made, so the removal works even when
    // DeleteDriverPackage left files.
    fs::remove_all(temp_);
  }
  void UseTemp(const fs::path& folder) { ::setenv("TMPDIR", folder.c_str(), 1); }
  fs::path Package() const { return temp_ / "nimbrova"; }

  fs::path temp_;

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

TEST_F(PackageFiles, ExtractionWritesTheResourcesAndReplacesOlderFiles) {
  const fs::path driver = fs::path(Utf16ToUtf8(kDriverSubfolderName)) / "nimbrova.sys";
  fs::create_directories(Package() / driver.parent_path());
  for (const fs::path& name : {fs::path("nimbrova.inf"), fs::path("nimbrova.cat"), driver}) {
    // The 100-byte leftovers are longer than any test resource, so the equality checks would catch
    // a write that did not truncate the file.
    WriteFile(Package() / name, std::string(100, 'o'));  // longer than the new files
  }
  ExtractDriverPackage();
  EXPECT_EQ(ReadFile(Package() / "nimbrova.inf"), Bytes(kTestInf, sizeof(kTestInf)));
  EXPECT_EQ(ReadFile(Package() / "nimbrova.cat"), Bytes(kTestCatalog, sizeof(kTestCatalog)));
  EXPECT_EQ(ReadFile(Package() / driver), Bytes(kTestDriver, sizeof(kTestDriver)));

  DeleteDriverPackage();
  // With no other files present, all three removals succeed and the package folder is gone
  // completely.
  EXPECT_FALSE(fs::exists(Package()));
}

TEST_F(PackageFiles, DeletionKeepsOtherFilesAndTheirFolders) {
  ExtractDriverPackage();
  // Foreign files keep both folders from being empty, so their removal fails and the files stay.
  WriteFile(Package() / "notes.txt", "mine");
  WriteFile(Package() / Utf16ToUtf8(kDriverSubfolderName) / "other.sys", "mine");
  DeleteDriverPackage();
  EXPECT_FALSE(fs::exists(Package() / "nimbrova.inf"));
  EXPECT_FALSE(fs::exists(Package() / "nimbrova.cat"));
  EXPECT_FALSE(fs::exists(Package() / Utf16ToUtf8(kDriverSubfolderName) / "nimbrova.sys"));
  EXPECT_EQ(ReadFile(Package() / "notes.txt"), "mine");
  EXPECT_EQ(ReadFile(Package() / Utf16ToUtf8(kDriverSubfolderName) / "other.sys"), "mine");
}

// A temporary folder so deep that the driver file's path would not fit: nothing at all
// is written, not even the package folder.
TEST_F(PackageFiles, PathThatDoesNotFitWritesNothing) {
  fs::path deep = temp_;
  while (deep.native().size() < 236) deep /= std::string(std::min<std::size_t>(60, 236 - deep.native().size()), 'd');
  fs::create_directories(deep);
  UseTemp(deep);
  ExtractDriverPackage();
  EXPECT_FALSE(fs::exists(deep / "nimbrova"));
}

// The package folder is written by an administrator in a folder others may write to: one
// that is not a private folder of this user is not written into.
TEST_F(PackageFiles, FolderThatOthersControlIsNotWrittenInto) {
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directory(elsewhere);
  // When the package folder is a symbolic link to another folder, extraction must leave the target
  // empty.
  fs::create_directory_symlink(elsewhere, Package());
  ExtractDriverPackage();
  EXPECT_TRUE(fs::is_empty(elsewhere));

  fs::remove(Package());
  fs::create_directory(Package());
  // A real folder that everyone may write to is also refused, so nothing is written into it.
  fs::permissions(Package(), fs::perms::all);
  ExtractDriverPackage();
  EXPECT_TRUE(fs::is_empty(Package()));
}

}  // namespace
}  // namespace nimbrova
