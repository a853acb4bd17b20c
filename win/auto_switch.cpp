// The "/au" switch on Windows. The system's own lower-casing (CharLowerA,
// the user's language rules for the ANSI code page) stands in for the
// locale's on Linux.
#include "app/application.h"
#include "platform/windows_services.h"

bool IsAutoSwitch(const std::string& argument) {
  std::string lower = argument;
  if (!lower.empty()) CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
  return lower == "/au";
}

bool ScanAutoMode(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i)
    if (IsAutoSwitch(arguments[i])) return true;
  return false;
}
