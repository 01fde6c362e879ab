// The loader of media descriptor images: a descriptor file of fixed-layout little-endian
// records (.mds) that lists the disc's sessions and the entries of its full TOC, and names
// the data file (usually .mdf) that holds the sectors. The parser takes the descriptor's
// bytes and opens nothing; the builders turn its summary into the full TOC and the extents
// of the mount; the loader ties them to the files. docs/formats/media-descriptor.md
// describes the format and what the loader refuses.
#pragma once

#include "platform/file.h"
#include "protocol/protocol.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nimbrova {

// The layout of the descriptor file (offsets from the first byte of each record).
namespace mds {
inline constexpr char kSignature[] = "MEDIA DESCRIPTOR";  // 16 characters at 0x00, no NUL
inline constexpr std::size_t kHeaderBytes = 96;           // read and checked first
inline constexpr std::size_t kMajorVersionAt = 0x10;
inline constexpr std::size_t kMinorVersionAt = 0x11;
inline constexpr std::size_t kMediumTypeAt = 0x12;
inline constexpr std::size_t kSessionCountAt = 0x14;   // u16
inline constexpr std::size_t kSessionsOffsetAt = 0x50;  // u32

inline constexpr std::size_t kSessionBlockBytes = 24;
inline constexpr std::size_t kSessionEndAt = 0x04;          // i32: the session's lead-out
inline constexpr std::size_t kSessionTrackCountAt = 0x0A;   // u8: track blocks
inline constexpr std::size_t kSessionTracksOffsetAt = 0x14;  // u32

inline constexpr std::size_t kTrackBlockBytes = 80;
inline constexpr std::size_t kTrackModeAt = 0x00;  // bits 0-2 sector mode; 7, 5, 6, 3 raw parts
inline constexpr std::size_t kTrackAdrControlAt = 0x02;
inline constexpr std::size_t kTrackPointAt = 0x04;
inline constexpr std::size_t kTrackMsfAt = 0x05;   // MIN, SEC, FRAME
inline constexpr std::size_t kTrackZeroAt = 0x08;  // ZERO of DVD entries
inline constexpr std::size_t kTrackPmsfAt = 0x09;  // PMIN, PSEC, PFRAME, plain numbers
inline constexpr std::size_t kTrackBytesPerSectorAt = 0x10;  // u16
inline constexpr std::size_t kTrackFirstSectorAt = 0x24;     // u32
inline constexpr std::size_t kTrackFileOffsetAt = 0x28;      // u64
inline constexpr std::size_t kTrackNameCountAt = 0x30;       // u32
inline constexpr std::size_t kTrackNamesOffsetAt = 0x34;     // u32

inline constexpr std::size_t kNameEntryBytes = 16;
inline constexpr std::size_t kNameOffsetAt = 0x00;  // u32: a NUL-terminated string
inline constexpr std::size_t kNameFlagsAt = 0x04;   // u32: bit 0, UTF-16
inline constexpr std::uint32_t kNameFlagWide = 0x1;

inline constexpr std::uint8_t kMajorVersion = 1;
inline constexpr std::uint8_t kMaxMinorVersion = 5;
// Medium types: below kFirstDvdMedium a CD, up to kLastDvdMedium a DVD, above a BD.
inline constexpr std::uint8_t kFirstDvdMedium = 3;
inline constexpr std::uint8_t kLastDvdMedium = 34;
inline constexpr std::uint8_t kSectorModeBits = 0x07;

// What the loader reads at most. A descriptor is a few kilobytes; a disc has at most 99
// sessions; the full TOC block's 16-bit length holds (0xFFFF - 2) / 11 descriptors.
inline constexpr std::uint64_t kMaxDescriptorBytes = 16u << 20;
inline constexpr std::uint32_t kMaxSessions = 99;
inline constexpr std::uint32_t kMaxTrackBlocks = (0xFFFF - 2) / 11;
// The data file's path is built in a buffer of this many UTF-16 units, NUL included.
inline constexpr std::size_t kDataPathUnits = 256;
}  // namespace mds

