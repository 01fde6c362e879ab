// Reading a FLAC file's structure without decoding it: the metadata walk up to the first
// frame, and the frame headers and subframes stepped over to find where every frame
// begins. The adapter decodes the audio; the client only needs the frame positions.
#pragma once

#include "common/seek_point.h"
#include "common/seek_scan_progress.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace nimbrova {

struct FlacBitState;

// STREAMINFO, as the metadata walk found it.
struct FlacStreamInfo {
  std::uint32_t minBlockSize = 0;
  std::uint32_t maxBlockSize = 0;
  std::uint32_t maxFrameSize = 0;  // 0: the encoder did not know it
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bitsPerSample = 0;
  std::uint64_t totalSamples = 0;  // per channel; 0: unknown
  std::uint8_t md5[16] = {};       // of the decoded audio; all zeros when not computed
};

// How the frame scan steps over the Rice codes of the residuals, most of a file's bits
// (see flac_scan.cc): kPortable in plain C++, kAvx2 with the BMI1, BMI2, LZCNT and AVX2
// instructions of x86-64. kFastest is the fastest the processor runs; the others are there
// for the tests, which run every one the processor has.
enum class FlacRiceMethod { kFastest, kPortable, kAvx2 };
bool FlacRiceMethodRuns(FlacRiceMethod method);

// Reads a file from its current position (offset 0) in reads of 256 KiB, most significant
// bit first. When a read returns nothing or fails, or when the bytes of a short read are
// used up, the end flag is set; from then on every read returns 0 bits.
class FlacBitReader {
 public:
  static constexpr std::uint32_t kBufferBytes = 262144;

  // A method the processor does not run is taken as kFastest.
  explicit FlacBitReader(os::Handle file, FlacRiceMethod method = FlacRiceMethod::kFastest);
  ~FlacBitReader();
  FlacBitReader(const FlacBitReader&) = delete;
  FlacBitReader& operator=(const FlacBitReader&) = delete;

  // n bits (0 < n <= 32) as an unsigned number, big-endian.
  std::uint32_t Read(unsigned n);
  // STREAMINFO's total samples.
  std::uint64_t Read36();
  // Skips n bits (any count).
  void Skip(std::uint64_t n);
  bool end() const;
  // Bits consumed since offset 0 (bits read as 0 after the end count too).
  std::uint64_t bitPosition() const;

 private:
  friend class FlacFrameScanner;
  std::unique_ptr<FlacBitState> state_;
};

// The metadata walk: "fLaC", then the metadata blocks up to the one with the last-block
// flag, STREAMINFO parsed and every other block skipped by its length. False when the
// file does not begin with "fLaC", ends before the last block, or has no STREAMINFO; the
// reader then stands at the first frame.
bool ReadFlacMetadata(FlacBitReader& reader, FlacStreamInfo* info);

enum class FlacFrameStatus { kFrame, kEndOfStream, kFailure };

// Reads one frame: its header checked, every subframe stepped over, the byte alignment
// and the frame CRC (neither CRC is verified). entry: the frame's first sample (per
// channel, 32 bits) and byte offset. kEndOfStream when the reader reached the end before
// a sync code; kFailure when the frame breaks the format's rules.
FlacFrameStatus ReadFlacFrame(FlacBitReader& reader, const FlacStreamInfo& info, SeekPoint* entry);

// The frames of the file from the reader's position (the first frame) to its end: one
// entry per frame, then the closing entry {totalSamples, fileSize} (both cut to 32 bits).
// progress (may be null): position is set to each frame's offset, and a cancelled of 1
// ends the scan after the current frame. Returns 0, 1 when cancelled, 6 on a frame that
// breaks the rules (entries is then incomplete).
int ScanFlacFrames(FlacBitReader& reader, const FlacStreamInfo& info, std::uint64_t fileSize,
                   SeekScanProgress* progress, std::vector<SeekPoint>* entries);

// About one seek point per second of audio from the full list (closing entry last):
// spacing s = 44100 / blockSize below 44100, else 1; entries 0, s, 2s, ... below the
// closing entry, then the closing entry.
struct ThinnedSeekPoints {
  std::vector<SeekPoint> points;
  std::uint16_t spacing = 1;
};
ThinnedSeekPoints ThinSeekPoints(std::span<const SeekPoint> full, std::uint32_t blockSize);

}  // namespace nimbrova
