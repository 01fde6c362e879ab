// The FLAC frame scan beside libFLAC's full decode of the same file, in one run:
//
//   scan     ReadFlacMetadata and ScanFlacFrames over the whole file, as the cue loader
//            runs them: the frame list of a 74-minute album; BM_Scan/method:0 with the
//            fastest way of stepping over Rice codes the processor has (the one reported
//            at the end), BM_Scan/method:1 with the portable one
//   libFLAC  the stream decoder decoding every frame (MD5 checking off, its default),
//            what finding the frames would cost without the scanner
//
// Both are reported in MB/s of compressed input, and the scan also as a multiple of the
// decode. The file is 74 minutes of 16-bit stereo at 44.1 kHz, music-like (see
// tests/oracle/music_like_wav.h), encoded with flac -5 in a temporary folder; or the
// FLAC file named as the first argument. It is read once before anything is timed.
//
// Build with -DNIMBROVA_BENCHMARKS=ON; run build/benchmarks/flac_scan_benchmark [file.flac].
#include "music_like_wav.h"

#include "cue/flac_scan.h"
#include "common/strings.h"
#include "platform/file.h"

#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
  std::filesystem::path folder;  // the temporary folder, when the file was made here
  std::string flac;
  std::uint64_t fileBytes = 0;
  std::size_t frames = 0;
  double scanRate = 0;    // bytes a second
  double decodeRate = 0;
};
Setup* g = nullptr;

void ReportRate(benchmark::State& state, double seconds, double* rate) {
  *rate = static_cast<double>(g->fileBytes) * static_cast<double>(state.iterations()) / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(g->fileBytes * state.iterations()));
  state.counters["MB/s"] = *rate / 1e6;
}

void BM_Scan(benchmark::State& state) {
  const auto method = static_cast<FlacRiceMethod>(state.range(0));
  const std::u16string path = Utf8ToUtf16(g->flac);
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const os::Handle file = os::CreateFileW(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    std::vector<SeekPoint> entries;
    int result = -1;
    {
      FlacBitReader reader(file, method);
      FlacStreamInfo info;
      if (ReadFlacMetadata(reader, &info)) result = ScanFlacFrames(reader, info, g->fileBytes, nullptr, &entries);
    }
    os::CloseHandle(file);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (result != 0) state.SkipWithError("the scan failed");
    g->frames = entries.size() - 1;
  }
  double portableRate = 0;
  ReportRate(state, seconds, method == FlacRiceMethod::kFastest ? &g->scanRate : &portableRate);
  state.counters["frames"] = static_cast<double>(g->frames);
}
BENCHMARK(BM_Scan)
    ->ArgName("method")
    ->Arg(static_cast<int>(FlacRiceMethod::kFastest))
    ->Arg(static_cast<int>(FlacRiceMethod::kPortable))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

FLAC__StreamDecoderWriteStatus Discard(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const buffer[], void*) {
  benchmark::DoNotOptimize(buffer[0][frame->header.blocksize - 1]);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void NoteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* failed) {
  *static_cast<bool*>(failed) = true;
}

void BM_LibFlacDecode(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    bool failed = false;
    if (FLAC__stream_decoder_init_file(decoder, g->flac.c_str(), Discard, nullptr, NoteError, &failed) !=
            FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !FLAC__stream_decoder_process_until_end_of_stream(decoder)) {
      failed = true;
    }
    FLAC__stream_decoder_delete(decoder);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) state.SkipWithError("libFLAC failed");
  }
  ReportRate(state, seconds, &g->decodeRate);
  if (g->scanRate > 0) state.counters["scan_x"] = g->scanRate / g->decodeRate;
}
BENCHMARK(BM_LibFlacDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

bool Prepare(Setup* setup, int argc, char** argv) {
  if (argc > 1) {
    setup->flac = argv[1];
  } else {
    setup->folder = std::filesystem::temp_directory_path() / ("nimbrova-flac-scan-" + std::to_string(std::rand()));
    std::filesystem::create_directories(setup->folder);
    const std::string wav = (setup->folder / "album.wav").string();
    setup->flac = (setup->folder / "album.flac").string();
    std::fprintf(stderr, "making 74 minutes of music-like audio and encoding it with flac -5...\n");
    if (!oracle::WriteMusicLikeWav(wav, 74 * 60, 1)) return false;
    const std::string command = "flac --silent --force -5 -o '" + setup->flac + "' '" + wav + "'";
    if (std::system(command.c_str()) != 0) return false;
    std::filesystem::remove(wav);
  }
  std::error_code error;
  setup->fileBytes = std::filesystem::file_size(setup->flac, error);
  if (error) return false;
  // Into the page cache, so that both sides read from memory.
  std::ifstream in(setup->flac, std::ios::binary);
  std::vector<char> piece(1 << 20);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
  }
  std::fprintf(stderr, "%s: %llu bytes\n", setup->flac.c_str(), static_cast<unsigned long long>(setup->fileBytes));
  return true;
}

}  // namespace
}  // namespace nimbrova

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nimbrova::Setup setup;
  nimbrova::g = &setup;
  if (!nimbrova::Prepare(&setup, argc, argv)) {
    std::fprintf(stderr, "cannot make or find the FLAC file\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (setup.scanRate > 0 && setup.decodeRate > 0) {
    std::printf("scan %.0f MB/s, libFLAC decode %.0f MB/s, scan/decode %.1fx (%zu frames, %llu bytes)\n",
                setup.scanRate / 1e6, setup.decodeRate / 1e6, setup.scanRate / setup.decodeRate, setup.frames,
                static_cast<unsigned long long>(setup.fileBytes));
  }
  if (!setup.folder.empty()) std::filesystem::remove_all(setup.folder);
  return 0;
}
