#include "disc/sector_source.h"

#include "common/bytes.h"
#include "disc/ape_source.h"
#include "disc/disc.h"
#include "disc/flac_source.h"
#include "disc/isz_source.h"

#include <cstddef>
#include <limits>
#include <thread>

namespace nimbrova {

bool FileSectorSource::Read(std::uint64_t offset, void* buffer, std::size_t length) const {
  if (offset > std::numeric_limits<std::uint64_t>::max() - base_) return false;
  return file_.ReadAt(base_ + offset, buffer, length);
}

std::unique_ptr<SectorSource> OpenSectorSource(const DiscDescription& description) {
  if (description.imageFile == nullptr) return nullptr;
  switch (description.imageKind) {
    case kImageKindSingleFile:
    case kImageKindCloneCd:
    case kImageKindMediaDescriptor:
    case kImageKindNrg:
      return std::make_unique<FileSectorSource>(*description.imageFile, 0);
    case kImageKindWav:
      return std::make_unique<FileSectorSource>(*description.imageFile,
                                                WavDataOffset(description.kindData.data()));
    case kImageKindIsz: {
      const std::uint32_t chunkSize = LoadLE32(description.kindData.data() + offsetof(IszKindData, chunkSize));
      if (description.chunks.empty() || chunkSize == 0) return nullptr;
      // With a second core the chunks are decompressed on two threads.
      return std::make_unique<IszSectorSource>(
          *description.imageFile, description.chunks, chunkSize,
          std::uint64_t{description.sectorCount} * ImplicitBytesPerSector(description),
          std::thread::hardware_concurrency() > 1);
    }
    case kImageKindFlac:
      return OpenFlacSectorSource(*description.imageFile, description.kindData, description.seekPoints);
    case kImageKindMonkeysAudio:
      return OpenApeSectorSource(*description.imageFile, description.kindData, description.seekPoints);
    default:
      return nullptr;
  }
}

}  // namespace nimbrova
