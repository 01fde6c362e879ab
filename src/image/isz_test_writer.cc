/*
 * Builds ISZ images for the tests. WriteIsz checks the options, writes zeros where the header and
 * tables go, then reads the image one chunk at a time. Each chunk with data is written stored,
 * zlib or bzip2, and its 24-bit pointer is recorded: length in the low 22 bits, type in the high
 * 2. Finally it masks the pointer table and seeks back to write the header and table over the
 * zeros, so the output stream must be seekable. MakeIsz and WriteIszFile feed WriteIsz from memory
 * or from a file. The optional report lists each chunk's type and length and the data offset.
 */
#include "image/isz_test_writer.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nimbrova::isz_test {

namespace {

// The header fields written; every other byte of the 64 is zero.
constexpr std::size_t kHeaderLength = 64;
// Read as a little-endian u32, these four bytes are the signature the loader compares against.
constexpr char kMagic[4] = {'I', 's', 'Z', '!'};
// Byte i of the finished pointer table is xor-ed with entry i % 4, matching the loader's
// unmasking.
constexpr std::uint8_t kMask[4] = {0xB6, 0x8C, 0xA5, 0xDE};
// This is the largest length a 22-bit field holds, 4194303. It is also the mask that takes the
// length back out of a pointer.
constexpr std::uint32_t kLargestStoredLength = (1u << 22) - 1;
// The segment table of a segmented image: one record of zeros, enough for the refusal.
constexpr std::size_t kSegmentTableLength = 24;

void Put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

// Lets callers pass a null error pointer, as MakeIsz does, and still get false.
bool Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// Checks only the first length bytes, because raw is one full chunk long and a short last chunk
// leaves earlier bytes behind it.
bool AllZero(const std::vector<char>& bytes, std::size_t length) {
  return std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length),
                     [](char c) { return c == 0; });
}

// '1' copies the bytes unchanged. '2' uses zlib at the given level in a buffer of compressBound's
// worst-case size. '3' uses bzip2 with block size 9 and default work factor. Each output buffer is
// then cut to the size actually produced.
bool Compress(char type, const std::vector<char>& raw, std::size_t length, int level, std::vector<char>* packed) {
  switch (type) {
    case '1':
      packed->assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(length));
      return true;
    case '2': {
      uLongf size = compressBound(static_cast<uLong>(length));
      packed->resize(size);
      if (compress2(reinterpret_cast<Bytef*>(packed->data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                    static_cast<uLong>(length), level) != Z_OK) {
        return false;
      }
      packed->resize(size);
      return true;
    }
    case '3': {
      // This leaves bzip2 room for its worst case. A 4096-byte chunk gets 4096 + 40 + 600 = 4736
      // bytes.
      unsigned int size = static_cast<unsigned int>(length + length / 100 + 600);
      packed->resize(size);
      if (BZ2_bzBuffToBuffCompress(packed->data(), &size, const_cast<char*>(raw.data()),
                                   static_cast<unsigned int>(length), 9, 0, 0) != BZ_OK) {
        return false;
      }
      packed->resize(size);
      return true;
    }
    default:
      // Any other type letter fails. WriteIsz already limits types to '1' to '3'.
      return false;
  }
}

}  // namespace

bool WriteIsz(std::istream& in, std::uint64_t imageBytes, std::ostream& out, const WriterOptions& options,
              std::string* error, WriterReport* report) {
  // A zero sector size is refused before the modulo can divide by it.
  if (options.sectorSize == 0 || imageBytes % options.sectorSize != 0) {
    return Fail(error, "the image is not whole sectors of " + std::to_string(options.sectorSize) + " bytes");
  }
  if (options.chunkSize == 0) return Fail(error, "chunk size 0");
  // Types must not be empty, because each data chunk picks its type modulo types.size().
  if (options.types.empty() || options.types.find_first_not_of("123") != std::string::npos) {
    return Fail(error, "chunk types must be of 1, 2 and 3");
  }
  // Each entry holds the three pointer bytes, and wider entries leave the extra bytes zero.
  if (options.pointerWidth < 3) return Fail(error, "pointer width below 3");
  // For 81920 bytes in chunks of 4096 there are 20 chunks. The table is 60 bytes, so data start at
  // 64 + 60 = 124, or at 148 with the 24-byte segment table.
  const std::uint64_t chunkCount = (imageBytes + options.chunkSize - 1) / options.chunkSize;
  const std::uint64_t tableLength = chunkCount * options.pointerWidth;
  const std::uint64_t segmentTableAt = kHeaderLength + tableLength;
  const std::uint64_t dataAt = segmentTableAt + (options.segmented ? kSegmentTableLength : 0);
  // The header stores offsets as 32 bits, so a data offset beyond that cannot be written.
  if (dataAt > 0xFFFFFFFFu) return Fail(error, "too many chunks");

  // Header and tables first as zeros, the chunks after them, then the header and the
  // tables over the zeros.
  out.write(std::string(static_cast<std::size_t>(dataAt), '\0').data(), static_cast<std::streamsize>(dataAt));
  std::vector<std::uint8_t> table(static_cast<std::size_t>(tableLength), 0);
  // One buffer sized to a full chunk is reused for every read.
  std::vector<char> raw(options.chunkSize);
  // previous and previousType keep the last chunk that was compressed. packed still holds its
  // output, so an equal chunk reuses it.
  std::vector<char> previous;
  std::vector<char> packed;
  char previousType = 0;
  // This counts only chunks with data, so zero chunks do not shift the turn of types.
  std::uint64_t dataChunks = 0;
  // The report is reset even on later failure, with the data offset already known.
  if (report != nullptr) *report = WriterReport{{}, {}, dataAt};
  for (std::uint64_t i = 0; i < chunkCount; ++i) {
    // The last chunk holds only what is left. For 7 sectors of 2048 in chunks of 8192, chunk 1 is
    // 14336 − 8192 = 6144 bytes.
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(options.chunkSize, imageBytes - i * options.chunkSize));
    // A short read fails the stream, so an image smaller than imageBytes is refused.
    if (!in.read(raw.data(), static_cast<std::streamsize>(length))) return Fail(error, "cannot read the image");
    std::uint32_t pointer = 0;
    // With zeroChunks off, zero data are compressed like any other chunk.
    if (options.zeroChunks && AllZero(raw, length)) {
      pointer = 0;  // type 0, no data
    } else {
      const char type = options.types[dataChunks++ % options.types.size()];
      // Images repeat themselves (sparse ones above all): a chunk equal to the one before
      // of the same type is not compressed again.
      const bool same = type == previousType && previous.size() == length &&
                        std::equal(previous.begin(), previous.end(), raw.begin());
      // The sizes are compared before std::equal, so a shorter last chunk never matches a longer
      // previous one.
      if (!same) {
        if (!Compress(type, raw, length, options.zlibLevel, &packed)) return Fail(error, "compression failed");
        previous.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(length));
        previousType = type;
      }
      // The stored length must fit the 22-bit length field of the pointer.
      if (packed.size() > kLargestStoredLength) return Fail(error, "a chunk is too long for its pointer");
      out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
      // The type digit minus '0' gives storage types 1 to 3, placed at bit 22.
      pointer = static_cast<std::uint32_t>(packed.size()) | (static_cast<std::uint32_t>(type - '0') << 22);
    }
    if (report != nullptr) {
      // Both fields are taken from the pointer, so zero chunks report type 0 and length 0.
      report->chunkTypes.push_back(static_cast<int>(pointer >> 22));
      report->chunkLengths.push_back(pointer & kLargestStoredLength);
    }
    // The pointer is written little-endian in three bytes. Wider entries keep their zero padding.
    std::uint8_t* at = table.data() + i * options.pointerWidth;
    at[0] = static_cast<std::uint8_t>(pointer);
    at[1] = static_cast<std::uint8_t>(pointer >> 8);
    at[2] = static_cast<std::uint8_t>(pointer >> 16);
  }
  // The mask runs over the whole table, padding included, after every pointer is set.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] ^= kMask[i % 4];

  // Fields go at the offsets the loader reads. Encryption is marked but the data stay plain. The
  // table is always at 64, and the segment offset is non-zero only for segmented images.
  std::uint8_t header[kHeaderLength] = {};
  std::copy(std::begin(kMagic), std::end(kMagic), header);
  Put16(header + 10, options.sectorSize);
  Put32(header + 12, static_cast<std::uint32_t>(imageBytes / options.sectorSize));
  header[16] = options.encryption;
  Put32(header + 25, static_cast<std::uint32_t>(chunkCount));
  Put32(header + 29, options.chunkSize);
  header[33] = options.pointerWidth;
  Put32(header + 35, kHeaderLength);
  Put32(header + 39, options.segmented ? static_cast<std::uint32_t>(segmentTableAt) : 0);
  Put32(header + 43, static_cast<std::uint32_t>(dataAt));
  // This overwrites the zeros reserved earlier. The chunk data written after them stay in place.
  out.seekp(0);
  out.write(reinterpret_cast<const char*>(header), kHeaderLength);
  out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
  out.flush();
  // Stream errors are sticky, so this one check also catches a failed earlier write or seek.
  if (!out) return Fail(error, "cannot write the ISZ image");
  return true;
}

std::vector<std::uint8_t> MakeIsz(std::span<const std::uint8_t> image, const WriterOptions& options,
                                  WriterReport* report) {
  // A stringstream is seekable, as WriteIsz needs. A failure yields an empty vector and the error
  // text is dropped.
  std::istringstream in(std::string(image.begin(), image.end()));
  std::stringstream out;
  if (!WriteIsz(in, image.size(), out, options, nullptr, report)) return {};
  const std::string bytes = out.str();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

bool WriteIszFile(const std::string& imagePath, const std::string& iszPath, const WriterOptions& options,
                  std::string* error) {
  std::error_code sizeError;
  // The file's size gives imageBytes, so the read loop knows where the last chunk ends.
  const std::uintmax_t size = std::filesystem::file_size(imagePath, sizeError);
  if (sizeError) return Fail(error, imagePath + ": " + sizeError.message());
  std::ifstream in(imagePath, std::ios::binary);
  std::ofstream out(iszPath, std::ios::binary | std::ios::trunc);
  // If the input opened, the output is the one that failed, and the message names it.
  if (!in || !out) return Fail(error, "cannot open " + (in ? iszPath : imagePath));
  return WriteIsz(in, size, out, options, error);
}

}  // namespace nimbrova::isz_test
