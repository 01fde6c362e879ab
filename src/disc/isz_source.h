// The sectors of an ISZ image: the chunks' contents one after the other as one stream,
// each chunk zeros, stored as it is, or inflated with zlib or bzip2 when it is read.
//
// A small cache keeps the latest decompressed chunks, so that a sequential read
// decompresses each chunk once even where reads begin and end inside chunks. Whole
// chunks a read covers are decompressed straight into the caller's buffer. With a
// helper thread the source decompresses the chunks of a read on two threads, and after a
// sequential read the chunks that follow it, ready for the next one.
#pragma once

#include "disc/sector_source.h"
#include "protocol/protocol.h"

#include <cstdint>
#include <memory>
#include <span>

namespace nimbrova {

class IszSectorSource final : public SectorSource {
 public:
  // chunks: the image's chunk table (it must outlive the source); chunkSize: the bytes
  // of every chunk; imageBytes: the bytes of the image, of which the last chunk holds
  // what remains (or a whole chunk). helper: decompress on a second thread too.
  IszSectorSource(const DiscFile& file, std::span<const ChunkEntry> chunks, std::uint32_t chunkSize,
                  std::uint64_t imageBytes, bool helper);
  ~IszSectorSource() override;
  IszSectorSource(const IszSectorSource&) = delete;
  IszSectorSource& operator=(const IszSectorSource&) = delete;

  // Safe to call from several threads at once. False when a chunk it covers cannot be
  // read or does not decompress to exactly its size.
  bool Read(std::uint64_t offset, void* buffer, std::size_t length) const override;

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace nimbrova
