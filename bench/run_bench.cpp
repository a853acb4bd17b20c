// Whole-program benchmarks of the tool beside the emulated layer, each printed
// against a baseline measured in the same run:
//   - start-up to first paint, with 1 and 8 drives, against a bare window
//     with one label: both shown on a virtual display (Xvfb) and ended at
//     their first paint by the first_paint plugin. Runs are interleaved
//     (bare window, tool with 1 drive, tool with 8, in turn) and each tool
//     run is paired with the bare run of its round; the medians and the
//     extremes of the pairs' time ratios and memory differences are printed;
//   - an unattended update with the real one-second tick, headless: CPU
//     seconds over wall seconds (the tool must not burn a core while it
//     waits), with the drive answering at once and with every write
//     answered late.
// Usage: run_bench [--no-update] [--pairs N]   (default 30 pairs)
//        run_bench --where [RUNS]   (default 5 runs of each program)
// --where says where the tool's extra memory at first paint lies: the
// resident and proportional size of each mapping (by file, or [heap],
// [anon], ...) in both programs at that moment, averaged over the runs,
// ranked by the difference.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/virtual_display.h"

namespace {

// A run that has not ended by then is killed (the alarm survives exec).
constexpr unsigned kRunLimitSeconds = 120;

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Measured {
  double wall = 0, cpu = 0;  // seconds: to the end, or to the first paint
  long peakKiB = 0;
  int status = -1;  // the exit status, or 128 + the signal that ended it
  bool ok = false;
};

// Runs the program with the environment's additions, stdout and stderr
// discarded, and measures it alone (wait4 gives its own usage). With a
// paint file, the time is the one the program wrote there at its first
// paint.
Measured RunOnce(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& paintFile = {}) {
  std::fflush(stdout);
  if (!paintFile.empty()) unlink(paintFile.c_str());
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    alarm(kRunLimitSeconds);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Measured m;
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  m.wall = Now() - start;
  m.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.peakKiB = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.ok = m.status == 0;
  if (!paintFile.empty()) {
    std::ifstream in(paintFile);
    long long nanoseconds = 0;
    m.ok = m.ok && bool(in >> nanoseconds);
    m.wall = double(nanoseconds) / 1e9 - start;
  }
  return m;
}

std::string Config(const std::string& folder, int drives, const std::string& extra = "") {
  const std::string path = folder + "/drives" + std::to_string(drives) + ".txt";
  std::ofstream out(path);
  out << "adapter 0 targets 16\n";
  for (int i = 0; i < drives; ++i) out << "drive d" << i << " 0 " << i << " revision RA6K new-revision RA7D\n";
  out << extra;
  return path;
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

void FirstPaint(const std::string& folder, int pairs) {
  const VirtualDisplay display = StartXvfb();
  if (display.name.empty()) {
    std::printf("first paint: no virtual display (is Xvfb installed?); skipped\n");
    StopXvfb(display);
    return;
  }
  const std::string paintFile = folder + "/painted";
  const std::vector<std::string> common{"DISPLAY=" + display.name, "QT_QPA_PLATFORM=xcb",
                                        std::string("QT_PLUGIN_PATH=") + VARNOK_BENCH_PLUGINS,
                                        "QT_QPA_GENERIC_PLUGINS=firstpaint", "VARNOK_FIRST_PAINT_FILE=" + paintFile,
                                        "XDG_RUNTIME_DIR=" + folder, "VARNOK_HISTORY_FILE=" + folder + "/history"};
  const int driveCounts[] = {1, 8};
  std::vector<std::string> tools[2];
  for (int k = 0; k < 2; ++k) {
    tools[k] = common;
    tools[k].push_back("VARNOK_EMU_CONFIG=" + Config(folder, driveCounts[k]));
  }

  std::vector<double> bareTime, barePeak, ratio[2], extra[2], toolTime[2], toolPeak[2], cpuRatio[2];
  int failed = 0;
  for (int round = 0; round < pairs; ++round) {
    // The order turns each round, so no program always runs first.
    Measured bare, tool[2];
    for (int step = 0; step < 3; ++step) {
      const int which = (step + round) % 3;
      if (which == 0)
        bare = RunOnce(VARNOK_BARE_WINDOW, {}, common, paintFile);
      else
        tool[which - 1] = RunOnce(VARNOK_EMU_PROGRAM, {}, tools[which - 1], paintFile);
    }
    if (!bare.ok || !tool[0].ok || !tool[1].ok) {
      std::fprintf(stderr, "round %d left out: no first paint (exit statuses: bare %d, 1 drive %d, 8 drives %d)\n",
                   round + 1, bare.status, tool[0].status, tool[1].status);
      failed++;
      continue;
    }
    bareTime.push_back(bare.wall);
    barePeak.push_back(bare.peakKiB / 1024.0);
    for (int k = 0; k < 2; ++k) {
      toolTime[k].push_back(tool[k].wall);
      toolPeak[k].push_back(tool[k].peakKiB / 1024.0);
      ratio[k].push_back(tool[k].wall / bare.wall);
      if (bare.cpu > 0) cpuRatio[k].push_back(tool[k].cpu / bare.cpu);
      extra[k].push_back((tool[k].peakKiB - bare.peakKiB) / 1024.0);
    }
  }
  StopXvfb(display);
  std::remove(paintFile.c_str());
  std::printf("first paint on %s, %zu interleaved rounds%s\n", display.name.c_str(), bareTime.size(),
              failed ? (", " + std::to_string(failed) + " rounds failed and left out").c_str() : "");
  if (bareTime.empty()) return;
  const Spread bt = SpreadOf(bareTime), bp = SpreadOf(barePeak);
  std::printf("  bare label window: %.3f s [%.3f, %.3f], peak %.2f MiB [%.2f, %.2f]\n", bt.median, bt.min, bt.max,
              bp.median, bp.min, bp.max);
  for (int k = 0; k < 2; ++k) {
    const Spread t = SpreadOf(toolTime[k]), p = SpreadOf(toolPeak[k]), r = SpreadOf(ratio[k]),
                 e = SpreadOf(extra[k]);
    std::printf("  tool, %d drive%s: %.3f s [%.3f, %.3f], peak %.2f MiB [%.2f, %.2f]\n", driveCounts[k],
                driveCounts[k] == 1 ? "" : "s", t.median, t.min, t.max, p.median, p.min, p.max);
    std::printf("    per pair: time x%.2f [x%.2f, x%.2f] (aim <= 1.2), memory %+.2f MiB [%+.2f, %+.2f] (aim <= +2.5)\n",
                r.median, r.min, r.max, e.median, e.min, e.max);
    // What the time ratio tends to when every processor is kept busy by
    // work outside the measured program's scheduling group.
    const Spread c = SpreadOf(cpuRatio[k]);
    std::printf("    per pair: processor time x%.2f [x%.2f, x%.2f]\n", c.median, c.min, c.max);
  }
}

// Resident and proportional KiB by mapping name, plus "VmHWM" and "VmRSS"
// from the status lines that follow the mappings.
using Sizes = std::map<std::string, std::pair<double, double>>;

void ReadSmaps(const std::string& path, Sizes& sizes) {
  std::ifstream in(path);
  std::string line, name = "[anon]";
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.empty()) continue;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      // A mapping's header: range perms offset device inode [name]
      std::string perms, offset, device, inode;
      fields >> perms >> offset >> device >> inode;
      name.clear();
      std::getline(fields >> std::ws, name);
      if (name.empty()) name = "[anon]";
      // A deleted shared segment (the display's shared image) keeps no stable name.
      if (name.rfind("/SYSV", 0) == 0) name = "[shared image]";
    } else if (first == "Rss:") {
      double kib = 0;
      fields >> kib;
      sizes[name].first += kib;
    } else if (first == "Pss:") {
      double kib = 0;
      fields >> kib;
      sizes[name].second += kib;
    } else if (first == "VmHWM:" || first == "VmRSS:") {
      double kib = 0;
      fields >> kib;
      sizes[first.substr(0, first.size() - 1)].first += kib;
    }
  }
}

