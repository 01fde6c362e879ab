#include "disc/disc.h"

#include <algorithm>
#include <utility>

namespace nimbrova {

Disc::Disc(DiscDescription description) : description_(std::move(description)) {
  byFirstSector_.resize(description_.extents.size());
  for (std::size_t i = 0; i < byFirstSector_.size(); ++i) byFirstSector_[i] = i;
  std::sort(byFirstSector_.begin(), byFirstSector_.end(), [this](std::size_t a, std::size_t b) {
    return description_.extents[a].firstSector < description_.extents[b].firstSector;
  });
}

const Extent* Disc::FindExtent(std::uint32_t lba) const {
  // The validated extents do not overlap, so the last one starting at or before lba is
  // the only candidate.
  auto it = std::upper_bound(byFirstSector_.begin(), byFirstSector_.end(), lba,
                             [this](std::uint32_t sector, std::size_t index) {
                               return sector < description_.extents[index].firstSector;
                             });
  if (it == byFirstSector_.begin()) return nullptr;
  const Extent& extent = description_.extents[*(it - 1)];
  return lba < extent.endSector ? &extent : nullptr;
}

}  // namespace nimbrova
