// Test entry for suites that drive the real window: Qt's offscreen platform,
// one application object for the whole run.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Whatever the session's platform, the window is never shown on the person's screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The tests never reach the machine's system bus (sleep inhibitor, battery)
  // or its update history; a test that wants them points these elsewhere.
  if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/varnok-tests-have-no-system-bus");
  // Nor the person's desktop: a window the tests open is not the active one,
  // so every ending would be announced there.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varnok-tests-have-no-session-bus");
  if (qEnvironmentVariableIsEmpty("VARNOK_HISTORY_FILE")) qputenv("VARNOK_HISTORY_FILE", "/dev/null");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
