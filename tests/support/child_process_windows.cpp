#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/child_process.h"

std::string ShellQuote(const std::string& word) { return "\"" + word + "\""; }

CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  // cmd.exe drops the first and the last quote of a line that starts with
  // one: quoting the whole line keeps the program's own quotes intact.
  FILE* pipe = _popen(("\"" + command + "\"").c_str(), "rb");
  if (!pipe) return run;
  char chunk[256];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  run.status = _pclose(pipe);
  run.output = UnixLineEnds(run.output);
  return run;
}

std::string UnixLineEnds(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

void SetEnvironment(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }

// An empty value removes the variable.
void UnsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }
