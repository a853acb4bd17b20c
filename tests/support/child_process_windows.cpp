#include <windows.h>

#include <cstdlib>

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

// A temporary file for one of the program's output streams, removed once
// closed. Not a pipe: what the program starts (Wine's desktop process, by the
// first program that opens a window) inherits the program's streams and
// outlives it, so a pipe would not end with the program; the file is read
// once the program has ended.
HANDLE OutputFile(const SECURITY_ATTRIBUTES& inherited) {
  char folder[MAX_PATH] = {}, name[MAX_PATH] = {};
  if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "out", 0, name)) return INVALID_HANDLE_VALUE;
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     const_cast<SECURITY_ATTRIBUTES*>(&inherited), CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string ReadFromStart(HANDLE file) {
  std::string text;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0) text.append(chunk, n);
  return UnixLineEnds(text);
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  ProgramRun run;
  // The program's own name is split without backslash rules: quotes alone.
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& argument : arguments) commandLine += " " + CommandLineWord(argument);

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE out = OutputFile(inherited), err = OutputFile(inherited);
  const HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                   0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const bool created = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  const DWORD createError = GetLastError();
  if (created) {
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.hProcess, &exitCode)) run.status = static_cast<int>(exitCode);
    CloseHandle(process.hProcess);
    run.out = ReadFromStart(out);
    run.err = ReadFromStart(err);
  } else {
    run.err = "cannot start " + program + ": error " + std::to_string(createError) + "\n";
  }
  for (HANDLE handle : {out, err, input})
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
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
