// libFuzzer target: the input is an audio file named by a WAVE cue sheet. It is read as
// the loader reads it: recognised by its first bytes, its headers (WAV, Monkey's Audio,
// FLAC metadata) checked, and a FLAC file's frames scanned to the end. Whatever the bytes,
// nothing crashes, leaks, hangs or reads outside its buffers, and what a success describes
// holds together.
#include "common/ecma130.h"
#include "cue/audio_source.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "platform/file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace nimbrova {
namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// One file for every input, in a folder of this process; the seek table cache lives there
// too, so that frame lists of earlier inputs are found and checked against later ones.
const std::string& InputPath() {
  static const std::string path = [] {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nimbrova-audio-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    ::setenv("NIMBROVA_ROOT", folder.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    return (folder / "input").string();
  }();
  return path;
}

}  // namespace
}  // namespace nimbrova

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrova;
  const std::string& path = InputPath();
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    Require(out != nullptr);
    Require(size == 0 || std::fwrite(data, 1, size, out) == size);
    std::fclose(out);
  }
  const std::u16string widePath(path.begin(), path.end());
  const os::Handle file = os::CreateFileW(widePath.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
  Require(file != os::kInvalidHandle);
  MountInfo info{};
  char16_t errorText[kErrorTextUnits] = {};
  AudioSource source;
  const int result = OpenAudioSource(&info, file, widePath.c_str(), errorText, &source);
  Require(result >= kLoaderSuccess && result <= kLoaderBadImage);
  if (result == kLoaderSuccess && (source.imageKind == kImageKindFlac || source.imageKind == kImageKindMonkeysAudio)) {
    // The seek points: the closing entry last, at the file's end; Monkey's Audio frames in
    // order (a FLAC file's frame numbers are its own: the adapter checks their order).
    std::uint64_t address = 0;
    std::uint32_t count = 0;
    std::memcpy(&address, info.kindData + offsetof(FlacKindData, seekPoints), sizeof(address));
    std::memcpy(&count, info.kindData + offsetof(FlacKindData, seekPointCount), sizeof(count));
    Require(address != 0 && count >= 1 && count <= kMaxSeekPoints);
    const SeekPoint* points = BlockAt<SeekPoint>(address);
    Require(points[count - 1].byteOffset == static_cast<std::uint32_t>(size));
    if (source.imageKind == kImageKindMonkeysAudio) {
      Require(count >= 2);
      for (std::uint32_t i = 1; i < count; ++i) Require(points[i].firstSample > points[i - 1].firstSample);
      Require(std::uint64_t{source.sectorCount} * ecma130::kSamplesPerSector <= points[count - 1].firstSample);
    }
  }
  ReleaseMountInfo(&info);
  os::CloseHandle(file);
  return 0;
}
