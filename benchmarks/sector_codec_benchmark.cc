// How fast the sector codec generates raw sectors, on each path this processor runs,
// beside a plain table-driven generator written here (a byte-wise EDC table and one
// GF(2^8) log/antilog loop per P column and Q diagonal) in the same run. Throughput is
// counted in raw sector bytes written (2352 a sector); for ComputeEdc in bytes read
// (2064, the mode-1 span). A table in MB/s (10^6 bytes a second) closes the run.
#include "common/ecma130.h"
#include "disc/sector_codec.h"
#include "disc/sector_codec_path.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace nimbrova {
namespace {

constexpr std::size_t kSector = ecma130::kRawSectorBytes;
constexpr std::size_t kSectors = 64;  // a working set that stays in the first-level caches
constexpr std::size_t kMode1EdcSpan = ecma130::kMode1EdcOffset;

// ---- The plain generator ----------------------------------------------------------------

struct PlainTables {
  std::array<std::uint32_t, 256> edc{};
  std::array<std::uint8_t, 512> antilog{};  // alpha^i, twice over, so sums of logs need no mod
  std::array<std::uint8_t, 256> log{};
  std::uint8_t overOnePlusAlpha = 0;

  PlainTables() {
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t crc = b;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xD8018001u : 0);
      edc[b] = crc;
    }
    unsigned value = 1;
    for (int i = 0; i < 255; ++i) {
      antilog[i] = antilog[i + 255] = static_cast<std::uint8_t>(value);
      log[value] = static_cast<std::uint8_t>(i);
      value <<= 1;
      if ((value & 0x100) != 0) value ^= 0x11D;
    }
    overOnePlusAlpha = antilog[255 - log[3]];
  }
};
const PlainTables kPlain;

std::uint32_t PlainEdc(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kPlain.edc[(crc ^ data[i]) & 0xFF];
  return crc;
}

std::uint8_t PlainMul(std::uint8_t a, std::uint8_t b) {
  return a == 0 || b == 0 ? 0 : kPlain.antilog[kPlain.log[a] + kPlain.log[b]];
}

// One code word of `count` symbols `stride` bytes apart (wrapping at `wrap`) from area[first],
// completed by the two parity bytes at *p0 and *p1.
void PlainCodeWord(const std::uint8_t* area, int first, int count, int stride, int wrap, std::uint8_t* p0,
                   std::uint8_t* p1) {
  std::uint8_t s0 = 0;
  std::uint8_t s1 = 0;
  int at = first;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t x = area[at];
    s0 ^= x;
    if (x != 0) s1 ^= kPlain.antilog[kPlain.log[x] + count + 1 - i];  // x alpha^(n-1-i), n = count + 2
    at += stride;
    if (at >= wrap) at -= wrap;
  }
  *p0 = PlainMul(s0 ^ s1, kPlain.overOnePlusAlpha);
  *p1 = s0 ^ *p0;
}

void PlainParity(std::uint8_t* sector) {
  std::uint8_t* area = sector + ecma130::kHeaderOffset;
  for (int column = 0; column < 86; ++column) {
    PlainCodeWord(area, column, 24, 86, 2064, area + 2064 + column, area + 2150 + column);
  }
  for (int diagonal = 0; diagonal < 52; ++diagonal) {
    PlainCodeWord(area, diagonal / 2 * 86 + diagonal % 2, 43, 88, 2236, area + 2236 + diagonal,
                  area + 2288 + diagonal);
  }
}

void PlainMode1(std::uint8_t* sector, std::int32_t lba) {
  WriteSyncAndHeader(sector, lba, 1);
  const std::uint32_t edc = PlainEdc(sector, kMode1EdcSpan);
  for (int i = 0; i < 4; ++i) sector[kMode1EdcSpan + i] = static_cast<std::uint8_t>(edc >> (8 * i));
  std::memset(sector + ecma130::kMode1ZeroOffset, 0, ecma130::kMode1ZeroBytes);
  PlainParity(sector);
}

void PlainMode2Form1(std::uint8_t* sector, std::int32_t lba) {
  const std::uint32_t edc = PlainEdc(sector + 16, ecma130::kMode2Form1EdcOffset - 16);
  for (int i = 0; i < 4; ++i) sector[ecma130::kMode2Form1EdcOffset + i] = static_cast<std::uint8_t>(edc >> (8 * i));
  std::memset(sector + ecma130::kHeaderOffset, 0, ecma130::kHeaderBytes);
  PlainParity(sector);
  WriteSyncAndHeader(sector, lba, 2);
}

// ---- The benchmarks -----------------------------------------------------------------------

