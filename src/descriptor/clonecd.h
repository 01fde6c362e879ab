// The loader of CloneCD image sets: a control file (.ccd, INI text) that holds the raw
// full TOC of the disc and its CD-TEXT, the disc's sectors as 2352-byte raw sectors in
// a file of the same name with the extension .img, and optionally their 96 sub-channel
// bytes each in a .sub file beside it. docs/formats/clonecd.md describes the format and
// what the loader makes of it.
#pragma once

#include "descriptor/ini_file.h"
#include "platform/file.h"
#include "protocol/protocol.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace nimbrova {

// The loader contract (loader/loader.h): fills info from the control file at path.
int LoadCloneCdImage(MountInfo* info, const char16_t* path, char16_t* errorText);

// Why a control file or its layout was refused. reason is always set (for tests and
// logs); text is what the user is told, empty where the format's own failures (a
// missing key, a malformed CD-TEXT entry) are reported without an explanation.
struct CloneCdProblem {
  std::string reason;
  std::u16string text;
};

// What a control file says, before it is handed to the adapter.
struct CloneCdControl {
  std::uint16_t version = 0;
  std::uint8_t sessions = 0;
  std::uint8_t dataScrambled = 0;
  std::vector<std::uint8_t> fullToc;  // header and 11-byte descriptors
  std::vector<std::uint8_t> cdText;   // empty: the disc has none
};

// The largest counts the 16-bit length fields of the blocks hold.
inline constexpr std::uint32_t kCloneCdMaxTocEntries = 5957;    // 11 * N + 2 <= 0xFFFF
inline constexpr std::uint32_t kCloneCdMaxCdTextBytes = 65520;  // 3640 packs of 18 bytes
// A control file of the largest TOC and CD-TEXT takes about 1.2 MB; one larger than this
// is not read.
inline constexpr std::uint64_t kCloneCdMaxControlFileBytes = 16u << 20;

// The control file's keys into a full TOC and a CD-TEXT block. False with the problem.
bool ParseControlFile(const IniFile& file, CloneCdControl* control, CloneCdProblem* problem);

// Reads and parses the control file at path: the full TOC as a heap block, with
// sessionCount, dataScrambled and cdText set in info; null on failure (info's cdText
// left 0, problem set when given).
std::uint8_t* ReadControlFile(const char16_t* path, MountInfo* info, CloneCdProblem* problem = nullptr);

// The sector mode of a raw sector from its first bytes (at least 32 of them): 0 without
// the sync field, else by the header's mode byte: 1 gives mode 1, 2 gives form 1 or form
// 2 by the subheader's submode byte; anything else 0.
std::uint8_t SectorModeOfRawBytes(std::span<const std::uint8_t> first);
// The same for the sector at offset of file; 0 when 32 bytes cannot be read there.
std::uint8_t DetectSectorMode(os::Handle file, std::uint64_t offset);

// The extents of a multi-session disc: each run of sessions that follow each other
// without a gap is one run of raw sectors in the .img file, back to back; between them
// gap extents (not stored). Clears byte 2 (TNO) of every A2 descriptor of fullToc. No
// extents (and true) for a disc of one stored run. False with the problem when the
// sessions do not lie in order on the disc. probe gives the sector mode of the raw
// sector at a file offset.
bool BuildSessionExtentList(std::span<std::uint8_t> fullToc, const std::function<std::uint8_t(std::uint64_t)>& probe,
                            std::vector<Extent>* extents, CloneCdProblem* problem);
// The same as an ExtentTable heap block in *table (null for no table), probing dataFile.
bool BuildSessionExtents(os::Handle dataFile, std::span<std::uint8_t> fullToc, std::uint8_t** table,
                         CloneCdProblem* problem);

// The lead-out of the disc: (PMIN * 60 + PSEC - 2) * 75 + PFRAME of the last A2
// descriptor (it may be negative in a damaged file); false without an A2 descriptor.
bool CloneCdLeadOut(std::span<const std::uint8_t> fullToc, std::int64_t* leadOut);

}  // namespace nimbrova
