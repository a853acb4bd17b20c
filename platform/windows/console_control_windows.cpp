// Ctrl-C and the console's close, from the system's own thread to the
// program's loop.
#include <deque>
#include <mutex>

#include "session_services.h"

namespace {

std::mutex guard;
std::deque<DWORD> received;  // guarded
HANDLE wakeLoop = nullptr;
HANDLE finished = nullptr;

const char* NameOf(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "the console's close";
    case CTRL_LOGOFF_EVENT: return "the log-off";
    case CTRL_SHUTDOWN_EVENT: return "the shutdown";
    default: return "a console request";
  }
}

BOOL WINAPI OnControl(DWORD type) {
  {
    const std::lock_guard<std::mutex> lock(guard);
    if (received.size() < 8) received.push_back(type);  // a full queue holds requests enough
  }
  SetEvent(wakeLoop);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(finished, INFINITE);  // the process ends when this returns
  return TRUE;
}

}  // namespace

bool WatchConsoleControl(HANDLE signal) {
  wakeLoop = signal;
  if (finished == nullptr) finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return finished != nullptr && SetConsoleCtrlHandler(OnControl, TRUE);
}

const char* TakeConsoleControl() {
  const std::lock_guard<std::mutex> lock(guard);
  if (received.empty()) return nullptr;
  const DWORD type = received.front();
  received.pop_front();
  return NameOf(type);
}

void RunFinished() {
  if (finished != nullptr) SetEvent(finished);
}
