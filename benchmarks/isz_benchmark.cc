// ISZ images: how fast a mounted ISZ image reads, beside single-thread zlib inflate of the
// same chunks, and how long mounting a large one takes, beside the plain start of
// nimbrovacmd. All in one run:
//
//   inflate          the reference: every chunk of the image inflated in turn on one
//                    thread, from memory (the compressed chunks read beforehand)
//   source           the disc core's ISZ source read sequentially as the disc reads it
//                    (4096 sectors at a time), alone and with its helper thread
//   adapter          the whole disc read by the reader from the real adapter: pinned to
//                    one core (the reader on the other), and free on both cores
//   start, mount     nimbrovacmd without arguments, and mounting an 8 GiB image of
//                    64 KiB chunks (131072 chunks)
//
// The 1 GiB image is made of real-looking data: the system's headers and documents, its
// programs and libraries, and runs of zeros, in turns of a few MiB, every chunk zlib
// (level 6). The ISZ file is read once before anything is timed.
//
// Build with -DNIMBROVA_BENCHMARKS=ON; run build/benchmarks/isz_benchmark.
#include "harness.h"

#include "adapterd/held_file.h"
#include "disc/isz_source.h"
#include "image/isz_image.h"
#include "image/isz_test_writer.h"
#include "loader/loader.h"
#include "loader/mount_info.h"
#include "common/strings.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nimbrova::e2e {
namespace {

constexpr std::uint64_t kImageBytes = 1ull << 30;
constexpr std::uint64_t kLargeImageBytes = 8ull << 30;
constexpr std::uint32_t kChunkSize = 64 * 1024;
constexpr std::size_t kReadPiece = 4096 * 2048;  // what the disc asks its source for at once

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Bytes of the files under some folders, one file after the other, round and round.
class Feeder {
 public:
  Feeder(std::initializer_list<const char*> folders, bool text) {
    for (const char* folder : folders) {
      std::error_code error;
      for (auto it = std::filesystem::recursive_directory_iterator(
               folder, std::filesystem::directory_options::skip_permission_denied, error);
           it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::filesystem::path& path = it->path();
        if (!it->is_regular_file(error) || it->is_symlink(error) || it->file_size(error) == 0) continue;
        const std::string extension = path.extension().string();
        // Documents that are already compressed are not text.
        if (text && (extension == ".gz" || extension == ".xz" || extension == ".bz2")) continue;
        files_.push_back(path.string());
      }
    }
    std::sort(files_.begin(), files_.end());
  }
  bool empty() const { return files_.empty(); }
  void Append(std::vector<char>* out, std::size_t length) {
    while (length > 0) {
      if (offset_ >= current_.size()) {
        std::ifstream in(files_[next_++ % files_.size()], std::ios::binary);
        current_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        offset_ = 0;
        continue;
      }
      const std::size_t take = std::min(length, current_.size() - offset_);
      out->insert(out->end(), current_.begin() + static_cast<std::ptrdiff_t>(offset_),
                  current_.begin() + static_cast<std::ptrdiff_t>(offset_ + take));
      offset_ += take;
      length -= take;
    }
  }

 private:
  std::vector<std::string> files_;
  std::size_t next_ = 0;
  std::vector<char> current_;
  std::size_t offset_ = 0;
};

bool WriteMixedImage(const std::string& path) {
  Feeder text({"/usr/include", "/usr/share/doc", "/usr/share/perl"}, true);
  Feeder programs({"/usr/bin", "/usr/lib/x86_64-linux-gnu"}, false);
  if (text.empty() || programs.empty()) return false;
  std::ofstream out(path, std::ios::binary);
  std::vector<char> piece;
  for (std::uint64_t written = 0; written < kImageBytes;) {
    piece.clear();
    text.Append(&piece, 3 << 20);
    programs.Append(&piece, 4 << 20);
    piece.resize(piece.size() + (1 << 20), '\0');
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), kImageBytes - written));
    out.write(piece.data(), static_cast<std::streamsize>(length));
    written += length;
  }
  return static_cast<bool>(out);
}

