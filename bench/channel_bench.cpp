// What the command channel adds to a 32 KiB flash write, against a bare call
// of the layer with the same record, with the emulated drive answering at
// once. Prints each path's cost per request and its ratio to the bare call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "drive/channel.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "layers/emulated/emu_control.h"

namespace {

constexpr uint32_t kChunk = 0x8000;
EmuApi emu;

void FillWriteFlashRecord(uint32_t address) {
  SRB_ExecSCSICmd& srb = Channel.CommandBlock;
  srb.SRB_Flags = SRB_DIR_OUT;
  srb.SRB_BufLen = kChunk;
  const uint8_t cdb[12] = {0xF3, 0x0F, 0x82, 0, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                           uint8_t(address), uint8_t(kChunk >> 8), uint8_t(kChunk), 0, 0};
  for (int i = 0; i < 12; ++i) srb.CDBByte[i] = cdb[i];
}

uint32_t NextAddress(uint32_t& address) {
  const uint32_t current = address;
  address = (address + kChunk) % 0x1A0000;
  return current;
}

void BareLayerCall(benchmark::State& state) {
  uint32_t address = 0;
  Channel.LongCommandMode = 0;
  PrepareCommand();
  for (auto _ : state) {
    FillWriteFlashRecord(NextAddress(address));
    StoreSrbStatus(Channel.CommandBlock, SS_PENDING);
    DriveAccess.SendCommand(&Channel.CommandBlock);
    if (LoadSrbStatus(Channel.CommandBlock) != SS_COMP) state.SkipWithError("layer refused the write");
  }
}

void DirectPath(benchmark::State& state) {
  uint32_t address = 0;
  for (auto _ : state) {
    Channel.LongCommandMode = 0;
    PrepareCommand();
    FillWriteFlashRecord(NextAddress(address));
    if (!ExecuteCommand()) state.SkipWithError("request failed");
  }
}

void WorkerPath(benchmark::State& state) {
  uint32_t address = 0;
  for (auto _ : state) {
    if (!WriteFlash(NextAddress(address), kChunk)) state.SkipWithError("request failed");
  }
}

BENCHMARK(BareLayerCall);
BENCHMARK(DirectPath);
BENCHMARK(WorkerPath);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (!run.error_occurred) nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  const HMODULE layer = LoadLibraryA(VARNOK_EMU_LAYER);
  if (layer == nullptr || !emu.Load([&](const char* name) { return GetProcAddress(layer, name); })) {
    std::fprintf(stderr, "cannot load the emulated layer %s\n", VARNOK_EMU_LAYER);
    return 1;
  }
  char error[256];
  if (emu.Configure("adapter 0 targets 8\ndrive d 0 0\n", error, sizeof error) != 0) {
    std::fprintf(stderr, "%s\n", error);
    return 1;
  }
  const std::string path = VARNOK_EMU_LAYER;
  DriveAccess.LayerDirectory = path.substr(0, path.rfind('/'));
  if (!LoadAspi() || DriveAccess.DriveCount != 1) {
    std::fprintf(stderr, "no emulated drive found\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.nanoseconds["BareLayerCall"];
  const double direct = reporter.nanoseconds["DirectPath"];
  const double worker = reporter.nanoseconds["WorkerPath"];
  if (bare > 0 && direct > 0 && worker > 0) {
    std::printf("\nper 32 KiB write: bare %.1f us, direct %.1f us (x%.2f, aim <= 1.5), worker %.1f us (x%.2f, "
                "+%.1f us, aim < +50 us)\n",
                bare / 1000, direct / 1000, direct / bare, worker / 1000, worker / bare, (worker - bare) / 1000);
  }
  ReleaseAspi();
  return 0;
}