void Where(const std::string& folder, int runs) {
  const VirtualDisplay display = StartXvfb();
  if (display.name.empty()) {
    std::printf("where: no virtual display (is Xvfb installed?)\n");
    StopXvfb(display);
    return;
  }
  const std::string paintFile = folder + "/painted", smapsFile = folder + "/smaps";
  std::vector<std::string> common{"DISPLAY=" + display.name, "QT_QPA_PLATFORM=xcb",
                                  std::string("QT_PLUGIN_PATH=") + VARNOK_BENCH_PLUGINS,
                                  "QT_QPA_GENERIC_PLUGINS=firstpaint", "VARNOK_FIRST_PAINT_FILE=" + paintFile,
                                  "VARNOK_FIRST_PAINT_SMAPS=" + smapsFile, "XDG_RUNTIME_DIR=" + folder,
                                  "VARNOK_HISTORY_FILE=" + folder + "/history"};
  std::vector<std::string> tool = common;
  tool.push_back("VARNOK_EMU_CONFIG=" + Config(folder, 1));
  Sizes bare, ours;
  int counted = 0;
  for (int run = 0; run < runs; ++run) {
    Sizes b, t;
    if (!RunOnce(VARNOK_BARE_WINDOW, {}, common, paintFile).ok) continue;
    ReadSmaps(smapsFile, b);
    if (!RunOnce(VARNOK_EMU_PROGRAM, {}, tool, paintFile).ok) continue;
    ReadSmaps(smapsFile, t);
    for (const auto& [name, size] : b) bare[name].first += size.first, bare[name].second += size.second;
    for (const auto& [name, size] : t) ours[name].first += size.first, ours[name].second += size.second;
    ++counted;
  }
  StopXvfb(display);
  std::remove(smapsFile.c_str());
  std::remove(paintFile.c_str());
  if (counted == 0) {
    std::printf("where: no run reached its first paint\n");
    return;
  }
  struct Row {
    std::string name;
    double bareRss, toolRss, barePss, toolPss;
  };
  std::vector<Row> rows;
  for (const Sizes* side : {&bare, &ours})
    for (const auto& entry : *side) {
      const std::string& name = entry.first;
      if (std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.name == name; })) continue;
      rows.push_back({name, bare[name].first / counted, ours[name].first / counted, bare[name].second / counted,
                      ours[name].second / counted});
    }
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.toolRss - a.bareRss > b.toolRss - b.bareRss; });
  std::printf("where, 1 drive, mean of %d runs each, KiB at first paint\n", counted);
  std::printf("  %9s %9s %9s %9s  %s\n", "Rss diff", "Pss diff", "bare Rss", "tool Rss", "mapping");
  double rssTotal = 0, pssTotal = 0;
  for (const Row& row : rows) {
    if (row.name == "VmHWM" || row.name == "VmRSS") continue;
    rssTotal += row.toolRss - row.bareRss;
    pssTotal += row.toolPss - row.barePss;
    if (std::abs(row.toolRss - row.bareRss) < 4 && std::abs(row.toolPss - row.barePss) < 4) continue;
    std::printf("  %+9.0f %+9.0f %9.0f %9.0f  %s\n", row.toolRss - row.bareRss, row.toolPss - row.barePss,
                row.bareRss, row.toolRss, row.name.c_str());
  }
  std::printf("  %+9.0f %+9.0f  all mappings\n", rssTotal, pssTotal);
  for (const char* name : {"VmRSS", "VmHWM"})
    std::printf("  %+9.0f %9s %9.0f %9.0f  %s\n", ours[name].first / counted - bare[name].first / counted, "",
                bare[name].first / counted, ours[name].first / counted, name);
}

