// ReadWholeFile, through the file functions of either back end.
#include "platform/file.h"
#include "platform/system.h"

#include <algorithm>
#include <new>

namespace nimbrova::os {

WholeFile ReadWholeFile(const char16_t* path, std::uint64_t maxBytes, std::string* bytes, std::uint64_t* size) {
  bytes->clear();
  if (size != nullptr) *size = 0;
  // Opened read-only and shared for reading only, so other readers may hold the file open
  // meanwhile.
  const Handle file = CreateFileW(path, kGenericRead, kFileShareRead, kOpenExisting);
  if (file == kInvalidHandle) return WholeFile::kCannotOpen;
  WholeFile result = WholeFile::kRead;
  std::int64_t length = 0;
  // A failed size query or a negative length counts as unreadable, while *size still reports the
  // length of a file that is then refused as too large.
  if (!GetFileSizeEx(file, &length) || length < 0) {
    result = WholeFile::kCannotRead;
  } else if (size != nullptr) {
    *size = static_cast<std::uint64_t>(length);
  }
  if (result == WholeFile::kRead && static_cast<std::uint64_t>(length) > maxBytes) result = WholeFile::kTooLarge;
  if (result == WholeFile::kRead) {
    try {
      bytes->resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
      SetLastError(kErrorNotEnoughMemory);
      result = WholeFile::kCannotRead;
    }
  }
  std::size_t done = 0;
  while (result == WholeFile::kRead && done < bytes->size()) {
    // Each ReadFile asks for at most 1 GiB so the length fits its 32-bit count; a 3 GiB file takes
    // three calls.
    const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(bytes->size() - done, std::size_t{1} << 30));
    std::uint32_t got = 0;
    if (!ReadFile(file, bytes->data() + done, part, &got)) {
      result = WholeFile::kCannotRead;
    } else if (got == 0) {
      break;  // the file ends sooner than it did
    }
    done += got;
  }
  // On failure the buffer is emptied; after an early end of file it keeps only the bytes actually
  // read.
  bytes->resize(result == WholeFile::kRead ? done : 0);
  // The error of a failed step is saved around CloseHandle, which could otherwise overwrite it
  // before the caller reads it.
  const std::uint32_t error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return result;
}

}  // namespace nimbrova::os
