// Whole-program benchmarks of the tool beside the emulated layer, each printed
// as a ratio against a baseline measured in the same run:
//   - an unattended update with the real one-second tick: CPU seconds over
//     wall seconds (the tool must not burn a core while it waits), with the
//     drive answering at once and with every write answered late;
//   - start-up to the evaluation done (a headless run without "/au", which
//     builds the window, evaluates the drives, prints the list and ends),
//     with 1 and 8 drives, against a bare window with one label: wall time
//     ratio and peak memory difference.
// Usage: run_bench [--no-update]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Measured {
  double wall = 0, cpu = 0;  // seconds
  long peakKiB = 0;
  int status = -1;
};

// Runs the program with the environment's additions, stdout and stderr
// discarded, and measures it alone (wait4 gives its own usage).
Measured RunOnce(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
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
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  m.peakKiB = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// The median wall time and the largest peak of several runs.
Measured Median(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, int runs = 7) {
  std::vector<Measured> all;
  for (int i = 0; i < runs; ++i) all.push_back(RunOnce(program, arguments, environment));
  std::sort(all.begin(), all.end(), [](const Measured& a, const Measured& b) { return a.wall < b.wall; });
  Measured m = all[all.size() / 2];
  for (const Measured& r : all) m.peakKiB = std::max(m.peakKiB, r.peakKiB);
  return m;
}

std::string Config(const std::string& folder, int drives, const std::string& extra = "") {
  const std::string path = folder + "/drives" + std::to_string(drives) + ".txt";
  std::ofstream out(path);
  out << "adapter 0 targets 16\n";
  for (int i = 0; i < drives; ++i)
    out << "drive d" << i << " 0 " << i << " revision RA6K new-revision RA7D\n";
  out << extra;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const bool update = !(argc > 1 && std::string(argv[1]) == "--no-update");
  char folderTemplate[] = "/tmp/varnok-bench-XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  const std::string runtime = "XDG_RUNTIME_DIR=" + folder;
  const std::string offscreen = "QT_QPA_PLATFORM=offscreen";

  const Measured bare = Median(VARNOK_BARE_WINDOW, {}, {runtime, offscreen});
  std::printf("bare window with one label: %.3f s, peak %.1f MiB\n", bare.wall, bare.peakKiB / 1024.0);
  for (int drives : {1, 8}) {
    const std::string config = "VARNOK_EMU_CONFIG=" + Config(folder, drives);
    const Measured tool = Median(VARNOK_EMU_PROGRAM, {}, {runtime, offscreen, config});
    std::printf(
        "start-up, %d drive%s: %.3f s, peak %.1f MiB; ratio to the bare window %.2f (aim < 1.5), "
        "memory +%.1f MiB (aim < +4)%s\n",
        drives, drives == 1 ? "" : "s", tool.wall, tool.peakKiB / 1024.0, tool.wall / bare.wall,
        (tool.peakKiB - bare.peakKiB) / 1024.0, tool.status == 0 ? "" : " (the run failed)");
  }
  if (update) {
    const std::string config = "VARNOK_EMU_CONFIG=" + Config(folder, 1);
    const Measured run = RunOnce(VARNOK_EMU_PROGRAM, {"/au"}, {runtime, offscreen, config});
    std::printf("update with the one-second tick: %.1f s wall, %.3f s CPU; CPU over wall %.4f (aim < 0.03)%s\n",
                run.wall, run.cpu, run.cpu / run.wall, run.status == 0 ? "" : " (the update failed)");
    // The same with every flash write answered late, from the layer's own
    // thread: the tool waits on requests rather than on its ticks.
    const std::string late = "VARNOK_EMU_CONFIG=" + Config(folder, 1, "fault d0 delay write-flash 150\n");
    const Measured slow = RunOnce(VARNOK_EMU_PROGRAM, {"/au"}, {runtime, offscreen, late});
    std::printf("update, each write answered 150 ms late: %.1f s wall, %.3f s CPU; CPU over wall %.4f (aim < 0.03)%s\n",
                slow.wall, slow.cpu, slow.cpu / slow.wall, slow.status == 0 ? "" : " (the update failed)");
  }
  std::remove((folder + "/drives1.txt").c_str());
  std::remove((folder + "/drives8.txt").c_str());
  rmdir(folder.c_str());
  return 0;
}
