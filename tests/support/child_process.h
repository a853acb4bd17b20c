// Child processes and the environment, the same for tests on every host; one
// implementation file per host, chosen by the build.
#pragma once

#include <string>

// The word quoted for the host's command shell, as one argument.
std::string ShellQuote(const std::string& word);

struct CommandRun {
  int status = -1;     // the program's exit status; -1 when it did not end normally
  std::string output;  // what it printed on stdout, line ends as "\n"
};

// Runs a command line through the host's command shell, whose redirections
// (">file", "2>file", "2>&1") it may use, and waits for it.
CommandRun RunCommand(const std::string& command);

// Line ends as "\n": Windows programs print "\r\n" on text streams.
std::string UnixLineEnds(std::string text);

// Sets a variable of this process's environment, which children inherit.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

unsigned long CurrentProcessId();
