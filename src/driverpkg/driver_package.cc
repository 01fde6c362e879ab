/*
 * Builds the package's paths below the temporary folder, writes the INF, catalog and driver file
 * there from the program's resources, deletes them again and reads single values out of INF text.
 * GetPackagePaths feeds ExtractDriverPackage and DeleteDriverPackage, so both always work on the
 * same paths, and a path that does not fit stops either one before it touches the disk. Paths are
 * fixed-size char16_t buffers whose lengths are carried beside them, so every append is checked
 * against kMaxPath. ReadInfValue stands on its own and reads INF text the way the profile
 * functions do.
 */
#include "driverpkg/driver_package.h"

#include "common/strings.h"
#include "platform/resources.h"

#include <algorithm>
#include <span>

namespace nimbrova {

namespace {

constexpr char16_t kSeparator[] = {os::kPathSeparator, u'\0'};

// Copies a path of `length` units and its NUL; `length` fits, as from holds it.
void CopyPath(const PathBuffer& from, std::size_t length, PathBuffer& to, std::size_t* toLength) {
  // The loop runs to length inclusive so the NUL at from[length] is copied too.
  for (std::size_t i = 0; i <= length; ++i) to[i] = from[i];
  *toLength = length;
}

// Writes one resource to path; a missing resource or a file that cannot be created is
// passed over.
void WriteResource(std::uint32_t id, const char16_t* path) {
  std::span<const std::uint8_t> bytes;
  if (!os::FindBinaryResource(id, &bytes)) return;
  // Create-always truncates an older file of the same name, so a longer leftover file leaves no
  // tail behind the new bytes.
  const os::Handle file = os::CreateFileW(path, os::kGenericWrite, os::kFileShareWrite, os::kCreateAlways);
  if (file == os::kInvalidHandle) return;
  std::uint32_t written = 0;
  // The count written is not checked, so a short write passes silently like the other failures
  // here.
  os::WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
  os::CloseHandle(file);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Each char goes through unsigned char before widening, so bytes from 0x80 up become
           // 0x80-0xFF rather than sign-extended units.
           return FoldAsciiLower(static_cast<char16_t>(static_cast<unsigned char>(x))) ==
                  FoldAsciiLower(static_cast<char16_t>(static_cast<unsigned char>(y)));
         });
}

bool AppendToPath(PathBuffer& buffer, std::size_t* length, std::u16string_view text) {
  // The +1 reserves the NUL; on failure nothing is written, so buffer and *length stay as they
  // were.
  if (*length + text.size() + 1 > os::kMaxPath) return false;
  for (const char16_t unit : text) buffer[(*length)++] = unit;
  buffer[*length] = u'\0';
  return true;
}

std::size_t BuildPackageFolder(std::u16string_view tempPath, PathBuffer& folder) {
  folder[0] = u'\0';
  std::size_t length = 0;
  const bool separated = !tempPath.empty() && tempPath.back() == os::kPathSeparator;
  // With tempPath "/tmp" the separator is added: "/tmp" then "/" then "nimbrova" then "/", giving
  // length 14; with "/tmp/" the second append is skipped and the result is the same.
  if (!AppendToPath(folder, &length, tempPath) || (!separated && !AppendToPath(folder, &length, kSeparator)) ||
      !AppendToPath(folder, &length, kPackageFolderName) || !AppendToPath(folder, &length, kSeparator)) {
    // A partial folder from appends that did fit is cleared, so a caller never sees a truncated
    // path.
    folder[0] = u'\0';
    return 0;
  }
  return length;
}

bool BuildPackagePaths(std::u16string_view tempPath, PackagePaths* paths) {
  const std::size_t folderLength = BuildPackageFolder(tempPath, paths->folder);
  if (folderLength == 0) return false;
  std::size_t length = 0;
  CopyPath(paths->folder, folderLength, paths->inf, &length);
  if (!AppendToPath(paths->inf, &length, kInfFileName)) return false;
  CopyPath(paths->folder, folderLength, paths->catalog, &length);
  if (!AppendToPath(paths->catalog, &length, kCatalogFileName)) return false;
  CopyPath(paths->folder, folderLength, paths->subfolder, &length);
  if (!AppendToPath(paths->subfolder, &length, kDriverSubfolderName)) return false;
  // The driver file starts from the subfolder's own length, after its name, and then gets a
  // separator because the subfolder has none.
  CopyPath(paths->subfolder, length, paths->driverFile, &length);
  return AppendToPath(paths->driverFile, &length, kSeparator) && AppendToPath(paths->driverFile, &length, kDriverFileName);
}

bool GetPackagePaths(PackagePaths* paths) {
  PathBuffer temp = {};
  const std::uint32_t length = os::GetTempPathW(os::kMaxPath, temp);
  // A length of kMaxPath or more means the folder did not fit in temp, so the buffer cannot be
  // used.
  if (length == 0 || length >= os::kMaxPath) return false;
  return BuildPackagePaths(std::u16string_view(temp, length), paths);
}

void ExtractDriverPackage() {
  PackagePaths paths;
  if (!GetPackagePaths(&paths)) return;
  // The folder lies in the temporary folder, which on Linux others may write to as well.
  if (!os::CreatePrivateDirectoryW(paths.folder)) return;
  WriteResource(kInfResource, paths.inf);
  WriteResource(kCatalogResource, paths.catalog);
  std::span<const std::uint8_t> driverFile;
  if (os::FindBinaryResource(kDriverFileResource, &driverFile)) {
    // The subfolder is made only when the driver resource exists, so a package without one leaves
    // no empty subfolder.
    os::CreateDirectoryW(paths.subfolder);
    WriteResource(kDriverFileResource, paths.driverFile);
  }
}

void DeleteDriverPackage() {
  PackagePaths paths;
  if (!GetPackagePaths(&paths)) return;
  // Files go first and the subfolder before the folder, because a folder is removed only once it
  // is empty.
  os::DeleteFileW(paths.inf);
  os::DeleteFileW(paths.catalog);
  os::DeleteFileW(paths.driverFile);
  os::RemoveDirectoryW(paths.subfolder);
  os::RemoveDirectoryW(paths.folder);
}

bool ReadInfValue(std::string_view text, std::string_view section, std::string_view key, std::string* value) {
  bool inSection = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = TrimBlanks(text.substr(0, end));
    // A last line without '\n' is still read, and the loop then ends on the empty rest.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header without ']' also ends the current section, so keys below it are not matched.
      inSection = close != std::string_view::npos && EqualIgnoringAsciiCase(TrimBlanks(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !EqualIgnoringAsciiCase(TrimBlanks(line.substr(0, equals)), key)) continue;
    std::string_view found = TrimBlanks(line.substr(equals + 1));
    // Only one pair of quotes is removed, and only when both ends carry one.
    if (found.size() >= 2 && found.front() == '"' && found.back() == '"') found = found.substr(1, found.size() - 2);
    value->assign(found);
    return true;
  }
  return false;
}

}  // namespace nimbrova
