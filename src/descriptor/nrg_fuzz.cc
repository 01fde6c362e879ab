// libFuzzer target: the input is the chunk list of an NRG image (the bytes between the
// offset its footer gives and the footer). A list that parses is checked against sector
// data of a size taken from the input and, when it passes, built into its full TOC and
// extents, as the loader would. Whatever the bytes, nothing crashes, leaks or reads
// outside its blocks, and every extent lies inside the sector data and the disc.
#include "common/bytes.h"
#include "descriptor/nrg_image.h"
#include "loader/loader.h"
#include "platform/system.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrova;
  NrgSummary summary;
  char16_t text[kErrorTextUnits] = {};
  if (!ParseNrgChunks(std::span<const std::uint8_t>(data, size), &summary, text)) return 0;
  // Sector data of up to 4 GiB before the list, from the input's first bytes.
  summary.dataEnd = size >= 4 ? std::uint64_t{LoadLE32(data)} : 0;
  if (!DescribeNrgTaoTracks(&summary, text) || summary.leadOut == 0 || summary.leadOut > kMaxDiscSectors ||
      !CheckNrgSummary(summary, text)) {
    return 0;
  }
  NrgMediaType(summary);
  if (std::uint8_t* toc = BuildNrgToc(summary)) {
    Require(LoadBE16(toc) >= 2 && (LoadBE16(toc) - 2u) % 11 == 0);
    std::uint8_t last = toc[LoadBE16(toc) + 1];  // reads the block to its end
    (void)last;
    os::HeapFree(toc);
  }
  for (const Extent& e : LayOutNrgExtents(summary)) {
    Require(e.firstSector < e.endSector && e.endSector <= summary.leadOut);
    Require(e.bytesPerSector == 0 ||
            (e.fileOffset <= summary.dataEnd &&
             std::uint64_t{e.endSector - e.firstSector} * e.bytesPerSector <= summary.dataEnd - e.fileOffset));
  }
  if (std::uint8_t* table = BuildNrgExtents(summary)) os::HeapFree(table);
  return 0;
}
