#include <windows.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/support/child_process.h"

namespace {

// One argument as the C runtime of the started program splits its command
// line back: quoted when it holds a blank or a quote or is empty, with the
// backslashes before a quote (and before the closing one) doubled.
std::string CommandLineWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

void ReadToEnd(HANDLE pipe, std::string& into) {
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) into.append(chunk, n);
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  ProgramRun run;
  // The program's own name is split without backslash rules: quotes alone.
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& argument : arguments) commandLine += " " + CommandLineWord(argument);

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherited, 0)) return run;
  if (!CreatePipe(&errRead, &errWrite, &inherited, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return run;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                             nullptr);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                     &startup, &process);
  const DWORD createError = GetLastError();
  // Only the child holds the writing ends now: the reads below end with it.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!created) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    run.err = "cannot start " + program + ": error " + std::to_string(createError) + "\n";
    return run;
  }
  CloseHandle(process.hThread);
  std::thread errReader(ReadToEnd, errRead, std::ref(run.err));
  ReadToEnd(outRead, run.out);
  errReader.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  if (GetExitCodeProcess(process.hProcess, &exitCode)) run.status = static_cast<int>(exitCode);
  CloseHandle(process.hProcess);
  run.out = UnixLineEnds(run.out);
  run.err = UnixLineEnds(run.err);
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
