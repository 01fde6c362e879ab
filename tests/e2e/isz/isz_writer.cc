// isz_writer: writes an ISZ image of an image file, for the tests and the benchmarks.
//
//   isz_writer [--chunk-size N] [--sector-size 2048|2352] [--types 123] [--no-zero-chunks]
//              [--level N] [--encrypted] [--segmented] [--pointer-width N] IMAGE ISZ
//
// --types gives the storage types of the chunks that hold data, in turn (1 stored,
// 2 zlib, 3 bzip2); chunks of zeros are zero chunks unless --no-zero-chunks.
// Exit codes: 0, 1 the image could not be written, 64 a bad command line.
#include "image/isz_test_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "isz_writer: %s\nusage: isz_writer [--chunk-size N] [--sector-size 2048|2352] [--types 123] "
                       "[--no-zero-chunks] [--level N] [--encrypted] [--segmented] [--pointer-width N] IMAGE ISZ\n",
               why);
  return 64;
}

bool Number(const char* text, unsigned long* value) {
  char* end = nullptr;
  *value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  nimbrova::isz_test::WriterOptions options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    unsigned long value = 0;
    if (argument == "--no-zero-chunks") {
      options.zeroChunks = false;
    } else if (argument == "--encrypted") {
      options.encryption = 1;
    } else if (argument == "--segmented") {
      options.segmented = true;
    } else if (argument == "--types" && hasValue) {
      options.types = argv[++i];
    } else if ((argument == "--chunk-size" || argument == "--sector-size" || argument == "--level" ||
                argument == "--pointer-width") && hasValue) {
      if (!Number(argv[++i], &value)) return Usage(("not a number: " + std::string(argv[i])).c_str());
      if (argument == "--chunk-size") options.chunkSize = static_cast<std::uint32_t>(value);
      if (argument == "--sector-size") options.sectorSize = static_cast<std::uint16_t>(value);
      if (argument == "--level") options.zlibLevel = static_cast<int>(value);
      if (argument == "--pointer-width") options.pointerWidth = static_cast<std::uint8_t>(value);
    } else if (!argument.empty() && argument[0] == '-') {
      return Usage(("unknown option " + argument).c_str());
    } else {
      files.push_back(argument);
    }
  }
  if (files.size() != 2) return Usage("give the image and the ISZ file");
  std::string error;
  if (!nimbrova::isz_test::WriteIszFile(files[0], files[1], options, &error)) {
    std::fprintf(stderr, "isz_writer: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
