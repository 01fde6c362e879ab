// Writes ISZ images for the tests (not part of the program): an image of whole sectors cut
// into chunks of one size, each chunk of zeros written as a zero chunk without data and
// the others stored, or compressed with zlib or bzip2, in the turn the options give.
// It is written from the format's description, not from the loader, so that the two
// check each other. Variants the loader refuses (encrypted, segmented, other pointer
// widths) are written on request.
//
// Layout written: the 64-byte header, the masked pointer table right after it, the
// chunks' data after the table in chunk order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace nimbrova::isz_test {

struct WriterOptions {
  std::uint32_t chunkSize = 64 * 1024;  // uncompressed bytes per chunk
  std::uint16_t sectorSize = 2048;      // 2048 or 2352: the image is whole sectors of it
  // The storage types of the chunks that hold data, in turn: '1' stored, '2' zlib,
  // '3' bzip2 ("123": the first data chunk stored, the second zlib, ...).
  std::string types = "2";
  bool zeroChunks = true;  // chunks of zeros become zero chunks (type 0)
  int zlibLevel = 6;
  // Variants the loader refuses.
  std::uint8_t encryption = 0;    // non-zero: marked encrypted (the data stay plain)
  bool segmented = false;         // a segment table, as an image split into files has
  std::uint8_t pointerWidth = 3;  // bytes per chunk pointer; other widths are padded with 0
};

// What was written of each chunk, for the tests' checks.
struct WriterReport {
  std::vector<int> chunkTypes;
  std::vector<std::uint32_t> chunkLengths;  // stored bytes; 0 for a zero chunk
  std::uint64_t dataOffset = 0;             // where the first chunk's data lie
};

// Writes the ISZ image of the image bytes read from in (imageBytes of them) to out, which
// must be seekable. False with *error set when the options or the image do not fit.
bool WriteIsz(std::istream& in, std::uint64_t imageBytes, std::ostream& out, const WriterOptions& options,
              std::string* error, WriterReport* report = nullptr);

// The same for an image in memory; empty when it fails.
std::vector<std::uint8_t> MakeIsz(std::span<const std::uint8_t> image, const WriterOptions& options,
                                  WriterReport* report = nullptr);

// The same from a file to a file.
bool WriteIszFile(const std::string& imagePath, const std::string& iszPath, const WriterOptions& options,
                  std::string* error);

}  // namespace nimbrova::isz_test
