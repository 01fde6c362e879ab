// A mounted disc: the adapter's own copy of a validated mount description.
//
// Everything here was taken from the client during the Mount call (blocks copied, files
// held through DiscFile), so a Disc depends on nothing the client still holds. The disc
// core is portable: the service that holds the files lives above it. Sector
// reading (READ TOC, READ CD, READ(10), EDC/ECC) is built on this object: it knows where
// every disc sector lies and how it is stored.
#pragma once

#include "protocol/protocol.h"
#include "common/seek_point.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nimbrova {

// Which file a DiscFile is, as the system names it (device and inode on Linux).
struct DiscFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// What the disc core reads sectors through; nothing in it depends on the operating system.
class DiscFile {
 public:
  virtual ~DiscFile() = default;
  // Reads exactly length bytes at offset; false on an error or past the end.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const = 0;
  // The bytes the disc was laid out over, as they were when the file was taken.
  virtual std::uint64_t size() const = 0;
  // The bytes the file holds now (it may have grown or shrunk since the mount).
  virtual std::uint64_t CurrentSize() const { return size(); }
  virtual DiscFileIdentity identity() const = 0;
};

struct DiscDescription {
  std::u16string imagePath;
  std::uint16_t sectorSize = 0;
  std::uint8_t mediaType = 0;
  std::uint8_t imageKind = 0;
  std::uint8_t sessionCount = 0;
  std::uint8_t dataScrambled = 0;
  std::uint32_t sectorCount = 0;
  bool hasExtentTable = false;
  std::vector<Extent> extents;  // in the order of the client's table
  std::vector<std::uint8_t> fullToc;  // the whole block, length field included; empty: none
  std::vector<std::uint8_t> cdText;   // likewise
  std::array<std::uint8_t, kKindDataSize> kindData{};
  std::vector<ChunkEntry> chunks;     // imageKind 6
  std::vector<SeekPoint> seekPoints;  // imageKinds 7 and 8
  std::unique_ptr<DiscFile> imageFile;
  std::unique_ptr<DiscFile> subchannelFile;  // imageKind 3, when the image has one
};

class Disc {
 public:
  explicit Disc(DiscDescription description);

  const DiscDescription& description() const { return description_; }
  // The extent that holds a sector, or null for a sector in no extent (a pregap that is
  // not stored) or a disc without an extent table.
  const Extent* FindExtent(std::uint32_t lba) const;

 private:
  DiscDescription description_;
  std::vector<std::size_t> byFirstSector_;  // extent indexes sorted by firstSector
};

}  // namespace nimbrova
