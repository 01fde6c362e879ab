// Resources on Windows: the BINRES resources of the executable's own module.
#include "platform/resources.h"

#include "platform/win32/windows_lean.h"

namespace nimbrova::os {

bool FindBinaryResource(std::uint32_t id, std::span<const std::uint8_t>* bytes) {
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"BINRES");
  if (found == nullptr) return false;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  if (loaded == nullptr) return false;
  const void* data = ::LockResource(loaded);
  const DWORD size = ::SizeofResource(nullptr, found);
  if (data == nullptr) return false;
  *bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size);
  return true;
}

}  // namespace nimbrova::os
