// What the command channel costs, against the emulated layer.
//
// 1. Per 32 KiB flash write answered at once: the bare layer call, the direct
//    path and the worker path, measured in interleaved repetitions (each a
//    batch of writes per path, the paths in turn), so that a load that comes
//    and goes falls on all of them alike. Prints the median and the 90th
//    percentile of each path's extra time over the bare call in the same
//    repetition. Aims: worker path +50 us median, +100 us at the 90th
//    percentile; direct path 1.5 times the bare call.
// 2. One request answered 3 s late: CPU time and context switches of the
//    whole process while it waits, on each path, from a layer that posts its
//    completion and from one that ignores the request to post it, and in the
//    GUI thread's event loop without a window and with the tool's window
//    shown as during an update (locked, its bar stepping once a second).
//    Aim for the channel's own wait: 0.2 % of a core and 10 wake-ups a
//    second; for the window's, the same with the window shown.
//    The window is shown on a virtual X display of the benchmark's own
//    (Xvfb), drawn and sent to the display server as on an X11 desktop,
//    with the toolkit's connection to it and its thread; the offscreen
//    platform, used only where Xvfb cannot be started, draws but sends
//    nothing, and would leave those out.
//
//   channel_bench [repetitions (40)] [writes per batch (200)]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/application.h"
#include "app/event_loop_wait.h"
#include "bench/virtual_display.h"
#include "drive/channel.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "layers/emulated/emu_control.h"
#include "package/package.h"
#include "package/shipped.h"
#include "update/progress.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kChunk = 0x8000;
EmuApi emu;
SendASPI32CommandFn layerSend = nullptr;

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

enum class Path { Bare, Direct, Worker };

