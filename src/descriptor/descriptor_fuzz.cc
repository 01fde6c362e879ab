// libFuzzer target: the input is an image described by a control or descriptor file. Its
// first byte chooses the format (CloneCD control file, media descriptor; NRG images have
// nrg_chunks_fuzz), the rest is the file, written beside a data file of 64 raw sectors (the .img of a control
// file, the .mdf of a descriptor), and the loader reads it as a mount would. Whatever the
// bytes, nothing crashes, leaks, hangs or reads outside its buffers; a success describes a
// disc, and a failure leaves nothing in the mount information.
#include "common/ecma130.h"
#include "descriptor/clonecd.h"
#include "descriptor/media_descriptor.h"
#include "loader/loader.h"
#include "loader/mount_info.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Format {
  const char* extension;
  const char* dataExtension;  // the file beside it, or null
  ImageLoader loader;
};
constexpr Format kFormats[] = {
    {"ccd", "img", LoadCloneCdImage},
    {"mds", "mdf", LoadMediaDescriptor},
};

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path made =
        std::filesystem::temp_directory_path() / ("nimbrova-descriptor-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(made);
    // The data files: 64 raw sectors, each with the sync field and a mode-1 header.
    std::vector<std::uint8_t> sectors(64 * ecma130::kRawSectorBytes, 0);
    for (std::size_t i = 0; i < 64; ++i) {
      std::uint8_t* sector = sectors.data() + i * ecma130::kRawSectorBytes;
      for (int k = 1; k <= 10; ++k) sector[k] = 0xFF;
      sector[ecma130::kModeByteOffset] = 1;
    }
    for (const Format& format : kFormats) {
      if (format.dataExtension == nullptr) continue;
      std::FILE* out = std::fopen((made / (std::string("image.") + format.dataExtension)).c_str(), "wb");
      Require(out != nullptr && std::fwrite(sectors.data(), 1, sectors.size(), out) == sectors.size());
      std::fclose(out);
    }
    return made;
  }();
  return folder;
}

}  // namespace
}  // namespace nimbrova

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrova;
  if (size == 0) return 0;
  const Format& format = kFormats[data[0] % std::size(kFormats)];
  const std::filesystem::path path = Folder() / (std::string("image.") + format.extension);
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    Require(out != nullptr);
    Require(size == 1 || std::fwrite(data + 1, 1, size - 1, out) == size - 1);
    std::fclose(out);
  }
  const std::string narrow = path.string();
  const std::u16string widePath(narrow.begin(), narrow.end());
  MountInfo info{};
  info.imageKind = kImageKindSingleFile;
  info.sessionCount = 1;
  char16_t errorText[kErrorTextUnits] = {};
  const int result = format.loader(&info, widePath.c_str(), errorText);
  Require(result >= kLoaderSuccess && result <= kLoaderBadImage);
  if (result == kLoaderSuccess) {
    Require(info.imageFile != 0 && info.sectorCount > 0);
  } else {
    Require(info.imageFile == 0 && info.extentTable == 0 && info.fullToc == 0 && info.cdText == 0);
  }
  ReleaseMountInfo(&info);
  return 0;
}