struct Setup {
  TempRoot root;
  AdapterProcess adapter;
  std::string isz;       // the 1 GiB image
  std::string largeIsz;  // the 8 GiB one
  std::vector<ChunkEntry> chunks;
  std::uint64_t sectorCount = 0;
  double inflateRate = 0;   // bytes a second of the reference
  double startSeconds = 0;  // of nimbrovacmd without arguments
};
Setup* g = nullptr;

// The chunk table the loader makes of an image.
bool LoadChunks(const std::string& path, std::vector<ChunkEntry>* chunks, std::uint64_t* sectors) {
  MountInfo info{};
  char16_t errorText[kErrorTextUnits] = {};
  if (LoadIszImage(&info, Utf8ToUtf16(path).c_str(), errorText) != kLoaderSuccess) return false;
  IszKindData kind{};
  std::memcpy(&kind, info.kindData, sizeof(kind));
  chunks->resize(kind.chunkCount);
  std::memcpy(chunks->data(), BlockAt<const void>(kind.chunkTable), chunks->size() * sizeof(ChunkEntry));
  *sectors = info.sectorCount;
  ReleaseMountInfo(&info);
  return true;
}

void ReportRate(benchmark::State& state, std::uint64_t bytes, double seconds) {
  const double rate = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["MB/s"] = rate / 1e6;
  if (g->inflateRate > 0) state.counters["of_inflate_%"] = 100 * rate / g->inflateRate;
}

