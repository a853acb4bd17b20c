// Sleep held off while the flash is written: a machine that sleeps in the
// middle leaves the drive half-written.
#include "session_services.h"

namespace {
bool held = false;
}

bool KeepAwake() {
  held = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
  return held;
}

void LetSleep() {
  if (!held) return;
  SetThreadExecutionState(ES_CONTINUOUS);
  held = false;
}
