// The reader: reads a mounted disc back through the adapter's own read functions, as a
// host reads a drive (READ TOC, READ CD, READ(10)), and writes the sectors or the TOC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nimbrova::adapterd {

struct ReadOptions {
  std::uint32_t drive = 0;
  std::optional<std::uint32_t> track;  // a track number as the TOC gives it
  std::optional<std::uint32_t> lba;
  std::optional<std::uint32_t> count;  // with lba; the rest of the disc when absent
  bool raw = false;         // 2352 bytes of every sector
  bool subchannel = false;  // and 96 sub-channel bytes after each
  std::string output;       // a file; standard output when empty
};

// Writes the sectors. Returns the exit code: 0, 1 when no adapter answers, 2 for a
// failure of the drive or the read (no such drive, an empty drive, a range past the
// disc, a read error); *message then says what failed, in one line.
int RunRead(const ReadOptions& options, std::string* message);

struct TocOptions {
  std::uint32_t drive = 0;
  std::uint8_t format = 0;  // 0, 1, 2 or 5
  bool msf = false;
};

// The READ TOC answer as JSON in *json; the exit code as RunRead's.
int RunToc(const TocOptions& options, std::string* json, std::string* message);

}  // namespace nimbrova::adapterd
