// Child processes and the environment, the same for tests on every host; one
// implementation file per host, chosen by the build.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;       // the program's exit status; -1 when it did not start or did not end normally
  std::string out, err;  // what it printed on stdout and on stderr, line ends as "\n"
};

// Starts `program` with `arguments`, each reaching it as one argument as it
// stands, and waits for its end. No command shell comes between: on Windows
// the program is created directly, with its output streams on pipes.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments = {});

#ifndef _WIN32
// The word quoted for the shell, as one argument.
std::string ShellQuote(const std::string& word);

struct CommandRun {
  int status = -1;     // the command's exit status; -1 when it did not end normally
  std::string output;  // what it printed on stdout
};

// Runs a command line through the shell, whose redirections it may use, and
// waits for it.
CommandRun RunCommand(const std::string& command);
#endif

// Line ends as "\n": Windows programs print "\r\n" on text streams.
std::string UnixLineEnds(std::string text);

// Sets a variable of this process's environment, which children inherit.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

unsigned long CurrentProcessId();
