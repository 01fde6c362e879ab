#include "cue/flac_scan.h"

#include "common/bytes.h"

#include <algorithm>
#include <bit>

namespace nimbrova {

// The reader holds the bits just ahead of the position in a 64-bit word, most significant
// bit first, topped up from the 256 KiB buffer eight bytes at a time. `bits` counts the
// real bits at the top of `cache`. Below them the word may hold the first bits of the byte
// at `next` again (the eight-byte top-up loads a little more than it counts); the next
// top-up puts the same bits in the same place, so they are harmless, but every test of
// the word goes by `bits`. Once the file's last byte is in the word nothing follows it
// there, so the bits below the real ones read as zero, as bits after the end must.
struct FlacBitState {
  os::Handle file = os::kInvalidHandle;
  std::unique_ptr<std::uint8_t[]> buffer;
  const std::uint8_t* next = nullptr;   // the first byte not yet in the word
  const std::uint8_t* limit = nullptr;  // the end of what the last read delivered
  std::uint64_t cache = 0;
  unsigned bits = 0;
  std::uint64_t bufferOffset = 0;  // the file offset of buffer[0]
  std::uint64_t bitsPastEnd = 0;   // zero bits taken after the end of the file
  bool lastReadFull = true;        // so that the first top-up reads
};

class FlacFrameScanner {
 public:
  static FlacBitState& Of(FlacBitReader& reader) { return *reader.state_; }
  static const FlacBitState& Of(const FlacBitReader& reader) { return *reader.state_; }
};

namespace {

constexpr unsigned kTopUpBits = 57;  // what a top-up guarantees while the file lasts

// The next 256 KiB of the file; false when the read fails or returns nothing.
bool ReadNextBuffer(FlacBitState& s) {
  s.bufferOffset += static_cast<std::uint64_t>(s.limit - s.buffer.get());
  std::uint32_t got = 0;
  if (!os::ReadFile(s.file, s.buffer.get(), FlacBitReader::kBufferBytes, &got)) got = 0;
  s.next = s.buffer.get();
  s.limit = s.next + got;
  s.lastReadFull = got == FlacBitReader::kBufferBytes;
  return got > 0;
}

inline bool CanTopUpFast(const std::uint8_t* next, const std::uint8_t* limit) { return limit - next >= 8; }

// Eight bytes into a word that holds fewer than 64 real bits: afterwards 56 to 63.
inline void TopUpFast(std::uint64_t& cache, unsigned& bits, const std::uint8_t*& next) {
  cache |= LoadBE64(next) >> bits;
  next += (63 - bits) >> 3;
  bits |= 56;
}

// Tops the word up to kTopUpBits or more, or to whatever the file still has. A buffer is
// read only once the previous one, filled completely, has gone into the word.
void TopUp(FlacBitState& s) {
  if (CanTopUpFast(s.next, s.limit)) {
    if (s.bits < 64) TopUpFast(s.cache, s.bits, s.next);
    return;
  }
  while (s.bits < kTopUpBits) {
    if (s.next == s.limit) {
      if (!s.lastReadFull || !ReadNextBuffer(s)) return;
      if (CanTopUpFast(s.next, s.limit)) {
        TopUpFast(s.cache, s.bits, s.next);
        return;
      }
      continue;
    }
    s.cache |= std::uint64_t{*s.next++} << (56 - s.bits);
    s.bits += 8;
  }
}

// The end flag: no real bit is left and no read will bring more.
bool AtEnd(FlacBitState& s) {
  if (s.bits == 0) TopUp(s);
  return s.bits == 0;
}

std::uint64_t BitPosition(const FlacBitState& s) {
  return (s.bufferOffset + static_cast<std::uint64_t>(s.next - s.buffer.get())) * 8 - s.bits + s.bitsPastEnd;
}

// n bits (1 to 57), zeros for those past the end of the file.
std::uint64_t Take(FlacBitState& s, unsigned n) {
  if (s.bits < n) {
    TopUp(s);
    if (s.bits < n) {  // the file ends within these bits; the word holds nothing below them
      const std::uint64_t value = s.cache >> (64 - n);
      s.bitsPastEnd += n - s.bits;
      s.cache = 0;
      s.bits = 0;
      return value;
    }
  }
  const std::uint64_t value = s.cache >> (64 - n);
  s.cache <<= n;
  s.bits -= n;
  return value;
}

void Skip(FlacBitState& s, std::uint64_t n) {
  if (n < s.bits) {
    s.cache <<= n;
    s.bits -= static_cast<unsigned>(n);
    return;
  }
  n -= s.bits;
  s.cache = 0;
  s.bits = 0;
  // Whole bytes go by in the buffer without passing through the word.
  while (n >= 8) {
    if (s.next == s.limit && (!s.lastReadFull || !ReadNextBuffer(s))) {
      s.bitsPastEnd += n;
      return;
    }
    const std::uint64_t bytes = std::min<std::uint64_t>(n / 8, static_cast<std::uint64_t>(s.limit - s.next));
    s.next += bytes;
    n -= bytes * 8;
  }
  if (n > 0) Take(s, static_cast<unsigned>(n));
}

// The zeros before the next 1 bit, which is taken too. False when the file ends first:
// after the end only zeros follow, so the run would never end.
bool TakeUnary(FlacBitState& s, std::uint64_t* zeros) {
  std::uint64_t count = 0;
  for (;;) {
    const unsigned leading = static_cast<unsigned>(std::countl_zero(s.cache));
    if (leading < s.bits) {
      s.cache = (s.cache << leading) << 1;
      s.bits -= leading + 1;
      *zeros = count + leading;
      return true;
    }
    count += s.bits;
    s.cache = 0;
    s.bits = 0;
    TopUp(s);
    if (s.bits == 0) return false;
  }
}

// Steps over count Rice codes of parameter p: a unary quotient (zeros ended by a 1), then p
// bits. The word lives in registers; the quotient is one count of leading zeros, and the
// whole code is shifted out at once. A code longer than the word holds, or one near the
// end of a buffer, takes the general path and the fast loop resumes after it.
[[gnu::always_inline]] inline bool SkipRiceCodes(FlacBitState& s, std::uint32_t count, unsigned p) {
  const unsigned step = p + 1;
  // Codes between top-ups: a fixed number, so that the branches follow the loop and not
  // the data (a test of the bits left would be mispredicted all the time). A top-up leaves
  // 56 bits or more; a group takes about 40 when quotients are small, and a code that
  // does not fit leaves the loop.
  const std::uint32_t group = std::max(1u, 40u / (step + 2));
  for (;;) {
    std::uint64_t cache = s.cache;
    unsigned bits = s.bits;
    const std::uint8_t* next = s.next;
    const std::uint8_t* const limit = s.limit;
    while (count != 0 && CanTopUpFast(next, limit)) {
      if (bits < 56) TopUpFast(cache, bits, next);
      const std::uint32_t codes = std::min(group, count);
      std::uint32_t done = 0;
      for (; done < codes; ++done) {
        const std::uint64_t shifted = cache << step;
        const unsigned quotient = static_cast<unsigned>(std::countl_zero(cache));
        if (quotient + step > bits) break;
        cache = shifted << quotient;
        bits -= quotient + step;
      }
      count -= done;
      if (done < codes) break;
    }
    s.cache = cache;
    s.bits = bits;
    s.next = next;
    if (count == 0) return true;
    TopUp(s);
    std::uint64_t quotient = 0;
    if (!TakeUnary(s, &quotient)) return false;
    Skip(s, p);
    --count;
  }
}

bool SkipRicePortable(FlacBitState& s, std::uint32_t count, unsigned p) { return SkipRiceCodes(s, count, p); }

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop where the processor has LZCNT and BMI2: the count of leading zeros and the
// shifts by a register then take one instruction each, a third faster on the whole scan.
[[gnu::target("lzcnt,bmi2")]] bool SkipRiceLzcnt(FlacBitState& s, std::uint32_t count, unsigned p) {
  return SkipRiceCodes(s, count, p);
}

bool (*ChooseSkipRice())(FlacBitState&, std::uint32_t, unsigned) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("bmi2") ? SkipRiceLzcnt : SkipRicePortable;
}
#else
bool (*ChooseSkipRice())(FlacBitState&, std::uint32_t, unsigned) { return SkipRicePortable; }
#endif

bool SkipRice(FlacBitState& s, std::uint32_t count, unsigned p) {
  static bool (*const skip)(FlacBitState&, std::uint32_t, unsigned) = ChooseSkipRice();
  return skip(s, count, p);
}

// The residual of a FIXED or LPC subframe: partitions of Rice codes, or of raw samples
// where the parameter is the escape code.
bool SkipResidual(FlacBitState& s, std::uint32_t blockSize, std::uint32_t predictorOrder) {
  const unsigned method = static_cast<unsigned>(Take(s, 2));
  if (method > 1) return false;
  const unsigned parameterBits = method == 0 ? 4 : 5;
  const unsigned escape = method == 0 ? 15 : 31;
  const unsigned partitionOrder = static_cast<unsigned>(Take(s, 4));
  const std::uint32_t partitions = 1u << partitionOrder;
  if ((blockSize & (partitions - 1)) != 0) return false;
  const std::uint32_t partitionSamples = blockSize >> partitionOrder;
  if (predictorOrder > partitionSamples) return false;
  for (std::uint32_t i = 0; i < partitions; ++i) {
    const std::uint32_t samples = partitionSamples - (i == 0 ? predictorOrder : 0);
    const unsigned parameter = static_cast<unsigned>(Take(s, parameterBits));
    if (parameter == escape) {
      Skip(s, std::uint64_t{samples} * Take(s, 5));
    } else if (!SkipRice(s, samples, parameter)) {
      return false;
    }
  }
  return true;
}

// One subframe: its header, warm-up samples, predictor and residual.
bool SkipSubframe(FlacBitState& s, std::uint32_t blockSize, unsigned frameSampleBits, bool sideChannel) {
  if (Take(s, 1) != 0) return false;
  const unsigned type = static_cast<unsigned>(Take(s, 6));
  std::uint64_t wasted = 0;
  if (Take(s, 1) != 0) {
    if (!TakeUnary(s, &wasted)) return false;
    ++wasted;
  }
  // Wasted bits beyond the sample size would leave a negative size: refused as too large.
  const std::uint64_t withSide = frameSampleBits + (sideChannel ? 1u : 0u);
  if (wasted > withSide || withSide - wasted > 32) return false;
  const std::uint64_t sampleBits = withSide - wasted;
  if (type == 0) {  // CONSTANT
    Skip(s, sampleBits);
    return true;
  }
  if (type == 1) {  // VERBATIM
    Skip(s, sampleBits * blockSize);
    return true;
  }
  if (type >= 8 && type <= 12) {  // FIXED, order 0 to 4
    const std::uint32_t order = type - 8;
    Skip(s, sampleBits * order);
    return SkipResidual(s, blockSize, order);
  }
  if (type >= 32) {  // LPC, order 1 to 32
    const std::uint32_t order = type - 31;
    Skip(s, sampleBits * order);
    const unsigned precision = static_cast<unsigned>(Take(s, 4));
    if (precision == 15) return false;
    const unsigned shift = static_cast<unsigned>(Take(s, 5));
    if ((shift & 0x10) != 0) return false;  // a negative shift
    Skip(s, std::uint64_t{precision + 1} * order);
    return SkipResidual(s, blockSize, order);
  }
  return false;
}

// The frame number or sample number of a frame header: a count n of leading 1 bits up to
// the first 0, 7 - n more bits, then n - 1 bytes of six bits each (their two marker bits
// are not checked).
std::uint64_t TakeCodedNumber(FlacBitState& s) {
  unsigned ones = 0;
  while (Take(s, 1) == 1) ++ones;
  std::uint64_t number = ones < 7 ? Take(s, 7 - ones) : 0;
  for (unsigned i = 1; i < ones; ++i) number = (number << 6) | (Take(s, 8) & 0x3F);
  return number;
}

constexpr std::uint32_t kBlockSizes[6] = {0, 192, 576, 1152, 2304, 4608};

FlacFrameStatus ReadFrame(FlacBitState& s, const FlacStreamInfo& info, std::uint64_t* offset,
                          std::uint32_t* firstSample) {
  *offset = BitPosition(s) / 8;
  const std::uint64_t sync = Take(s, 15);
  if (AtEnd(s)) return FlacFrameStatus::kEndOfStream;
  if (sync != 0x7FFC) return FlacFrameStatus::kFailure;
  const std::uint32_t header = static_cast<std::uint32_t>(Take(s, 17));
  const bool variableBlocks = (header >> 16) != 0;
  const unsigned blockSizeCode = (header >> 12) & 0xF;
  const unsigned sampleRateCode = (header >> 8) & 0xF;
  const unsigned assignment = (header >> 4) & 0xF;
  const unsigned sampleSizeCode = (header >> 1) & 0x7;
  const unsigned reserved = header & 1;

  if (assignment > 10) return FlacFrameStatus::kFailure;
  const unsigned channels = assignment < 8 ? assignment + 1 : 2;
  // The channel that carries one more bit: the side channel of a stereo decorrelation.
  const unsigned sideChannel = assignment == 9 ? 0 : assignment >= 8 ? 1 : channels;
  static constexpr unsigned kSampleBits[8] = {0, 8, 12, 0, 16, 20, 24, 0};
  if (sampleSizeCode == 3 || sampleSizeCode == 7) return FlacFrameStatus::kFailure;
  const unsigned sampleBits = sampleSizeCode == 0 ? info.bitsPerSample : kSampleBits[sampleSizeCode];
  if (reserved != 0) return FlacFrameStatus::kFailure;

  const std::uint64_t number = TakeCodedNumber(s);
  *firstSample = static_cast<std::uint32_t>(variableBlocks ? number : number * info.maxBlockSize);

  std::uint32_t blockSize = 0;
  if (blockSizeCode == 0) return FlacFrameStatus::kFailure;
  if (blockSizeCode == 6) {
    blockSize = static_cast<std::uint32_t>(Take(s, 8)) + 1;
  } else if (blockSizeCode == 7) {
    blockSize = static_cast<std::uint32_t>(Take(s, 16)) + 1;
  } else {
    blockSize = blockSizeCode < 6 ? kBlockSizes[blockSizeCode] : 256u << (blockSizeCode - 8);
  }
  if (blockSize > info.maxBlockSize) return FlacFrameStatus::kFailure;
  if (sampleRateCode == 12) Skip(s, 8);
  if (sampleRateCode == 13 || sampleRateCode == 14) Skip(s, 16);
  if (sampleRateCode == 15) return FlacFrameStatus::kFailure;
  Skip(s, 8);  // header CRC-8

  for (unsigned channel = 0; channel < channels; ++channel) {
    if (!SkipSubframe(s, blockSize, sampleBits, channel == sideChannel)) return FlacFrameStatus::kFailure;
  }
  Skip(s, (8 - BitPosition(s) % 8) % 8);
  Skip(s, 16);  // frame CRC-16
  return FlacFrameStatus::kFrame;
}

}  // namespace