void Update(const std::string& folder) {
  const std::vector<std::string> base{"XDG_RUNTIME_DIR=" + folder, "QT_QPA_PLATFORM=offscreen",
                                      "VARNOK_HISTORY_FILE=" + folder + "/history"};
  std::vector<std::string> instant = base;
  instant.push_back("VARNOK_EMU_CONFIG=" + Config(folder, 1));
  const Measured run = RunOnce(VARNOK_EMU_PROGRAM, {"/au"}, instant);
  std::printf("update with the one-second tick: %.1f s wall, %.3f s CPU; CPU over wall %.4f (aim <= 0.01)%s\n",
              run.wall, run.cpu, run.cpu / run.wall, run.ok ? "" : " (the update failed)");
  // The same with every flash write answered late, from the layer's own
  // thread: the tool waits on requests rather than on its ticks.
  std::vector<std::string> late = base;
  late.push_back("VARNOK_EMU_CONFIG=" + Config(folder, 1, "fault d0 delay write-flash 150\n"));
  const Measured slow = RunOnce(VARNOK_EMU_PROGRAM, {"/au"}, late);
  std::printf("update, each write answered 150 ms late: %.1f s wall, %.3f s CPU; CPU over wall %.4f%s\n", slow.wall,
              slow.cpu, slow.cpu / slow.wall, slow.ok ? "" : " (the update failed)");
}

}  // namespace

int main(int argc, char** argv) {
  bool update = true;
  int pairs = 30, where = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--where") == 0) {
      where = i + 1 < argc && std::atoi(argv[i + 1]) > 0 ? std::atoi(argv[++i]) : 5;
    } else if (std::strcmp(argv[i], "--no-update") == 0) {
      update = false;
    } else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      pairs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: run_bench [--no-update] [--pairs N] | run_bench --where [RUNS]\n");
      return 2;
    }
  }
  char folderTemplate[] = "/tmp/varnok-bench-XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);

  if (where > 0) {
    Where(folder, where);
  } else {
    FirstPaint(folder, pairs);
    if (update) Update(folder);
  }

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
