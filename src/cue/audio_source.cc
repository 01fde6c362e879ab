#include "cue/audio_source.h"

#include "common/bytes.h"
#include "platform/text.h"
#include "common/messages.h"
#include "loader/loader.h"
#include "platform/system.h"

namespace nimbrova {

namespace {

constexpr std::uint32_t kRecognitionBytes = 44;

constexpr std::uint32_t TagOf(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::uint32_t{a} | (std::uint32_t{b} << 8) | (std::uint32_t{c} << 16) | (std::uint32_t{d} << 24);
}

constexpr std::uint32_t kTagRiff = TagOf('R', 'I', 'F', 'F');
constexpr std::uint32_t kTagWave = TagOf('W', 'A', 'V', 'E');
constexpr std::uint32_t kTagFormat = TagOf('f', 'm', 't', ' ');
constexpr std::uint32_t kTagData = TagOf('d', 'a', 't', 'a');
// Formats only the other edition reads.
constexpr std::uint32_t kTagWavPack = TagOf('w', 'v', 'p', 'k');
constexpr std::uint32_t kTagTrueAudio = TagOf('T', 'T', 'A', '1');
constexpr std::uint32_t kTagOtherEdition = TagOf(0x4D, 0x5A, 0x50, 0x00);

constexpr std::uint32_t kCdChannels = 2;
constexpr std::uint32_t kCdSampleRate = 44100;
constexpr std::uint32_t kCdBitsPerSample = 16;
constexpr std::uint16_t kWaveFormatPcm = 1;

// Canonical WAV header fields (little-endian).
constexpr std::size_t kWavFormTypeOffset = 8;
constexpr std::size_t kWavFormatChunkOffset = 12;
constexpr std::size_t kWavFormatSizeOffset = 16;
constexpr std::size_t kWavFormatTagOffset = 20;
constexpr std::size_t kWavChannelsOffset = 22;
constexpr std::size_t kWavSampleRateOffset = 24;
constexpr std::size_t kWavBitsOffset = 34;
constexpr std::size_t kWavDataChunkOffset = 36;
constexpr std::size_t kWavDataSizeOffset = 40;
constexpr std::uint32_t kWavFormatChunkBytes = 16;

int UnknownFormat(char16_t* errorText, std::uint32_t tag) {
  FormatWide(errorText, kErrorTextUnits, u"Unknown format, tag=%08X", tag);
  return kLoaderBadImage;
}

int OpenWav(os::Handle file, const char16_t* path, const std::uint8_t* header, char16_t* errorText,
            AudioSource* source) {
  // The format fields stand at the same offsets whatever the size of the "fmt " chunk, so
  // a file of another format is told so even when its header is not the canonical one.
  const std::uint32_t channels = LoadLE16(header + kWavChannelsOffset);
  const std::uint32_t sampleRate = LoadLE32(header + kWavSampleRateOffset);
  const std::uint32_t bitsPerSample = LoadLE16(header + kWavBitsOffset);
  if (channels != kCdChannels || sampleRate != kCdSampleRate || bitsPerSample != kCdBitsPerSample) {
    return ReportUnsupportedAudio(errorText, path, bitsPerSample, sampleRate, channels);
  }

  // The adapter takes the samples from byte 44 on, so the header must be the canonical
  // one: a 16-byte PCM "fmt " chunk followed by the "data" chunk.
  if (LoadLE32(header + kWavFormatChunkOffset) != kTagFormat ||
      LoadLE32(header + kWavFormatSizeOffset) != kWavFormatChunkBytes ||
      LoadLE16(header + kWavFormatTagOffset) != kWaveFormatPcm ||
      LoadLE32(header + kWavDataChunkOffset) != kTagData) {
    FormatWide(errorText, kErrorTextUnits, u"Unsupported WAV layout: the samples must start at byte %d",
               kWavHeaderBytes);
    return kLoaderBadImage;
  }

  // WavPack 3 wrote a canonical WAV header in front of its own blocks.
  std::uint8_t next[4] = {};
  std::uint32_t read = 0;
  if (os::SetFilePointerEx(file, kWavHeaderBytes, nullptr, os::kFileBegin) &&
      os::ReadFile(file, next, sizeof(next), &read) && read == sizeof(next) && LoadLE32(next) == kTagWavPack) {
    return kLoaderOtherEdition;
  }
  os::SetFilePointerEx(file, 0, nullptr, os::kFileBegin);

  // A header written before the recording ended may promise more than the file holds.
  std::uint64_t dataBytes = LoadLE32(header + kWavDataSizeOffset);
  std::int64_t fileSize = 0;
  if (os::GetFileSizeEx(file, &fileSize)) {
    const std::uint64_t stored = fileSize > kWavHeaderBytes ? static_cast<std::uint64_t>(fileSize) - kWavHeaderBytes : 0;
    if (dataBytes > stored) dataBytes = stored;
  }
  source->imageKind = kImageKindWav;
  source->sectorCount = static_cast<std::uint32_t>(dataBytes / kAudioSectorBytes);
  return kLoaderSuccess;
}

}  // namespace

int ReportUnsupportedAudio(char16_t* errorText, const char16_t* path, std::uint32_t bitsPerSample,
                           std::uint32_t sampleRate, std::uint32_t channels) {
  char16_t rate[32];
  if (sampleRate % 1000 == 0) {
    FormatWide(rate, 32, u"%d", sampleRate / 1000);
  } else {
    FormatWide(rate, 32, u"%d.%d", sampleRate / 1000, (sampleRate / 100) % 10);
  }
  FormatWide(errorText, kErrorTextUnits, GetMessageText(kMessageUnsupportedAudio), path, bitsPerSample,
             static_cast<const char16_t*>(rate), channels);
  return kLoaderUnsupportedAudio;
}

int OpenAudioSource(MountInfo* info, os::Handle file, const char16_t* path, char16_t* errorText,
                    AudioSource* source) {
  // info's kindData is for the compressed formats; a WAV mount has none.
  (void)info;
  std::uint8_t header[kRecognitionBytes] = {};
  std::uint32_t read = 0;
  if (!os::ReadFile(file, header, kRecognitionBytes, &read) || read < kRecognitionBytes) {
    FormatWide(errorText, kErrorTextUnits, u"Read file error (%d,%d), errorcode=%d", read, kRecognitionBytes,
               os::GetLastError());
    return kLoaderBadImage;
  }
  os::SetFilePointerEx(file, 0, nullptr, os::kFileBegin);

  const std::uint32_t tag = LoadLE32(header);
  switch (tag) {
    case kTagRiff:
      // A RIFF file of another form (AVI, MIDI, ...) holds no CD audio: it is an unknown
      // format rather than a disc of noise.
      if (LoadLE32(header + kWavFormTypeOffset) != kTagWave) return UnknownFormat(errorText, tag);
      return OpenWav(file, path, header, errorText, source);
    case kTagWavPack:
    case kTagTrueAudio:
    case kTagOtherEdition:
      return kLoaderOtherEdition;
    default:
      // FLAC ("fLaC") and Monkey's Audio ("MAC ") are not read by this build yet.
      return UnknownFormat(errorText, tag);
  }
}

}  // namespace nimbrova
