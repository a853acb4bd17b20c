// The update in-process with a short tick: the whole run from the click on
// UPDATE to its end, less the fixed ticks it waited (Timer1), is what the
// tool itself adds to 52 chunk writes. The baseline, measured in the same
// run, is the same 52 writes of 32 KiB sent straight into the layer.
// Usage: tick_bench [TICK_MS] (default 10)
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/application.h"
#include "drive/discovery.h"
#include "layers/emulated/emu_control.h"
#include "package/package.h"
#include "package/shipped.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;
constexpr uint32_t kChunk = 0x8000, kChunks = 52;

EmuApi emu;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool Configure() {
  char error[256] = {};
  if (emu.Configure("adapter 0 targets 8\ndrive d 0 0 revision RA6K new-revision RA7D\n", error, sizeof error) == 0)
    return true;
  std::fprintf(stderr, "%s\n", error);
  return false;
}

struct UpdateRun {
  double wall = 0, ticks = 0;  // seconds
  bool ok = false;
};

// One update from the click to its end, on a fresh window and drive.
UpdateRun OneUpdate(int tickMs, const std::string& layerFolder) {
  ResetProgramState();
  App.TickMs = tickMs;
  App.MessageBoxHook = [](const ShownMessage&) {};
  DriveAccess.LayerDirectory = layerFolder;
  UsePackage(FirmwarePackageBlock);
  UpdateRun run;
  if (!Configure()) return run;
  {
    TfrmMain window;
    window.show();
    QCoreApplication::processEvents();
    window.Timer1->stop();  // from here on ticks count only inside waits
    const int64_t ticksBefore = RunClock.Ticks;
    const Clock::time_point start = Clock::now();
    window.bbFlash->click();
    run.wall = Seconds(Clock::now() - start);
    run.ticks = double(RunClock.Ticks - ticksBefore) * tickMs / 1000;
    char revision[5] = {};
    run.ok = App.ExitStatus == 0 && emu.Revision(0, 0, revision) == 0 && std::string(revision) == "RA7D";
  }
  ResetProgramState();
  return run;
}

// The same writes without the tool: one request record sent straight to the layer.
double BareWrites() {
  if (!Configure()) return 0;
  static uint8_t data[kChunk];
  const Clock::time_point start = Clock::now();
  for (uint32_t i = 0; i < kChunks; ++i) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = SRB_DIR_OUT;
    srb.SRB_BufLen = kChunk;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = 18;
    srb.SRB_CDBLen = 12;
    const uint32_t a = i * kChunk;
    const uint8_t cdb[12] = {0xF3, 0x0F, 0x82, 0, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a),
                             uint8_t(kChunk >> 8), uint8_t(kChunk), 0, 0};
    std::copy(cdb, cdb + 12, srb.CDBByte);
    StoreSrbStatus(srb, SS_PENDING);
    DriveAccess.SendCommand(&srb);
    while (LoadSrbStatus(srb) == SS_PENDING) {
    }
    if (LoadSrbStatus(srb) != SS_COMP) return 0;
  }
  return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const int tickMs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string path = VARNOK_EMU_LAYER;
  const std::string folder = path.substr(0, path.rfind('/'));
  const HMODULE layer = LoadLibraryA(path.c_str());  // kept loaded for the control calls
  if (layer == nullptr || !emu.Load([&](const char* name) { return GetProcAddress(layer, name); })) {
    std::fprintf(stderr, "cannot load the emulated layer %s\n", path.c_str());
    return 1;
  }

  std::vector<double> beyond;
  double ticks = 0;
  for (int i = 0; i < kRuns; ++i) {
    const UpdateRun run = OneUpdate(tickMs, folder);
    if (!run.ok) {
      std::fprintf(stderr, "the update did not end with RA7D on the drive\n");
      return 1;
    }
    beyond.push_back(run.wall - run.ticks);
    ticks = run.ticks;
  }
  std::sort(beyond.begin(), beyond.end());
  const double median = beyond[beyond.size() / 2];

  DriveAccess.LayerDirectory = folder;
  if (!LoadAspi() || DriveAccess.DriveCount != 1) {
    std::fprintf(stderr, "no emulated drive found\n");
    return 1;
  }
  std::vector<double> bare;
  for (int i = 0; i < kRuns; ++i) bare.push_back(BareWrites());
  ReleaseAspi();
  std::sort(bare.begin(), bare.end());
  const double baseline = bare[bare.size() / 2];

  std::printf("update with a %d ms tick, %u chunks: %.3f s, of it %.0f fixed ticks (%.3f s); beyond them %.3f s "
              "(median of %d, aim < 0.3 s), x%.2f of the ticks\n",
              tickMs, kChunks, median + ticks, ticks * 1000 / tickMs, ticks, median, kRuns,
              ticks > 0 ? median / ticks : 0.0);
  std::printf("per chunk: the tool %.3f ms beyond the ticks, the same write straight into the layer %.3f ms\n",
              median * 1000 / kChunks, baseline * 1000 / kChunks);
  return 0;
}
