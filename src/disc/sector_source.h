// Where a disc's stored sectors come from, as one stream of bytes: the layer that reads a
// container, below the layer that understands the disc (sync, header, EDC/ECC, TOC). The
// extents' fileOffset values are offsets into this stream. Each image kind has its own
// source: the image file itself, the PCM of a WAV file, the chunks of an ISZ image
// (isz_source.h), and the decoded samples of a FLAC or Monkey's Audio file
// (flac_source.h, ape_source.h).
#pragma once

#include "disc/disc_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>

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

// The source of a description's image kind; null when this build reads no such kind
// (its sectors then fail with a medium error). The source refers to the description's
// files, which must outlive it.
std::unique_ptr<SectorSource> OpenSectorSource(const DiscDescription& description);

}  // namespace nimbrova
