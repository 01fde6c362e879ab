#include "disc/sector_source.h"

#include "disc/disc.h"

#include <limits>

namespace nimbrova {

namespace {

// A WAV file as the cue loader accepts it: the RIFF header, a 16-byte "fmt " chunk and the
// "data" chunk header, then the PCM.
constexpr std::uint64_t kCanonicalWavHeaderBytes = 44;

}  // namespace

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
      return std::make_unique<FileSectorSource>(*description.imageFile, kCanonicalWavHeaderBytes);
    default:
      return nullptr;
  }
}

}  // namespace nimbrova
