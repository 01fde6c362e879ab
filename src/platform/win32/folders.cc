// Special folders on Windows: the shell's folder locations.
#include "platform/folders.h"

#include "platform/win32/windows_lean.h"

#include <objbase.h>
#include <shlobj.h>

namespace nimbrova::os {

static_assert(kCsidlCommonAppData == CSIDL_COMMON_APPDATA);
static_assert(kCsidlAppData == CSIDL_APPDATA);
static_assert(kMaxPath == MAX_PATH);

bool GetSpecialFolderPath(std::uint32_t csidl, char16_t (&path)[kMaxPath]) {
  PIDLIST_ABSOLUTE idList = nullptr;
  if (FAILED(::SHGetSpecialFolderLocation(nullptr, static_cast<int>(csidl), &idList)) || idList == nullptr) {
    return false;
  }
  // The shell allocates the id list with the task allocator.
  const BOOL found = ::SHGetPathFromIDListW(idList, AsWide(path));
  ::CoTaskMemFree(idList);
  return found != FALSE && path[0] != u'\0';
}

}  // namespace nimbrova::os
