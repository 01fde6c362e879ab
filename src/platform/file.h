// Files and paths, in the terms of the Windows file interfaces.
//
// A Handle is a Windows HANDLE on Windows and a file descriptor on Linux. Paths are
// UTF-16; on Linux '/' stands where Windows has the backslash.
#pragma once

#include <cstdint>
#include <string>

namespace nimbrova::os {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// Sharing flags of CreateFileW.
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;

// Access rights and creation dispositions of CreateFileW.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;

inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr std::uint32_t kFileAttributeReadonly = 0x1;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;

// Move methods of SetFilePointerEx.
inline constexpr std::uint32_t kFileBegin = 0;
inline constexpr std::uint32_t kFileCurrent = 1;
inline constexpr std::uint32_t kFileEnd = 2;

inline constexpr std::uint32_t kMaxPath = 260;

// Opens a file (or, for a \\.\NAME path, a device). Returns kInvalidHandle and sets the
// last error on failure. Opening a folder fails with kErrorAccessDenied, as CreateFileW
// without backup semantics does. Linux has no mandatory sharing: there the sharing flags
// are accepted and not enforced, so another process may write to a file held open here.
Handle CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition);
bool ReadFile(Handle file, void* buffer, std::uint32_t length, std::uint32_t* bytesRead);
bool WriteFile(Handle file, const void* buffer, std::uint32_t length, std::uint32_t* bytesWritten);
bool SetFilePointerEx(Handle file, std::int64_t distance, std::int64_t* newPosition,
                      std::uint32_t moveMethod);
bool GetFileSizeEx(Handle file, std::int64_t* size);
bool CloseHandle(Handle handle);

std::uint32_t GetFileAttributesW(const char16_t* path);

// Both return the length written without the NUL, or the size needed including the NUL
// when the buffer is too small, or 0 on failure (last error set), as on Windows.
std::uint32_t GetFullPathNameW(const char16_t* path, std::uint32_t bufferUnits, char16_t* buffer);
std::uint32_t GetLongPathNameW(const char16_t* path, char16_t* buffer, std::uint32_t bufferUnits);

// A new folder (its parent must exist). Fails with kErrorAlreadyExists when the name is
// taken, by a folder or a file.
bool CreateDirectoryW(const char16_t* path);

// Flags of MoveFileExW.
inline constexpr std::uint32_t kMoveFileReplaceExisting = 0x1;

// Renames a file within its volume; with kMoveFileReplaceExisting a file of the new name
// is replaced, in one step, so a reader sees the old file or the new one and never neither.
bool MoveFileExW(const char16_t* existingPath, const char16_t* newPath, std::uint32_t flags);

bool DeleteFileW(const char16_t* path);

// Removes an empty folder; a folder that still holds something fails with
// kErrorDirNotEmpty.
bool RemoveDirectoryW(const char16_t* path);

// A folder for files that only this user may write, in a place others may write to as
// well (the temporary folder). Succeeds when the folder was made, or already exists and
// is a folder of this user that nobody else may write to. On Windows CreateDirectoryW,
// where an existing folder counts as made: the temporary folder is the user's own. On
// Linux the folder is made with access for its owner alone, and one that is a symbolic
// link, belongs to another user or is open to others fails with kErrorAccessDenied, so
// that nobody can lead the files written into it elsewhere.
bool CreatePrivateDirectoryW(const char16_t* path);

// Reads a whole file of at most maxBytes bytes into *bytes: kRead, or why not, with the
// system's last error set for kCannotOpen and kCannotRead. *size (when given) is the size
// the file had when it was opened. A file that shrinks while it is read gives what it holds.
enum class WholeFile { kRead, kCannotOpen, kTooLarge, kCannotRead };
WholeFile ReadWholeFile(const char16_t* path, std::uint64_t maxBytes, std::string* bytes,
                        std::uint64_t* size = nullptr);

// The temporary folder with a trailing separator.
std::uint32_t GetTempPathW(std::uint32_t bufferUnits, char16_t* buffer);

// The path of the running executable.
std::uint32_t GetModuleFileNameW(char16_t* buffer, std::uint32_t bufferUnits);

// Whether the file system takes two names that differ only in the case of their letters
// for one file: on Windows it does.
inline constexpr bool kFileNamesIgnoreCase =
#ifdef _WIN32
    true;
#else
    false;
#endif

inline constexpr char16_t kPathSeparator =
#ifdef _WIN32
    u'\\';
#else
    u'/';
#endif

}  // namespace nimbrova::os
