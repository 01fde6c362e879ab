// libFuzzer target: an image file as a mount reads it from end to end. The client's loader
// describes it (an ISZ image, or a FLAC, Monkey's Audio or WAV file under a WAVE cue
// sheet: the formats the disc core decompresses or decodes as it reads), the adapter takes the description over as it takes a client's (every
// block and file checked), and the disc is read as src/adapterd/disc_fuzz_util.h says:
// its sectors, its TOC, its information and the files of its folder in the view. The file may change between the mount and the reads, as a file
// on disk can. Whatever the bytes, nothing crashes, leaks, hangs or reads outside its
// buffers.
//
// It joins the client's loaders and the adapter, which no folder of src/ may do, so it
// lives here. An input is:
//   byte 0     the format: even ISZ, odd an audio file under a WAVE sheet (its kind is
//              found from its first bytes)
//   byte 1     0: the file stays as it is; 1: after the mount the second part is written
//              over the file's start; 2: the file is cut to the second part
//   bytes 2-3  big-endian: where the first part (the file at the mount) ends
//   the rest   the first part, then the second
#include "adapterd/disc_fuzz_util.h"
#include "adapterd/mount_description.h"
#include "cue/cue_loader.h"
#include "disc/disc.h"
#include "image/isz_image.h"
#include "loader/loader.h"
#include "loader/mount_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The client's blocks and handles, in this process: what the adapter would copy from the
// client's memory and duplicate from its handles.
class OwnProcess : public adapterd::MountSource {
 public:
  bool ReadBlock(std::uint64_t address, void* out, std::size_t length) override {
    if (address == 0) return false;
    std::memcpy(out, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), length);
    return true;
  }
  int TakeFile(std::uint64_t handle) override {
    return handle <= 0x7FFFFFFF ? ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0) : -1;
  }
  std::string LastFailure() const override { return "no such block or handle"; }
};

// A folder of this process for the inputs; the seek table cache lives there too.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path made =
        std::filesystem::temp_directory_path() / ("nimbrova-image-read-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(made);
    ::setenv("NIMBROVA_ROOT", made.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", made.c_str(), 1);
    return made;
  }();
  return folder;
}

void WriteFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  Require(out != nullptr);
  Require(size == 0 || std::fwrite(data, 1, size, out) == size);
  std::fclose(out);
}

// The file as it is after the mount: part written over its start, or the file cut to it.
void Change(const std::filesystem::path& path, std::uint8_t how, const std::uint8_t* part, std::size_t size) {
  if (how == 2) {
    WriteFile(path, part, size);
    return;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  Require(fd >= 0);
  Require(size == 0 || ::pwrite(fd, part, size, 0) == static_cast<ssize_t>(size));
  ::close(fd);
}

}  // namespace
}  // namespace nimbrova

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrova;
  if (size < 4) return 0;
  const bool audio = data[0] % 2 == 1;
  const std::uint8_t how = data[1] % 3;
  const std::size_t first = std::min<std::size_t>((std::size_t{data[2]} << 8) | data[3], size - 4);
  const std::uint8_t* payload = data + 4;
  const std::size_t atMount = how == 0 ? size - 4 : first;

  const std::filesystem::path& folder = Folder();
  const std::filesystem::path image = folder / (audio ? "track.audio" : "image.isz");
  WriteFile(image, payload, atMount);
  std::filesystem::path opened = image;
  if (audio) {
    static const char kSheet[] = "FILE \"track.audio\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    opened = folder / "sheet.cue";
    WriteFile(opened, reinterpret_cast<const std::uint8_t*>(kSheet), sizeof(kSheet) - 1);
  }
  const std::string narrow = opened.string();
  const std::u16string path(narrow.begin(), narrow.end());

  MountInfo info{};
  std::copy(path.begin(), path.end(), info.imagePath);
  info.imageKind = kImageKindSingleFile;
  info.sessionCount = 1;
  char16_t errorText[kErrorTextUnits] = {};
  const int result = (audio ? LoadCueSheet : LoadIszImage)(&info, path.c_str(), errorText);
  Require(result >= kLoaderSuccess && result <= kLoaderBadImage);
  if (result != kLoaderSuccess) return 0;

  OwnProcess client;
  DiscDescription description;
  std::string why;
  const bool taken = adapterd::TakeMountDescription(reinterpret_cast<const std::uint8_t*>(&info), client,
                                                    &description, &why);
  ReleaseMountInfo(&info);
  if (!taken) return 0;
  if (how != 0) Change(image, how, payload + first, size - 4 - first);
  adapterd::ReadAcrossDisc(std::make_shared<const Disc>(std::move(description)));
  return 0;
}