FlacBitReader::FlacBitReader(os::Handle file) : state_(std::make_unique<FlacBitState>()) {
  state_->file = file;
  state_->buffer = std::make_unique<std::uint8_t[]>(kBufferBytes);
  state_->next = state_->limit = state_->buffer.get();
  TopUp(*state_);
}

FlacBitReader::~FlacBitReader() = default;

std::uint32_t FlacBitReader::Read(unsigned n) { return static_cast<std::uint32_t>(Take(*state_, n)); }

std::uint64_t FlacBitReader::Read36() { return Take(*state_, 36); }

void FlacBitReader::Skip(std::uint64_t n) { nimbrova::Skip(*state_, n); }

bool FlacBitReader::end() const { return AtEnd(*state_); }

std::uint64_t FlacBitReader::bitPosition() const { return BitPosition(*state_); }

bool ReadFlacMetadata(FlacBitReader& reader, FlacStreamInfo* info) {
  FlacBitState& s = FlacFrameScanner::Of(reader);
  if (Take(s, 32) != 0x664C6143) return false;  // "fLaC"
  bool haveStreamInfo = false;
  for (;;) {
    const std::uint32_t header = static_cast<std::uint32_t>(Take(s, 32));
    const bool last = (header >> 31) != 0;
    const unsigned type = (header >> 24) & 0x7F;
    const std::uint32_t length = header & 0xFFFFFF;
    constexpr std::uint32_t kStreamInfoBytes = 34;
    if (type == 0 && length >= kStreamInfoBytes) {
      info->minBlockSize = static_cast<std::uint32_t>(Take(s, 16));
      info->maxBlockSize = static_cast<std::uint32_t>(Take(s, 16));
      Take(s, 24);  // minimum frame size
      info->maxFrameSize = static_cast<std::uint32_t>(Take(s, 24));
      info->sampleRate = static_cast<std::uint32_t>(Take(s, 20));
      info->channels = static_cast<std::uint32_t>(Take(s, 3)) + 1;
      info->bitsPerSample = static_cast<std::uint32_t>(Take(s, 5)) + 1;
      info->totalSamples = Take(s, 36);
      for (std::uint8_t& byte : info->md5) byte = static_cast<std::uint8_t>(Take(s, 8));
      Skip(s, std::uint64_t{length - kStreamInfoBytes} * 8);
      haveStreamInfo = true;
    } else if (type == 0) {
      return false;  // too short to hold its fields
    } else {
      Skip(s, std::uint64_t{length} * 8);
    }
    if (s.bitsPastEnd != 0) return false;  // the file ended inside the metadata
    if (last) return haveStreamInfo;
  }
}

