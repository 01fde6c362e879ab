/*
 * Turns a disc description into the byte streams its sectors are read from. OpenSectorSources
 * gives either the one stream of a single-file image, through OpenSectorSource, or one stream per
 * file of a disc laid over several files, through OpenFileStream. OpenFileStream maps a file kind
 * to a plain file source, the PCM of a WAV file from its data offset, or a FLAC or Monkey's Audio
 * decoder; ISZ images get a chunked source instead. FileSectorSource moves every read by the
 * file's base offset.
 */
#include "disc/sector_source.h"

#include "common/bytes.h"
#include "disc/ape_source.h"
#include "disc/disc.h"
#include "disc/flac_source.h"
#include "disc/isz_source.h"

#include <cstddef>
#include <limits>
#include <span>
#include <thread>

namespace nimbrova {

bool FileSectorSource::Read(std::uint64_t offset, void* buffer, std::size_t length) const {
  // Refuses an offset whose sum with base_ would wrap past 2^64, so a read never lands back near
  // the file's start.
  if (offset > std::numeric_limits<std::uint64_t>::max() - base_) return false;
  return file_.ReadAt(base_ + offset, buffer, length);
}

std::unique_ptr<SectorSource> OpenFileStream(std::uint8_t kind, const DiscFile& file,
                                             std::span<const std::uint8_t> kindData,
                                             std::span<const SeekPoint> seekPoints) {
  switch (kind) {
    case kImageKindSingleFile:
      return std::make_unique<FileSectorSource>(file, 0);
    case kImageKindWav:
      // kindData shorter than WavKindData cannot hold the data offset, so no source is made.
      if (kindData.size() < sizeof(WavKindData)) return nullptr;
      return std::make_unique<FileSectorSource>(file, WavDataOffset(kindData.data()));
    case kImageKindFlac:
      return OpenFlacSectorSource(file, kindData, seekPoints);
    case kImageKindMonkeysAudio:
      return OpenApeSectorSource(file, kindData, seekPoints);
    default:
      return nullptr;
  }
}

std::unique_ptr<SectorSource> OpenSectorSource(const DiscDescription& description) {
  if (description.imageFile == nullptr) return nullptr;
  switch (description.imageKind) {
    case kImageKindCloneCd:
    case kImageKindMediaDescriptor:
    case kImageKindNrg:
      // The image file's bytes, as a plain one's.
      return OpenFileStream(kImageKindSingleFile, *description.imageFile, {}, {});
    case kImageKindIsz: {
      const std::uint32_t chunkSize = LoadLE32(description.kindData.data() + offsetof(IszKindData, chunkSize));
      // With no chunks, or a chunk size of 0, there is nothing to read, so null; the stream length
      // is widened to 64 bits before the multiplication.
      if (description.chunks.empty() || chunkSize == 0) return nullptr;
      // With a second core the chunks are decompressed on two threads.
      return std::make_unique<IszSectorSource>(
          *description.imageFile, description.chunks, chunkSize,
          std::uint64_t{description.sectorCount} * ImplicitBytesPerSector(description),
          std::thread::hardware_concurrency() > 1);
    }
    // A disc laid over several files has no single stream; OpenSectorSources opens one per file
    // instead.
    case kImageKindMultiFile:
      return nullptr;
    default:
      return OpenFileStream(description.imageKind, *description.imageFile, description.kindData,
                            description.seekPoints);
  }
}

std::vector<std::unique_ptr<SectorSource>> OpenSectorSources(const DiscDescription& description) {
  std::vector<std::unique_ptr<SectorSource>> sources;
  // The result is indexed by Extent::source, so a single-file disc has its source, possibly null,
  // at index 0.
  if (description.imageKind != kImageKindMultiFile) {
    sources.push_back(OpenSectorSource(description));
    return sources;
  }
  for (std::size_t i = 0; i < description.sources.size(); ++i) {
    const DiscSource& source = description.sources[i];
    const DiscFile* file = description.SourceFile(i);
    // A null entry keeps each file's source at the same index as its entry in description.sources.
    sources.push_back(file != nullptr ? OpenFileStream(source.kind, *file, source.kindData, source.seekPoints)
                                      : nullptr);
  }
  return sources;
}

}  // namespace nimbrova
