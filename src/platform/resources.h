// Data carried inside the program itself: the resources of the executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nimbrova::os {

// The bytes of the resource of type "BINRES" with a numeric id, in the executable's own
// module; false when it has none. On Windows FindResourceW, LoadResource, LockResource
// and SizeofResource; the bytes stay valid while the program runs.
//
// On Linux the program links its resources in as data: a table that the executable (or
// a test) defines with NIMBROVA_LINKED_RESOURCES below. A program without one has no
// resources.
bool FindBinaryResource(std::uint32_t id, std::span<const std::uint8_t>* bytes);

struct LinkedResource {
  std::uint32_t id;
  const std::uint8_t* data;
  std::size_t size;
};

}  // namespace nimbrova::os

// The table's accessor, defined once by the program that carries resources, at file
// scope: NIMBROVA_LINKED_RESOURCES(table) where table is an array of LinkedResource.
#define NIMBROVA_LINKED_RESOURCES(table)                                      \
  namespace nimbrova::os {                                                    \
  std::span<const LinkedResource> LinkedResources() { return (table); }      \
  }
