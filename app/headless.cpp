/*
 * Decides from DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM whether the run is headless, and
 * forces the offscreen platform for such a run.
 */
#include "app/headless.h"

#include <QByteArray>
#include <cstdlib>
#include <cstring>

#include "app/application.h"

namespace {

bool IsSet(const char* value) { return value != nullptr && *value != 0; }

}  // namespace

bool RunsHeadless(const char* display, const char* waylandDisplay, const char* platform) {
  // An empty variable counts as unset: DISPLAY="" without a Wayland display is headless, and
  // offscreen wins even with a display set.
  if (IsSet(platform) && std::strcmp(platform, "offscreen") == 0) return true;
  return !IsSet(display) && !IsSet(waylandDisplay);
}

void DecideHeadless() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  App.Headless = RunsHeadless(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), platform);
  // Without a display no other platform could even start.
  if (App.Headless) qputenv("QT_QPA_PLATFORM", "offscreen");
}
