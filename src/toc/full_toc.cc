/*
 * Builds and parses the full TOC block: a 4-byte header whose big-endian length counts every byte
 * after the length field itself, followed by the descriptors copied as raw packed 11-byte records.
 * A block written here reads back with first session 1 and the same descriptors.
 */
#include "toc/full_toc.h"

#include "common/bytes.h"

#include <cstring>

namespace nimbrova {

std::vector<std::uint8_t> WriteFullToc(std::uint8_t lastSession, std::span<const TocDescriptor> descriptors) {
  const std::size_t size = kTocHeaderBytes + kTocDescriptorBytes * descriptors.size();
  // The length field holds size - 2, so at most 5957 descriptors fit (4 + 11 * 5957 - 2 = 65529).
  if (size - 2 > 0xFFFF) return {};
  std::vector<std::uint8_t> block(size);
  StoreBE16(block.data(), static_cast<std::uint16_t>(size - 2));
  block[2] = 1;
  block[3] = lastSession;
  if (!descriptors.empty()) {
    // The copy relies on the packed 11-byte struct. The empty check avoids handing memcpy the data
    // pointer of an empty span.
    std::memcpy(block.data() + kTocHeaderBytes, descriptors.data(), kTocDescriptorBytes * descriptors.size());
  }
  return block;
}

bool ReadFullToc(std::span<const std::uint8_t> block, std::uint8_t* firstSession, std::uint8_t* lastSession,
                 std::vector<TocDescriptor>* descriptors) {
  if (block.size() < kTocHeaderBytes) return false;
  // The total length the block claims, header included. Bytes in block past total are ignored.
  const std::size_t total = std::size_t{LoadBE16(block.data())} + 2;
  if (total < kTocHeaderBytes || total > block.size() || (total - kTocHeaderBytes) % kTocDescriptorBytes != 0) {
    return false;
  }
  if (firstSession != nullptr) *firstSession = block[2];
  if (lastSession != nullptr) *lastSession = block[3];
  if (descriptors != nullptr) {
    // For example, a length of 35 gives a total of 37, and (37 - 4) / 11 = 3 descriptors.
    descriptors->resize((total - kTocHeaderBytes) / kTocDescriptorBytes);
    if (!descriptors->empty()) {
      std::memcpy(descriptors->data(), block.data() + kTocHeaderBytes, total - kTocHeaderBytes);
    }
  }
  return true;
}

}  // namespace nimbrova
