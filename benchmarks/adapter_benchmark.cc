// Round trips of the control channel through a real adapter process: what one request
// costs the client (socket frame, the adapter's poll loop, the answer).
#include "harness.h"

#include "adapter/drive_query.h"
#include "adapter/link.h"
#include "protocol/protocol.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

namespace nimbrova::e2e {
namespace {

// One adapter with a mounted ISO for the whole run.
struct Setup {
  TempRoot root;
  AdapterProcess adapter;
  os::Handle handle = os::kInvalidHandle;
};
Setup* g_setup = nullptr;

void BM_PingRoundTrip(benchmark::State& state) {
  std::uint8_t request[kPingLength] = {};
  for (auto _ : state) {
    if (!SendControlRequest(g_setup->handle, request, kPingLength, kFunctionPing, 0)) {
      state.SkipWithError("Ping failed");
      break;
    }
  }
}
BENCHMARK(BM_PingRoundTrip);

void BM_QueryDriveRoundTrip(benchmark::State& state) {
  char16_t path[kImagePathUnits];
  for (auto _ : state) {
    if (!QueryDriveImage(g_setup->handle, 0, path)) {
      state.SkipWithError("QueryDrive failed");
      break;
    }
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_QueryDriveRoundTrip);

// FindAdapter with the port cache: open, Ping, GetRecordSizes, close.
void BM_FindCachedAdapter(benchmark::State& state) {
  for (auto _ : state) {
    const os::Handle handle = FindAdapter();
    if (handle == os::kInvalidHandle) {
      state.SkipWithError("no adapter");
      break;
    }
    os::CloseHandle(handle);
  }
}
BENCHMARK(BM_FindCachedAdapter);

}  // namespace
}  // namespace nimbrova::e2e

int main(int argc, char** argv) {
  using namespace nimbrova;
  using namespace nimbrova::e2e;
  benchmark::Initialize(&argc, argv);
  Setup setup;
  g_setup = &setup;
  if (!setup.adapter.Start(setup.root, 1)) {
    std::fprintf(stderr, "the adapter did not start:\n%s", setup.adapter.Log().c_str());
    return 1;
  }
  const std::string iso = setup.root.scratch() + "/bench.iso";
  if (!MakeIso(iso, {{"A.TXT", "benchmark\n"}}) ||
      MountInChild(setup.root, 0, TestMount::PlainImage(iso, static_cast<std::uint32_t>(FileSize(iso) / 2048))) !=
          MountOutcome::kAccepted) {
    std::fprintf(stderr, "cannot mount the benchmark image\n");
    return 1;
  }
  ::setenv("NIMBROVA_ROOT", setup.root.path().c_str(), 1);
  setup.handle = FindAdapter();
  if (setup.handle == os::kInvalidHandle) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  os::CloseHandle(setup.handle);
  return 0;
}
