// Runs a fuzz target's entry point once on every input file of the folders (or files)
// given as arguments, in name order, without libFuzzer: the normal and the sanitizer
// builds replay the seeds and the regressions of each target this way. Files whose name
// ends in .md describe a folder and are not inputs.
//
//   cue_sheet_fuzz_replay tests/fuzz/cue/seeds tests/fuzz/cue/regressions
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool IsInput(const fs::path& path) { return path.extension() != ".md"; }

// The input files under path, sorted; false when path does not exist.
bool CollectInputs(const fs::path& path, std::vector<fs::path>* inputs) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    inputs->push_back(path);
    return true;
  }
  if (!fs::is_directory(path, error)) return false;
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path, error)) {
    if (entry.is_regular_file() && IsInput(entry.path())) found.push_back(entry.path());
  }
  if (error) return false;
  std::sort(found.begin(), found.end());
  inputs->insert(inputs->end(), found.begin(), found.end());
  return true;
}

// The whole file in a block of exactly its size, so that the sanitizers see a read past
// its end as libFuzzer's own runs do.
bool ReadInput(const fs::path& path, std::unique_ptr<std::uint8_t[]>* bytes, std::size_t* size) {
  std::error_code error;
  const std::uintmax_t length = fs::file_size(path, error);
  if (error) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  *size = static_cast<std::size_t>(length);
  bytes->reset(new std::uint8_t[*size]);
  return static_cast<bool>(file.read(reinterpret_cast<char*>(bytes->get()), static_cast<std::streamsize>(*size)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], &inputs)) {
      std::fprintf(stderr, "%s: cannot list %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  // A wrong path must not pass as a run over nothing.
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no inputs\n", argv[0]);
    return 1;
  }
  for (const fs::path& input : inputs) {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    if (!ReadInput(input, &bytes, &size)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
      return 1;
    }
    // The name goes out first, so that a crash inside the target shows which input it was.
    std::fprintf(stderr, "%s\n", input.c_str());
    LLVMFuzzerTestOneInput(bytes.get(), size);
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