// Mean microseconds per write over a batch.
double Batch(Path path, int writes) {
  uint32_t address = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < writes; ++i) {
    bool ok = false;
    if (path == Path::Bare) {
      // The record as the channel hands it over, sent by hand.
      Channel.LongCommandMode = false;
      PrepareCommand();
      FillWriteFlashRecord(NextAddress(address));
      DriveAccess.SendCommand(&Channel.CommandBlock);
      ok = LoadSrbStatus(Channel.CommandBlock) == SS_COMP;
    } else if (path == Path::Direct) {
      Channel.LongCommandMode = false;
      PrepareCommand();
      FillWriteFlashRecord(NextAddress(address));
      ok = ExecuteCommand();
    } else {
      ok = WriteFlash(NextAddress(address), kChunk);
    }
    if (!ok) {
      std::fprintf(stderr, "a write failed\n");
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / writes;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

void PairedWrites(int repetitions, int writes) {
  std::vector<double> bare, direct, worker, directExtra, workerExtra;
  Batch(Path::Worker, writes);  // the worker thread is started outside the figures
  for (int r = 0; r < repetitions; ++r) {
    // The order turns with each repetition, so no path always runs first.
    double t[3] = {};
    for (int k = 0; k < 3; ++k) {
      const int p = (r + k) % 3;
      t[p] = Batch(static_cast<Path>(p), writes);
    }
    bare.push_back(t[0]);
    direct.push_back(t[1]);
    worker.push_back(t[2]);
    directExtra.push_back(t[1] - t[0]);
    workerExtra.push_back(t[2] - t[0]);
  }
  std::printf("per 32 KiB write, %d repetitions of %d writes each per path, interleaved:\n", repetitions, writes);
  std::printf("  bare layer call  median %8.1f us   p90 %8.1f us\n", Percentile(bare, 0.5), Percentile(bare, 0.9));
  std::printf("  direct path      median %8.1f us   p90 %8.1f us   extra median %+.1f us, p90 %+.1f us (x%.2f, aim "
              "x1.5)\n",
              Percentile(direct, 0.5), Percentile(direct, 0.9), Percentile(directExtra, 0.5),
              Percentile(directExtra, 0.9), Percentile(direct, 0.5) / Percentile(bare, 0.5));
  std::printf("  worker path      median %8.1f us   p90 %8.1f us   extra median %+.1f us (aim +50), p90 %+.1f us "
              "(aim +100)\n",
              Percentile(worker, 0.5), Percentile(worker, 0.9), Percentile(workerExtra, 0.5),
              Percentile(workerExtra, 0.9));
}

// The layer as one that ignores SRB_POSTING: its late answers must be polled.
uint32_t ASPI_CALL SendWithoutPosting(void* request) {
  auto* srb = static_cast<SRB_ExecSCSICmd*>(request);
  srb->SRB_Flags &= ~SRB_POSTING;
  srb->SRB_PostProc = nullptr;
  return layerSend(request);
}

struct Usage {
  double cpuSeconds;
  long switches;
};
Usage Now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

void NoMessages() {}

enum class Window { None, Pumped, EventLoop };

void LateAnswer(const char* what, bool worker, bool posting, Window window) {
  ResetChannel();  // forgets that the layer posts: a layer that never did is polled
  DriveAccess.SendCommand = posting ? layerSend : SendWithoutPosting;
  Channel.Hooks.ProcessMessages = window != Window::None ? NoMessages : nullptr;
  // The tool's own window: its GUI thread sleeps in a Qt event loop.
  if (window == Window::EventLoop) WaitForRequestsInEventLoop();
  Channel.LongCommandMode = worker;
  TestUnitReady();  // the worker thread, if any, starts outside the figures
  const Usage before = Now();
  const Clock::time_point start = Clock::now();
  if (!ReadFlashSize()) {
    std::fprintf(stderr, "the late request failed\n");
    std::exit(1);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage after = Now();
  std::printf("  %-44s %5.2f s   CPU %.3f %% of a core   %5.1f wake-ups/s\n", what, wall,
              100 * (after.cpuSeconds - before.cpuSeconds) / wall, double(after.switches - before.switches) / wall);
  DriveAccess.SendCommand = layerSend;
  Channel.Hooks = ChannelHooks{};
}

constexpr const char* kLateDrive = "adapter 0 targets 8\ndrive d 0 0\nfault d delay flash-size 3000\n";
constexpr const char* kLateWritesDrive = "adapter 0 targets 8\ndrive d 0 0\nfault d delay write-flash 3000\n";
constexpr int kLateWrites = 5;
constexpr uint32_t kChunksBefore = 12, kChunksInAll = 52;

bool Configure(const char* text) {
  char error[256];
  if (emu.Configure(text, error, sizeof error) != 0) {
    std::fprintf(stderr, "%s\n", error);
    return false;
  }
  return true;
}

// Handles the GUI thread's events for a while.
void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A fresh run against a drive whose writes are answered 3 s late.
void LateWritesDrive(const std::string& layerFolder) {
  ReleaseAspi();
  ResetProgramState();
  App.MessageBoxHook = [](const ShownMessage&) {};
  DriveAccess.LayerDirectory = layerFolder;
  UsePackage(FirmwarePackageBlock);
  if (!Configure(kLateWritesDrive)) std::exit(1);
}

// Writes in a row as the update sends them, each answered 3 s late, the
// chunk count reported after each; whole process, from the first write to
// the last answer. The hooks are set: the GUI thread sleeps in the event
// loop.
void LateWrites(const char* what) {
  Channel.LongCommandMode = true;
  TestUnitReady();  // the worker thread starts outside the figures
  const Usage before = Now();
  const Clock::time_point start = Clock::now();
  for (uint32_t i = 0; i < kLateWrites; ++i) {
    if (!WriteFlash(i * kChunk, kChunk)) {
      std::fprintf(stderr, "a late write failed\n");
      std::exit(1);
    }
    ReportChunksWritten(kChunksBefore + i + 1, kChunksInAll);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage after = Now();
  std::printf("  %-44s %5.2f s   CPU %.3f %% of a core   %5.1f wake-ups/s\n", what, wall,
              100 * (after.cpuSeconds - before.cpuSeconds) / wall, double(after.switches - before.switches) / wall);
}

// Without a window: the hooks the window sets, less the window.
void LateWritesWithoutTheWindow(const std::string& layerFolder) {
  LateWritesDrive(layerFolder);
  if (!LoadAspi() || DriveAccess.DriveCount != 1) {
    std::fprintf(stderr, "no emulated drive found\n");
    std::exit(1);
  }
  Channel.Hooks.StepProgress = [] {};
  Channel.Hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
  WaitForRequestsInEventLoop();
  ReportChunksWritten(kChunksBefore, kChunksInAll);
  Settle(1000);
  LateWrites("no window");
  Channel.Hooks = ChannelHooks{};
}

// The tool's window, shown and as it is while the update writes: locked, the
// bar part-way, the status line at chunk 12 of 52. The window sets the
// channel's hooks itself: its event loop, its bar's step once a second.
void LateWritesInTheWindow(const char* what, const std::string& layerFolder) {
  LateWritesDrive(layerFolder);
  TfrmMain window;
  window.show();
  QElapsedTimer shown;
  shown.start();
  while (!(window.windowHandle() && window.windowHandle()->isExposed()) && shown.elapsed() < 10000) Settle(10);
  if (DriveAccess.DriveCount != 1 || !window.windowHandle()->isExposed()) {
    std::fprintf(stderr, "the window was not shown with its drive\n");
    std::exit(1);
  }
  // As after UPDATE: the countdown and the tick stopped, the controls locked.
  window.Timer1->stop();
  window.Timer2->stop();
  window.Lock();
  window.SetProgressRange(0, 60);  // the release's ProgressMax
  window.SetProgressPosition(20);
  ReportChunksWritten(kChunksBefore, kChunksInAll);
  Settle(1000);  // drawn, and given its icon
  LateWrites(what);
}

}  // namespace

int main(int argc, char** argv) {
  const VirtualDisplay display = StartXvfb();
  unsetenv("WAYLAND_DISPLAY");
  if (display.name.empty()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else {
    qputenv("DISPLAY", display.name.c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // Only the toolkit's bridge would use it; none in the measurements.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  QApplication application(argc, argv);  // the event loop the tool's window waits in
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const int writes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const HMODULE layer = LoadLibraryA(VARNOK_EMU_LAYER);
  if (layer == nullptr || !emu.Load([&](const char* name) { return GetProcAddress(layer, name); })) {
    std::fprintf(stderr, "cannot load the emulated layer %s\n", VARNOK_EMU_LAYER);
    return 1;
  }
  if (!Configure(kLateDrive)) return 1;
  const std::string path = VARNOK_EMU_LAYER;
  DriveAccess.LayerDirectory = path.substr(0, path.rfind('/'));
  if (!LoadAspi() || DriveAccess.DriveCount != 1) {
    std::fprintf(stderr, "no emulated drive found\n");
    return 1;
  }
  layerSend = DriveAccess.SendCommand;

  PairedWrites(repetitions, writes);

  std::printf("one request answered 3 s late, whole process:\n");
  LateAnswer("direct path, layer posts", false, true, Window::None);
  LateAnswer("worker path, layer posts", true, true, Window::None);
  LateAnswer("worker path, layer posts, window pumped", true, true, Window::Pumped);
  LateAnswer("worker path, layer posts, window's event loop", true, true, Window::EventLoop);
  LateAnswer("worker path, layer ignores posting (polled)", true, false, Window::None);

  std::printf("%d writes, each answered 3 s late, in the window's event loop, whole process:\n", kLateWrites);
  const std::string folder = path.substr(0, path.rfind('/'));
  LateWritesWithoutTheWindow(folder);
  LateWritesInTheWindow(display.name.empty() ? "the tool's window shown (offscreen: no Xvfb)"
                                             : "the tool's window shown (Xvfb)",
                        folder);
  ReleaseAspi();
  StopXvfb(display);
  return 0;
}

