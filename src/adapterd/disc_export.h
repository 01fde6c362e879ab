// The files one drive's folder of the view shows (docs/export.md): which there are, how
// long each is, and how a range of each is read from the disc, apart from FUSE so that the
// layout can be tested in memory.
//
//   disc.cue, disc.bin   CD only: the disc as raw 2352-byte sectors and a sheet over them;
//                        pregaps the image leaves out are PREGAP lines, not sectors
//   data.iso             the 2048-byte user data of the first data track
//   trackNN.wav          each audio track: a 44-byte header and its PCM
//   info.json            what `nimbrova-adapter info` prints
//
// Every size comes from the TOC and the extents, never from reading the disc; the bytes
// come from the disc core's READ CD and READ(10), so every file holds what the drive reads.
#pragma once

#include "disc/disc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrova::adapterd {

enum class ExportKind : std::uint8_t { kCueSheet, kRawImage, kUserData, kTrackWave, kInfo };

struct ExportFile {
  std::string name;
  ExportKind kind = ExportKind::kInfo;
  std::uint64_t size = 0;  // kInfo: what the text is now (it names the file's present size)
  // The disc's sectors it holds: kUserData and kTrackWave.
  std::uint32_t firstSector = 0;
  std::uint32_t endSector = 0;
};

// A run of disc.bin: fileSector is where it starts in the file, counted in sectors.
struct RawRun {
  std::uint64_t fileSector = 0;
  std::uint32_t lba = 0;
  std::uint32_t count = 0;
};

// The canonical 44-byte header of CD audio (16-bit stereo PCM at 44.1 kHz) of dataBytes.
inline constexpr std::size_t kWaveHeaderBytes = 44;
void WriteWaveHeader(std::uint32_t dataBytes, std::uint8_t* header);

class DiscExport {
 public:
  // Lays the folder out; the data track's mode may read one sector of each data track.
  DiscExport(std::shared_ptr<const Disc> disc, std::uint32_t driveIndex);

  const Disc& disc() const { return *disc_; }
  std::uint32_t driveIndex() const { return driveIndex_; }
  const std::vector<ExportFile>& files() const { return files_; }
  // The file of that name, or null.
  const ExportFile* Find(std::string_view name) const;
  const std::string& cueSheet() const { return cueSheet_; }
  const std::vector<RawRun>& rawRuns() const { return rawRuns_; }
  // The text of info.json as it is now.
  std::string InfoText() const;

  // Reads length bytes of a file from offset into out, fewer only at its end: the count,
  // or -1 when the disc cannot read a sector of the range. kInfo files read from the text
  // their opener took (info), as the text may change between calls.
  std::int64_t Read(const ExportFile& file, std::uint64_t offset, std::size_t length, std::uint8_t* out,
                    const std::string* info = nullptr) const;
  // When a range of a kUserData file lies as it is in one run of one file the disc holds:
  // that file and where the range starts in it, so that the caller may send its bytes
  // without reading them. Null otherwise.
  const DiscFile* UserDataInFile(const ExportFile& file, std::uint64_t offset, std::size_t length,
                                 std::uint64_t* fileOffset) const;
  // When a file is, byte for byte, a whole file the disc holds (data.iso of a plain
  // image, disc.bin of a raw image of one file): that file, so that it may be read in its
  // place. Null otherwise.
  const DiscFile* WholeFileOf(const ExportFile& file) const;

 private:
  void LayOutRawImage();
  std::string TrackMode(const DiscTrack& track) const;
  std::uint64_t FileSectorOf(std::uint32_t lba) const;
  std::int64_t ReadRaw(std::uint64_t offset, std::size_t length, std::uint8_t* out) const;
  std::int64_t ReadSectors(bool raw, std::uint32_t firstSector, std::uint64_t offset, std::size_t length,
                           std::uint8_t* out) const;

  std::shared_ptr<const Disc> disc_;
  std::uint32_t driveIndex_;
  std::vector<ExportFile> files_;
  std::string cueSheet_;
  std::vector<RawRun> rawRuns_;
  std::vector<std::uint32_t> pregaps_;  // by index into disc().tracks(): sectors left out before it
};

}  // namespace nimbrova::adapterd
