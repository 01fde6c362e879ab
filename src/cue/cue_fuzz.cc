// libFuzzer target: the input is the text of a cue sheet. A sheet that parses is laid out
// over data files of a few sizes taken from the input and built into its full TOCs and
// its CD-TEXT, as the loader would. Whatever the bytes, nothing crashes, leaks or reads
// outside its blocks, and every block is as long as its length field says.
#include "common/bytes.h"
#include "common/crc.h"
#include "cue/cue_loader.h"
#include "cue/cue_sheet.h"
#include "cue/cue_toc.h"
#include "platform/system.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace nimbrova {
namespace {

constexpr std::uint32_t kRawSectorBytes = 2352;

struct HeapDeleter {
  void operator()(std::uint8_t* block) const { os::HeapFree(block); }
};
using Block = std::unique_ptr<std::uint8_t, HeapDeleter>;

// A broken promise of the code under test is a crash, which libFuzzer keeps as a finding.
void Require(bool condition) {
  if (!condition) std::abort();
}

// The bytes of a length-prefixed block, every one of them read (the sanitizers see a
// length field larger than the block), split into whole records after the header.
std::size_t RecordsOf(const Block& block, std::size_t headerBytes, std::size_t recordBytes) {
  const std::uint8_t* bytes = block.get();
  const std::size_t size = std::size_t{LoadBE16(bytes)} + 2;
  Require(size >= headerBytes && (size - headerBytes) % recordBytes == 0);
  volatile std::uint8_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return (size - headerBytes) / recordBytes;
}

void CheckCdText(const CueSheet& sheet) {
  Block block(BuildCdText(sheet));
  if (sheet.fileType != kCueFileWave) {
    Require(block == nullptr);
    return;
  }
  // Null is also the answer for texts that need more packs than a block can number.
  if (block == nullptr) return;
  const std::size_t packCount = RecordsOf(block, kCdTextHeaderBytes, kCdTextPackBytes);
  Require(packCount <= kCdTextMaxPacks);
  for (std::size_t i = 0; i < packCount; ++i) {
    const std::uint8_t* pack = block.get() + kCdTextHeaderBytes + i * kCdTextPackBytes;
    Require(pack[2] == i && pack[3] <= 15);
    Require(LoadBE16(pack + 16) == CdTextPackCrc(pack));
  }
}

// Lays the sheet out over a data file of fileBytes bytes and builds its TOCs for a disc
// of that size.
void CheckLayout(const CueSheet& sheet, std::uint64_t fileBytes) {
  std::vector<Extent> extents;
  int badTrack = 0;
  std::uint32_t leadOut = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(fileBytes / kRawSectorBytes, std::numeric_limits<std::uint32_t>::max()));
  if (LayOutExtents(sheet, fileBytes, &extents, &badTrack)) {
    Require(extents.size() == sheet.tracks.size());
    for (std::size_t i = 0; i < extents.size(); ++i) {
      Require(extents[i].firstSector < extents[i].endSector);
      Require(i == 0 || extents[i - 1].endSector <= extents[i].firstSector);
    }
    if (!extents.empty()) leadOut = extents.back().endSector;
  } else {
    Require(badTrack >= 1 && static_cast<std::size_t>(badTrack) <= sheet.tracks.size());
  }

  Block dataToc(BuildDataToc(sheet, leadOut));
  Require(dataToc != nullptr);
  RecordsOf(dataToc, kTocHeaderBytes, kTocDescriptorBytes);
  Block audioToc(BuildAudioToc(sheet, leadOut));
  Require(audioToc != nullptr);
  Require(RecordsOf(audioToc, kTocHeaderBytes, kTocDescriptorBytes) == sheet.tracks.size() + 3);
}

// Lays a sheet over several files out over files of the sizes the input gives (in
// sectors, one byte each, cycled) and builds the joined sheet's TOC.
void CheckFileLayout(const CueSheet& sheet, std::span<const std::uint8_t> sizes, std::uint64_t scale) {
  std::vector<SheetFile> files(sheet.files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    files[f].layout = LayoutOfFile(sheet, f);
    files[f].audio = sheet.files[f].type == kCueFileWave;
    files[f].sectors = sizes.empty() ? 0 : sizes[f % sizes.size()] * scale;
  }
  std::vector<Extent> extents;
  CueSheet joined{};
  int badTrack = 0;
  if (!LayOutFileExtents(sheet, files, &extents, &joined, &badTrack)) {
    Require(badTrack >= 1 && static_cast<std::size_t>(badTrack) <= std::max<std::size_t>(sheet.tracks.size(), 1));
    return;
  }
  Require(!joined.tracks.empty() && joined.tracks.size() <= sheet.tracks.size());
  for (std::size_t i = 0; i < extents.size(); ++i) {
    const Extent& e = extents[i];
    Require(e.firstSector < e.endSector && e.source < files.size());
    Require(i == 0 || extents[i - 1].endSector <= e.firstSector);
    const std::uint64_t stored = files[e.source].sectors * files[e.source].layout.bytesPerSector;
    Require(e.fileOffset + std::uint64_t{e.endSector - e.firstSector} * files[e.source].layout.bytesPerSector <=
            stored);
  }
  Block toc(BuildDataToc(joined, extents.back().endSector, true));
  Require(toc != nullptr);
  RecordsOf(toc, kTocHeaderBytes, kTocDescriptorBytes);
  joined.fileType = kCueFileWave;
  CheckCdText(joined);
}

}  // namespace
}  // namespace nimbrova

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrova;
  if (size >= 32) ProbeMode2Sector(data);

  CueSheet sheet{};
  if (!ParseCueSheet(&sheet, std::span<const std::uint8_t>(data, size), nullptr)) return 0;
  Require(sheet.tracks.size() <= kCueMaxTracks);

  // Data files: empty; one byte short of, and then exactly, the end of the last track's
  // first raw sector; a raw sector for each byte of the input; the size the input's first
  // eight bytes give; the largest.
  const std::int32_t lastIndex1 = sheet.tracks.empty() ? 0 : sheet.tracks.back().index1;
  const std::uint64_t lastStart = lastIndex1 < 0 ? 0 : static_cast<std::uint64_t>(lastIndex1);
  const std::uint64_t fileSizes[] = {
      0,
      lastStart * kRawSectorBytes + kRawSectorBytes - 1,
      (lastStart + 1) * kRawSectorBytes,
      std::uint64_t{size} * kRawSectorBytes,
      size >= 8 ? LoadLE64(data) : 0,
      std::numeric_limits<std::uint64_t>::max(),
  };
  for (const std::uint64_t fileBytes : fileSizes) CheckLayout(sheet, fileBytes);
  if (sheet.multipleFiles()) {
    // Small files and files of about an hour, a size for each file from the input's bytes.
    const std::span<const std::uint8_t> sizes(data, std::min<std::size_t>(size, 99));
    CheckFileLayout(sheet, sizes, 1);
    CheckFileLayout(sheet, sizes, 75 * 60);
  }

  CheckCdText(sheet);
  // CD-TEXT is built for WAVE sheets only; the texts of any other sheet are built as if
  // it were one.
  if (sheet.fileType != kCueFileWave) {
    sheet.fileType = kCueFileWave;
    CheckCdText(sheet);
  }
  return 0;
}
