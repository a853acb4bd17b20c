// One running copy per session: a named mutex in the session's namespace,
// which the system drops with the process that holds it.
#include "session_services.h"

CopyCheck TakeCopyMark(const char* name, std::string& problem) {
  const std::string full = std::string("Local\\") + name;
  // Kept open until the process ends: that is the mark.
  const HANDLE mark = CreateMutexA(nullptr, FALSE, full.c_str());
  const DWORD error = GetLastError();
  if (mark != nullptr && error != ERROR_ALREADY_EXISTS) return CopyCheck::First;
  if (mark != nullptr) {
    CloseHandle(mark);
    return CopyCheck::Another;
  }
  // A mark made by a copy of another user or rights cannot be opened:
  // a copy runs all the same.
  if (error == ERROR_ACCESS_DENIED) return CopyCheck::Another;
  problem = "error " + std::to_string(error);
  return CopyCheck::Failed;
}

bool BringWindowForward(const char* title) {
  const HWND window = FindWindowA(nullptr, title);
  if (window == nullptr) return false;
  const HWND popup = GetLastActivePopup(window);
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(popup != nullptr ? popup : window);
  return true;
}
