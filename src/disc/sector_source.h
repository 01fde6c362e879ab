// Where a disc's stored sectors come from, as streams of bytes: the layer that reads a
// container, below the layer that understands the disc (sync, header, EDC/ECC, TOC). The
// extents' fileOffset values are offsets into the stream of their source: the one stream
// of a single-file image, or the stream of the file Extent::source names on a disc laid
// over several files (imageKind 10). Each kind of file has its own source: the image file
// itself, the PCM of a WAV file, the chunks of an ISZ image (isz_source.h), and the
// decoded samples of a FLAC or Monkey's Audio file (flac_source.h, ape_source.h).
#pragma once

#include "common/seek_point.h"
#include "disc/disc_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace nimbrova {

struct DiscDescription;

class SectorSource {
 public:
  virtual ~SectorSource() = default;
  // Reads exactly length bytes at offset of the stream; false when they cannot all be
  // read (an error, or past the end). A source may be read from several threads at once.
  virtual bool Read(std::uint64_t offset, void* buffer, std::size_t length) const = 0;
  // The file the stream is a part of, from *base on, when it is one; null otherwise.
  virtual const DiscFile* File(std::uint64_t* base) const {
    (void)base;
    return nullptr;
  }
};

// A file, from a byte offset on (the PCM of a WAV file starts where its kindData says).
class FileSectorSource final : public SectorSource {
 public:
  FileSectorSource(const DiscFile& file, std::uint64_t base) : file_(file), base_(base) {}
  bool Read(std::uint64_t offset, void* buffer, std::size_t length) const override;
  const DiscFile* File(std::uint64_t* base) const override {
    *base = base_;
    return &file_;
  }

 private:
  const DiscFile& file_;
  std::uint64_t base_;
};

// The stream of one file of a kind a disc may be laid over: the file's bytes
// (kImageKindSingleFile), the PCM of a WAV file from its dataOffset on, the decoded PCM of
// a FLAC or Monkey's Audio file. kindData is laid out as MountInfo::kindData is for the
// kind. Null for another kind, or when the kindData and seek points do not describe a
// file the source can read. The source refers to the file, which must outlive it.
std::unique_ptr<SectorSource> OpenFileStream(std::uint8_t kind, const DiscFile& file,
                                             std::span<const std::uint8_t> kindData,
                                             std::span<const SeekPoint> seekPoints);

// The source of a single-file description's image kind; null when this build reads no
// such kind (its sectors then fail with a medium error), and for imageKind 10. The
// source refers to the description's files, which must outlive it.
std::unique_ptr<SectorSource> OpenSectorSource(const DiscDescription& description);

// The sources of a description by Extent::source: its one source, or one per file of
// imageKind 10 (each null when it cannot be read).
std::vector<std::unique_ptr<SectorSource>> OpenSectorSources(const DiscDescription& description);

}  // namespace nimbrova