FlacFrameStatus ReadFlacFrame(FlacBitReader& reader, const FlacStreamInfo& info, SeekPoint* entry) {
  std::uint64_t offset = 0;
  std::uint32_t firstSample = 0;
  const FlacFrameStatus status = ReadFrame(FlacFrameScanner::Of(reader), info, &offset, &firstSample);
  entry->firstSample = firstSample;
  entry->byteOffset = static_cast<std::uint32_t>(offset);
  return status;
}

int ScanFlacFrames(FlacBitReader& reader, const FlacStreamInfo& info, std::uint64_t fileSize,
                   SeekScanProgress* progress, std::vector<SeekPoint>* entries) {
  FlacBitState& s = FlacFrameScanner::Of(reader);
  entries->reserve(3000);
  for (;;) {
    std::uint64_t offset = 0;
    std::uint32_t firstSample = 0;
    switch (ReadFrame(s, info, &offset, &firstSample)) {
      case FlacFrameStatus::kFrame:
        if (progress != nullptr) progress->position = offset;
        entries->push_back({firstSample, static_cast<std::uint32_t>(offset)});
        if (progress != nullptr && progress->cancelled == 1) return 1;
        break;
      case FlacFrameStatus::kEndOfStream:
        entries->push_back({static_cast<std::uint32_t>(info.totalSamples), static_cast<std::uint32_t>(fileSize)});
        return 0;
      case FlacFrameStatus::kFailure:
        return 6;
    }
  }
}

ThinnedSeekPoints ThinSeekPoints(std::span<const SeekPoint> full, std::uint32_t blockSize) {
  ThinnedSeekPoints thinned;
  const std::uint32_t spacing = blockSize != 0 && blockSize < 44100 ? 44100 / blockSize : 1;
  thinned.spacing = static_cast<std::uint16_t>(spacing);
  if (spacing == 1 || full.empty()) {
    thinned.points.assign(full.begin(), full.end());
    return thinned;
  }
  const std::size_t closing = full.size() - 1;
  thinned.points.reserve((spacing + full.size() - 2) / spacing + 1);
  for (std::size_t i = 0; i < closing; i += spacing) thinned.points.push_back(full[i]);
  thinned.points.push_back(full[closing]);
  return thinned;
}

}  // namespace nimbrova
