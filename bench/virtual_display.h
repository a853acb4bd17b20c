// A virtual X display of the benchmark's own (Xvfb, 1024x768, 24 bits), so
// that a window is drawn and sent to a display server as on a desktop.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

struct VirtualDisplay {
  pid_t server = -1;
  std::string name;  // ":N"; empty when none could be started
};

// Its number is read from -displayfd.
inline VirtualDisplay StartXvfb() {
  VirtualDisplay display;
  int report[2];
  if (pipe(report) != 0) return display;
  std::fflush(stdout);
  display.server = fork();
  if (display.server == 0) {
    close(report[0]);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const std::string fd = std::to_string(report[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(report[1]);
  std::string number;
  char c;
  while (read(report[0], &c, 1) == 1 && c != '\n') number += c;
  close(report[0]);
  if (display.server > 0 && !number.empty()) display.name = ":" + number;
  return display;
}

inline void StopXvfb(const VirtualDisplay& display) {
  if (display.server <= 0) return;
  kill(display.server, SIGTERM);
  waitpid(display.server, nullptr, 0);
}