// The reference: each chunk inflated in turn on this thread, from memory.
void BM_InflateOneThread(benchmark::State& state) {
  std::ifstream in(g->isz, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Bytef> out(kChunkSize);
  z_stream stream{};
  inflateInit(&stream);
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (const ChunkEntry& chunk : g->chunks) {
      inflateReset(&stream);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + chunk.fileOffset));
      stream.avail_in = chunk.lengthAndType >> 2;
      stream.next_out = out.data();
      stream.avail_out = kChunkSize;
      if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("a chunk does not inflate");
      benchmark::DoNotOptimize(out.data());
    }
    seconds += Seconds(start);
  }
  inflateEnd(&stream);
  ReportRate(state, kImageBytes, seconds);
  g->inflateRate = static_cast<double>(kImageBytes) * static_cast<double>(state.iterations()) / seconds;
  state.counters["of_inflate_%"] = 100;
}
BENCHMARK(BM_InflateOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The disc core's source, read from start to end as the disc reads it.
void BM_SourceSequential(benchmark::State& state) {
  const bool helper = state.range(0) != 0;
  adapterd::HeldFile file(::open(g->isz.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> out(kReadPiece);
  double seconds = 0;
  for (auto _ : state) {
    const IszSectorSource source(file, g->chunks, kChunkSize, kImageBytes, helper);
    const Clock::time_point start = Clock::now();
    for (std::uint64_t at = 0; at < kImageBytes; at += kReadPiece) {
      if (!source.Read(at, out.data(), kReadPiece)) state.SkipWithError("the source failed");
    }
    seconds += Seconds(start);
  }
  ReportRate(state, kImageBytes, seconds);
}
BENCHMARK(BM_SourceSequential)->ArgName("helper")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole disc through the reader. cores 1: the adapter and all its threads on the
// first core, the reader on the second; cores 2: both free.
void BM_AdapterRead(benchmark::State& state) {
  const bool oneCore = state.range(0) == 1;
  const std::string pid = std::to_string(g->adapter.pid());
  RunProgram({"/usr/bin/taskset", "-a", "-p", "-c", oneCore ? "0" : "0,1", pid}, "");
  std::vector<std::string> reader = {AdapterPath(), "read", "--drive", "0", "--root", g->root.path(), "-o", "/dev/null"};
  if (oneCore) reader.insert(reader.begin(), {"/usr/bin/taskset", "-c", "1"});
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const RunResult result = RunProgram(reader, g->root.path());
    seconds += Seconds(start);
    if (result.exitCode != 0) state.SkipWithError(result.err.c_str());
  }
  RunProgram({"/usr/bin/taskset", "-a", "-p", "-c", "0,1", pid}, "");
  ReportRate(state, kImageBytes, seconds);
}
BENCHMARK(BM_AdapterRead)->ArgName("cores")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// nimbrovacmd without arguments: the banner and the usage, the plain start of the program.
void BM_NimbrovacmdStart(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const RunResult result = RunNimbrovacmd(g->root, {});
    seconds += Seconds(start);
    if (result.exitCode != 0) state.SkipWithError("nimbrovacmd failed");
  }
  g->startSeconds = seconds / static_cast<double>(state.iterations());
  state.counters["ms"] = g->startSeconds * 1e3;
}
BENCHMARK(BM_NimbrovacmdStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// nimbrovacmd -m:2 on the 8 GiB image; the drive is emptied between runs, untimed.
void BM_MountLargeIsz(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const RunResult result = RunNimbrovacmd(g->root, {"-m:2", g->largeIsz});
    seconds += Seconds(start);
    if (result.out.find("succeed") == std::string::npos) state.SkipWithError(result.out.c_str());
    state.PauseTiming();
    RunNimbrovacmd(g->root, {"-u:2"});
    state.ResumeTiming();
  }
  const double mount = seconds / static_cast<double>(state.iterations());
  state.counters["ms"] = mount * 1e3;
  if (g->startSeconds > 0) state.counters["beyond_start_ms"] = (mount - g->startSeconds) * 1e3;
}
BENCHMARK(BM_MountLargeIsz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

bool Prepare(Setup* setup) {
  const std::string raw = setup->root.scratch() + "/mixed.img";
  setup->isz = setup->root.scratch() + "/mixed.isz";
  setup->largeIsz = setup->root.scratch() + "/large.isz";
  std::string error;
  isz_test::WriterOptions options;
  options.chunkSize = kChunkSize;
  options.types = "2";
  options.zeroChunks = false;
  std::fprintf(stderr, "making the 1 GiB image of mixed data and its ISZ image...\n");
  if (!WriteMixedImage(raw) || !isz_test::WriteIszFile(raw, setup->isz, options, &error)) {
    std::fprintf(stderr, "cannot make the image: %s\n", error.c_str());
    return false;
  }
  std::filesystem::remove(raw);
  std::fprintf(stderr, "making the 8 GiB image (sparse)...\n");
  const std::string largeRaw = setup->root.scratch() + "/large.img";
  std::ofstream(largeRaw).close();
  std::filesystem::resize_file(largeRaw, kLargeImageBytes);
  if (!isz_test::WriteIszFile(largeRaw, setup->largeIsz, options, &error)) {
    std::fprintf(stderr, "cannot make the large image: %s\n", error.c_str());
    return false;
  }
  std::filesystem::remove(largeRaw);
  if (!LoadChunks(setup->isz, &setup->chunks, &setup->sectorCount)) return false;
  std::fprintf(stderr, "ISZ image: %s bytes for %llu sectors in %zu chunks\n",
               std::to_string(FileSize(setup->isz)).c_str(), static_cast<unsigned long long>(setup->sectorCount),
               setup->chunks.size());
  if (!setup->adapter.Start(setup->root, 2)) {
    std::fprintf(stderr, "the adapter did not start:\n%s", setup->adapter.Log().c_str());
    return false;
  }
  const RunResult mount = RunNimbrovacmd(setup->root, {"-m:1", setup->isz});
  if (mount.out.find("succeed") == std::string::npos) {
    std::fprintf(stderr, "cannot mount the image: %s%s\n", mount.out.c_str(), mount.err.c_str());
    return false;
  }
  ReadWholeFile(setup->isz);  // into the page cache
  ReadWholeFile(setup->largeIsz);
  return true;
}

}  // namespace
}  // namespace nimbrova::e2e

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nimbrova::e2e::Setup setup;
  nimbrova::e2e::g = &setup;
  if (!nimbrova::e2e::Prepare(&setup)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