// One track block: an entry of the full TOC (a track, or a lead-in point such as A0-A2)
// and, for a track, where its sectors lie in the data file and how they are stored.
struct DescriptorTrack {
  std::uint8_t mode = 0;
  std::uint8_t adrControl = 0;
  std::uint8_t point = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t frame = 0;
  std::uint8_t zero = 0;  // always 0 for CD media
  std::uint8_t pMinute = 0;
  std::uint8_t pSecond = 0;
  std::uint8_t pFrame = 0;
  std::uint16_t bytesPerSector = 0;
  std::uint32_t firstSector = 0;
  std::uint64_t fileOffset = 0;
  std::uint8_t sectorMode() const { return mode & mds::kSectorModeBits; }
};

struct DescriptorSession {
  std::int32_t endSector = 0;  // the session's lead-out
  std::vector<DescriptorTrack> tracks;  // one per track block, in the file's order
};

struct DescriptorSummary {
  std::uint8_t mediaType = 0;  // MediaType: CD, DVD or BD
  std::uint16_t sessionCount = 0;
  bool hasDataFileName = false;  // a file-name entry was met
  std::u16string dataFileName;
  std::vector<DescriptorSession> sessions;
};

// Why a descriptor was refused. The loader shows detail after "Failed to parse file" when
// explain is set; the header refusals are shown as that text alone.
struct DescriptorFault {
  std::u16string detail;
  bool explain = false;
};

// The loader contract of loader/loader.h: fills info from the descriptor at path and the
// data file it names; on failure errorText explains and info holds nothing.
int LoadMediaDescriptor(MountInfo* info, const char16_t* path, char16_t* errorText);

// Reads the whole descriptor (at most mds::kMaxDescriptorBytes) and parses it: 0, 3 (a major
// version above 1, an image of the other edition) or 6, with the fault said.
int ParseMediaDescriptor(os::Handle file, DescriptorSummary* summary, DescriptorFault* fault);
// The same over bytes already read: every offset and count is checked against them.
int ParseMediaDescriptorBytes(std::span<const std::uint8_t> bytes, DescriptorSummary* summary,
                              DescriptorFault* fault);

// The first track block of a session whose mode has a sector mode, or null.
const DescriptorTrack* FindFirstDataTrack(const DescriptorSummary& summary, std::size_t sessionIndex);

// The full TOC block of a CD: one descriptor per track block, sessions numbered by their
// place in the file. Empty when there is none: a disc other than a CD, or one session of
// one track block.
std::vector<std::uint8_t> BuildDescriptorToc(const DescriptorSummary& summary);

// The extents of the disc: one per run of sessions stored one after the other, gaps
// between them, and the part of a mixed-mode disc from its first track of another mode
// on, appended at the end. False, with the reason, for a layout that would describe
// another disc than the descriptor's: a session without a track, sessions out of order,
// a track whose mode or stored size the disc cannot be read from, a mixed-mode track
// outside the sessions' data.
bool BuildDescriptorExtents(const DescriptorSummary& summary, std::vector<Extent>* extents, std::u16string* reason);

// rawParts of an extent from a track mode byte: bits 7, 5, 6 and 3 give sync, header,
// subheader and EDC/ECC.
constexpr std::uint8_t RawPartsOfTrackMode(std::uint8_t mode) {
  return static_cast<std::uint8_t>(((mode >> 7) & 1) | (((mode >> 5) & 1) << 1) | (((mode >> 6) & 1) << 2) |
                                   (((mode >> 3) & 1) << 3));
}

// The data file's path from the descriptor's path and the file-name entry: "*.mdf" takes
// the descriptor's name with the extension after the '*'; any other name replaces the
// descriptor's file name. False when the path needs mds::kDataPathUnits units or more.
bool DataFilePath(const std::u16string& descriptorPath, const std::u16string& name, std::u16string* path);

}  // namespace nimbrova
