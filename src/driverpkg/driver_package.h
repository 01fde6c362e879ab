// The driver package the program carries: the INF, its catalog and the driver file, kept
// as BINRES resources 20-22 and written to a folder under the temporary folder for an
// installation.
//
//   <temp>/nimbrova/nimbrova.inf          resource 20, the setup information
//   <temp>/nimbrova/nimbrova.cat          resource 21, the catalog that covers the package
//   <temp>/nimbrova/x64/nimbrova.sys      resource 22, the driver file
//
// The driver file is built for the program's own architecture, so its sub-folder is the
// one the INF's [SourceDisksNames.<architecture>] names for it: x64 on x86-64 (the
// Windows build made here), arm64 on ARM64. On Linux the driver
// file is the nimbrova-adapter executable and the catalog lists the SHA-256 digests of the
// INF and of that file (docs/driver.md).
#pragma once

#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrova {

inline constexpr std::uint32_t kInfResource = 20;
inline constexpr std::uint32_t kCatalogResource = 21;
inline constexpr std::uint32_t kDriverFileResource = 22;

inline constexpr char16_t kPackageFolderName[] = u"nimbrova";
inline constexpr char16_t kInfFileName[] = u"nimbrova.inf";
inline constexpr char16_t kCatalogFileName[] = u"nimbrova.cat";
#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr char16_t kDriverSubfolderName[] = u"arm64";
#else
inline constexpr char16_t kDriverSubfolderName[] = u"x64";
#endif
inline constexpr char16_t kDriverFileName[] = u"nimbrova.sys";

// The hardware id of the adapter's device node and the catalog its INF names.
inline constexpr char16_t kAdapterHardwareId[] = u"root\\nimbrova";
inline constexpr char kCatalogFileValue[] = "nimbrova.cat";

using PathBuffer = char16_t[os::kMaxPath];

// Every path of the package, each NUL-terminated within kMaxPath units.
struct PackagePaths {
  PathBuffer folder;     // with a trailing separator
  PathBuffer inf;
  PathBuffer catalog;
  PathBuffer subfolder;  // without a trailing separator
  PathBuffer driverFile;
};

// Appends text to the path of `length` units in buffer; false, leaving the buffer as it
// was, when the result and its NUL do not fit in kMaxPath units.
bool AppendToPath(PathBuffer& buffer, std::size_t* length, std::u16string_view text);

// The package folder below a temporary folder: the separator added when the temporary
// folder does not end in one, then "nimbrova" and a separator. Returns the length (the
// position of the NUL), or 0 with an empty buffer when it does not fit.
std::size_t BuildPackageFolder(std::u16string_view tempPath, PathBuffer& folder);
// All the paths below a temporary folder; false when any of them does not fit.
bool BuildPackagePaths(std::u16string_view tempPath, PackagePaths* paths);

// All the paths below GetTempPathW's folder; false when there is no temporary folder or
// a path does not fit.
bool GetPackagePaths(PackagePaths* paths);

// Makes the package folder and writes the three files from the resources, in the order
// 20, 21, 22; an older file of the same name is replaced. A resource that is missing or
// a file that cannot be written is passed over. When a path does not fit, nothing is
// written at all.
void ExtractDriverPackage();

// Deletes the three files, then the sub-folder and the package folder; what cannot be
// deleted (a folder that holds other files) stays.
void DeleteDriverPackage();

// Whether a and b are equal without regard to ASCII case.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of key in [section] of an INF or INI text, as GetPrivateProfileString reads
// it: section and key compared without regard to ASCII case, the first match taken,
// blanks around the value and one pair of quotes around it removed; a ';' line is a
// comment. False when there is no such key.
bool ReadInfValue(std::string_view text, std::string_view section, std::string_view key, std::string* value);

}  // namespace nimbrova