std::vector<std::uint8_t> RandomSectors() {
  std::vector<std::uint8_t> sectors(kSectors * kSector);
  std::mt19937 random(2048);
  for (std::uint8_t& b : sectors) b = static_cast<std::uint8_t>(random());
  return sectors;
}

using Encoder = void (*)(std::uint8_t*, std::int32_t);

// Encodes the working set's sectors in turn; `path` is null for the plain generator.
void EncodeSectors(benchmark::State& state, Encoder encode, const SectorCodecPath* path) {
  if (path != nullptr && !UseSectorCodecPath(*path)) {
    state.SkipWithError("path not available");
    return;
  }
  std::vector<std::uint8_t> sectors = RandomSectors();
  std::size_t next = 0;
  for (auto _ : state) {
    encode(sectors.data() + next * kSector, static_cast<std::int32_t>(next));
    benchmark::ClobberMemory();
    next = (next + 1) % kSectors;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSector));
}

void EdcOfSectors(benchmark::State& state, std::uint32_t (*edc)(const std::uint8_t*, std::size_t),
                  const SectorCodecPath* path) {
  if (path != nullptr && !UseSectorCodecPath(*path)) {
    state.SkipWithError("path not available");
    return;
  }
  const std::vector<std::uint8_t> sectors = RandomSectors();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(edc(sectors.data() + next * kSector, kMode1EdcSpan));
    next = (next + 1) % kSectors;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kMode1EdcSpan));
}

struct NamedPath {
  const char* name;
  SectorCodecPath path;
};
constexpr NamedPath kPaths[] = {
    {"avx2", SectorCodecPath::kAvx2}, {"ssse3", SectorCodecPath::kSsse3}, {"portable", SectorCodecPath::kPortable}};

void RegisterAll() {
  struct Function {
    const char* name;
    Encoder codec;
    Encoder plain;
  };
  static const Function functions[] = {{"EncodeMode1Sector", EncodeMode1Sector, PlainMode1},
                                       {"EncodeMode2Form1Sector", EncodeMode2Form1Sector, PlainMode2Form1}};
  for (const Function& f : functions) {
    for (const NamedPath& p : kPaths) {
      if (!SectorCodecPathAvailable(p.path)) continue;
      benchmark::RegisterBenchmark((std::string(f.name) + "/" + p.name).c_str(), EncodeSectors, f.codec, &p.path);
    }
    benchmark::RegisterBenchmark((std::string(f.name) + "/plain").c_str(), EncodeSectors, f.plain, nullptr);
  }
  for (const NamedPath& p : kPaths) {
    if (!SectorCodecPathAvailable(p.path)) continue;
    benchmark::RegisterBenchmark((std::string("ComputeEdc/") + p.name).c_str(), EdcOfSectors, ComputeEdc, &p.path);
  }
  benchmark::RegisterBenchmark("ComputeEdc/plain", EdcOfSectors, PlainEdc, nullptr);
}

// The plain generator is only a yardstick if it writes the codec's bytes.
bool PlainAgreesWithTheCodec() {
  const std::vector<std::uint8_t> sectors = RandomSectors();
  const std::pair<Encoder, Encoder> pairs[] = {{EncodeMode1Sector, PlainMode1},
                                               {EncodeMode2Form1Sector, PlainMode2Form1}};
  for (const auto& [codec, plain] : pairs) {
    std::vector<std::uint8_t> a(sectors.begin(), sectors.begin() + kSector);
    std::vector<std::uint8_t> b = a;
    codec(a.data(), 1000);
    plain(b.data(), 1000);
    if (a != b) return false;
  }
  return PlainEdc(sectors.data(), kMode1EdcSpan) == ComputeEdc(sectors.data(), kMode1EdcSpan);
}

// The console output, then one line per function: MB/s of each path and of the plain
// generator, and how many times faster than it the fastest path is.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      table_[name.substr(0, slash)].push_back({name.substr(slash + 1), rate->second.value / 1e6});
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nMB/s (10^6 bytes a second)\n");
    for (const auto& [function, rates] : table_) {
      double fastest = 0;
      double plain = 0;
      std::printf("  %-24s", function.c_str());
      for (const auto& [path, megabytes] : rates) {
        std::printf("  %s %8.0f", path.c_str(), megabytes);
        if (path == "plain") {
          plain = megabytes;
        } else if (megabytes > fastest) {
          fastest = megabytes;
        }
      }
      if (plain > 0) std::printf("  (%.1fx the plain generator)", fastest / plain);
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::vector<std::pair<std::string, double>>> table_;
};

}  // namespace
}  // namespace nimbrova

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!nimbrova::PlainAgreesWithTheCodec()) {
    std::fprintf(stderr, "the plain generator and the codec disagree; no figures\n");
    return 1;
  }
  nimbrova::RegisterAll();
  nimbrova::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
