// The audio file of a WAVE cue sheet: recognised by its first bytes and checked to hold
// CD audio (16-bit samples, 44 100 Hz, two channels). The adapter reads and decodes the
// file itself; the client reads its headers only (for WAV, the RIFF chunks up to the
// samples, whose offset it passes on in WavKindData).
#pragma once

#include "common/ecma130.h"
#include "cue/flac_scan.h"
#include "platform/file.h"
#include "protocol/protocol.h"

#include <cstdint>

namespace nimbrova {

// 588 samples of 2 channels of 2 bytes make one CD sector.
inline constexpr std::uint32_t kAudioSectorBytes = ecma130::kRawSectorBytes;

struct AudioSource {
  std::uint8_t imageKind = 0;     // kImageKindWav, ...
  std::uint32_t sectorCount = 0;  // disc length; a partial last sector is dropped
};

// Reads the header of file (open, at its start) and on success fills source and, for
// formats that have one, info's kindData; errorText (kErrorTextUnits units) explains a
// failure. Returns a loader result: 0; 3 for a format of the other edition (WavPack,
// True Audio, the 4D 5A 50 00 tag); 5 for audio other than 16-bit/44.1 kHz/stereo; 6 for
// an unreadable or unknown file. The caller owns file and closes it on failure.
int OpenAudioSource(MountInfo* info, os::Handle file, const char16_t* path, char16_t* errorText,
                    AudioSource* source);

// The seek points of a FLAC file whose metadata reader has read (it stands at the first
// frame), into info's FlacKindData: the frame list from the seek table cache when the cache
// holds one that fits this file, else from a scan of every frame (shown through the
// loader's progress display, and saved to the cache), thinned to about one point per
// second. Returns 0, 1 when the user cancelled the scan (nothing is cached), or 6 when a
// frame breaks the format.
int BuildFlacSeekPoints(MountInfo* info, os::Handle file, const char16_t* path, std::uint64_t fileSize,
                        const FlacStreamInfo& stream, FlacBitReader& reader);

// Message 30 filled in with the file and its format; returns 5. The rate is shown in
// kHz, with one decimal where it is not a whole number of kHz (22050 gives "22.0").
int ReportUnsupportedAudio(char16_t* errorText, const char16_t* path, std::uint32_t bitsPerSample,
                           std::uint32_t sampleRate, std::uint32_t channels);

}  // namespace nimbrova
