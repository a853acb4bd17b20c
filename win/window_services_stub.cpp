// Until the Windows services are linked in: no request from outside, no
// battery reading (never too low), nothing held off.
#include "win/window_services.h"

void WindowTakeEndRequests() {}
bool WindowEndedFromOutside() { return false; }
void WindowNoteEndingReached() {}
bool WindowBatteryTooLow() { return false; }
void WindowBeginFlashWrite() {}
void WindowEndFlashWrite() {}
