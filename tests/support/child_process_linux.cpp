/*
 * Runs child programs for tests on Linux. RunProgram spawns the program directly with
 * posix_spawnp, reads stdout and stderr from two pipes drained together, and only then reaps the
 * child. RunCommand goes through the shell with popen and keeps only stdout, and ShellQuote makes
 * single words for such command lines. The environment calls change this process's own environ,
 * which every later spawn passes on.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/child_process.h"

extern char** environ;

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  ProgramRun run;
  int out[2], err[2];
  // O_CLOEXEC keeps these ends out of other children; the dup2 copies made onto 1 and 2 in the
  // child drop the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The write ends must close here, or read would never see end of file once the child exits.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    // posix_spawnp returns the error number itself rather than setting errno.
    run.err = "cannot start " + program + ": " + std::strerror(spawned) + "\n";
    return run;
  }
  // Both streams at once, so that a child filling one pipe never waits on us.
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  for (int open = 2; open > 0;) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed stream is marked with fd -1, and poll skips negative descriptors.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(streams[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        into[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& stream : streams)
    if (stream.fd >= 0) close(stream.fd);
  int status = 0;
  // Retries on interruption; any other waitpid failure leaves status at -1.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[256];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Linux programs already end lines with "\n", so the text is returned unchanged.
std::string UnixLineEnds(std::string text) { return text; }

void SetEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }
