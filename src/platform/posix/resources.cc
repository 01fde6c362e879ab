// Resources on Linux: the table of data linked into the program, when it has one.
#include "platform/resources.h"

namespace nimbrova::os {

// Weak: a program that carries no resources does not define the table.
[[gnu::weak]] std::span<const LinkedResource> LinkedResources();

bool FindBinaryResource(std::uint32_t id, std::span<const std::uint8_t>* bytes) {
  if (LinkedResources == nullptr) return false;
  for (const LinkedResource& resource : LinkedResources()) {
    if (resource.id == id) {
      *bytes = std::span<const std::uint8_t>(resource.data, resource.size);
      return true;
    }
  }
  return false;
}

}  // namespace nimbrova::os
