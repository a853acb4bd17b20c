// The window's services are the program's own (win/program_view.h).
#include "win/window_services.h"

#include "win/program_view.h"

namespace {
WinProgramView program;
}  // namespace

void WindowTakeEndRequests() { program.TakeEndRequests(); }
bool WindowBatteryTooLow() { return program.BatteryTooLow(); }
void WindowBeginFlashWrite() { program.BeginFlashWrite(); }
void WindowEndFlashWrite() { program.EndFlashWrite(); }
