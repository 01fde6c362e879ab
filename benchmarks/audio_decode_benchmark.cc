// Compressed audio discs: how fast a whole FLAC or Monkey's Audio disc reads through
// Disc::ReadCd, beside the format's own decoder doing the same work. All in one run:
//
//   flac/disc     the disc of a 10-minute FLAC album (flac -5) read from its first sector
//                 to its last, 27 sectors (about 64 KiB) at a time, as a drive is read
//   flac/libflac  the reference: libFLAC decoding the same file from start to end into a
//                 write callback that keeps nothing
//   ape/disc      the same for a Monkey's Audio album of the same audio (jmac c2: normal)
//   ape/ffmpeg    the reference: the wall time of ffmpeg -i album.ape -f s16le -y /dev/null
//
// The album is pink noise shaped by a slow tremolo (it compresses about as music does),
// made with sox, then encoded with flac and jmac into a temporary folder. Each file is read
// once before anything is timed, so it comes from the page cache. After the runs a table
// gives each pair's rates and the disc's share of the reference's.
//
// Build with -DNIMBROVA_BENCHMARKS=ON; run build/benchmarks/audio_decode_benchmark.
#include "adapterd/held_file.h"
#include "disc/audio_layout_test_util.h"
#include "disc/disc.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

constexpr int kAlbumSeconds = 600;
constexpr std::uint32_t kSamplesPerSector = 588;
constexpr std::uint32_t kSectorsPerRead = 27;
// About one seek point a second, as the client thins them.
constexpr std::size_t kFlacSpacing = 10;

using Clock = std::chrono::steady_clock;

struct Album {
  std::filesystem::path folder;
  std::string flac, ape;
  std::uint64_t pcmBytes = 0;  // of the whole album
};
Album* g = nullptr;

// The best time of each benchmark, for the table after the runs.
struct Best {
  double flacDisc = 0, flacReference = 0, apeDisc = 0, apeReference = 0;
} best;

void Keep(double* slot, double seconds) {
  if (*slot == 0 || seconds < *slot) *slot = seconds;
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<std::uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<DiscFile> OpenFile(const std::string& path) {
  return std::make_unique<adapterd::HeldFile>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// A one-track audio disc over the file, as the adapter builds it from the client's mount.
DiscDescription AudioDisc(std::uint8_t kind, const std::string& path, const std::array<std::uint8_t, kKindDataSize>& kindData,
                          std::vector<SeekPoint> points) {
  DiscDescription d;
  d.imageKind = kind;
  d.mediaType = kMediaTypeCd;
  d.sessionCount = 1;
  d.sectorCount = static_cast<std::uint32_t>(g->pcmBytes / 4 / kSamplesPerSector);
  d.kindData = kindData;
  d.seekPoints = std::move(points);
  d.imageFile = OpenFile(path);
  return d;
}

void ReadWholeDisc(benchmark::State& state, const Disc& disc, double* slot) {
  std::vector<std::uint8_t> buffer(std::size_t{kSectorsPerRead} * 2352);
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::uint32_t lba = 0; lba < disc.sectorCount(); lba += kSectorsPerRead) {
      const std::uint32_t count = std::min(kSectorsPerRead, disc.sectorCount() - lba);
      if (!disc.ReadCd(lba, count, false, buffer.data()).ok()) {
        state.SkipWithError("a read failed");
        return;
      }
    }
    Keep(slot, std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::uint64_t{disc.sectorCount()} * 2352));
}

void BM_FlacDisc(benchmark::State& state) {
  const testing_audio::FlacLayout layout = testing_audio::ScanFlac(g->flac);
  const auto points = testing_audio::ThinnedPoints(layout, kFlacSpacing, std::filesystem::file_size(g->flac));
  // The source keeps only the last few frames, so a run gains nothing from the one before.
  Disc disc(AudioDisc(kImageKindFlac, g->flac, testing_audio::FlacKind(layout.info, points.size(), kFlacSpacing), points));
  ReadWholeDisc(state, disc, &best.flacDisc);
}

FLAC__StreamDecoderWriteStatus Discard(const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const*, void*) {
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void BM_FlacLibflac(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_file(decoder, g->flac.c_str(), Discard, nullptr, testing_audio::IgnoreError, nullptr);
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_delete(decoder);
    if (!ok) {
      state.SkipWithError("libFLAC failed");
      return;
    }
    Keep(&best.flacReference, std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g->pcmBytes));
}

void BM_ApeDisc(benchmark::State& state) {
  const testing_audio::ApeLayout layout = testing_audio::ParseApe(ReadWhole(g->ape));
  Disc disc(AudioDisc(kImageKindMonkeysAudio, g->ape, layout.kind, layout.points));
  ReadWholeDisc(state, disc, &best.apeDisc);
}

void BM_ApeFfmpeg(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!Run("ffmpeg -v error -i '" + g->ape + "' -f s16le -y /dev/null")) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    Keep(&best.apeReference, std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g->pcmBytes));
}

BENCHMARK(BM_FlacDisc)->Name("flac/disc")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_FlacLibflac)->Name("flac/libflac")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_ApeDisc)->Name("ape/disc")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_ApeFfmpeg)->Name("ape/ffmpeg")->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

bool MakeAlbum(Album* album) {
  album->folder = std::filesystem::temp_directory_path() / ("nimbrova-audio-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(album->folder);
  const std::string wav = (album->folder / "album.wav").string();
  album->flac = (album->folder / "album.flac").string();
  album->ape = (album->folder / "album.ape").string();
  if (!Run("sox -n -r 44100 -b 16 -c 2 '" + wav + "' synth " + std::to_string(kAlbumSeconds) +
           " pinknoise tremolo 0.3 60 vol 0.7") ||
      !Run("flac -5 -s -f -o '" + album->flac + "' '" + wav + "'") || !Run("jmac c2 '" + wav + "' '" + album->ape + "'")) {
    return false;
  }
  album->pcmBytes = std::uint64_t{kAlbumSeconds} * 44100 * 4;
  std::filesystem::remove(wav);
  // Into the page cache before anything is timed.
  return ReadWhole(album->flac).size() > 0 && ReadWhole(album->ape).size() > 0;
}

void PrintTable() {
  const double mb = static_cast<double>(g->pcmBytes) / 1e6;
  const auto row = [mb](const char* format, const char* reference, double disc, double ref) {
    if (disc == 0 || ref == 0) return;
    std::printf("%-16s disc %7.1f MB/s   %-8s %7.1f MB/s   disc/reference %5.1f %%\n", format, mb / disc, reference,
                mb / ref, 100.0 * ref / disc);
  };
  std::printf("\nPCM rates, best run of each (%.0f MB of PCM, %d s of audio):\n", mb, kAlbumSeconds);
  row("FLAC (-5)", "libFLAC", best.flacDisc, best.flacReference);
  row("APE (c2)", "ffmpeg", best.apeDisc, best.apeReference);
}

}  // namespace
}  // namespace nimbrova

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nimbrova::Album album;
  std::fprintf(stderr, "making a %d-second album with sox, flac and jmac...\n", nimbrova::kAlbumSeconds);
  if (!nimbrova::MakeAlbum(&album)) {
    std::fprintf(stderr, "cannot make the album in %s\n", album.folder.c_str());
    std::filesystem::remove_all(album.folder);
    return 1;
  }
  nimbrova::g = &album;
  std::fprintf(stderr, "FLAC %ju bytes, APE %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(album.flac)),
               static_cast<std::uintmax_t>(std::filesystem::file_size(album.ape)));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  nimbrova::PrintTable();
  std::filesystem::remove_all(album.folder);
  return 0;
}
