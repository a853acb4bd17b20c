// Program entry: one copy per user, the "/au" switch, the main window and the
// message loop. The exit status tells how the run ended (app/endings.h).
// Without a display (app/headless.h) boxes go to stderr, and a run without
// "/au" prints the drive list instead of waiting for a click.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/application.h"
#include "app/endings.h"
#include "app/headless.h"
#include "app/signals.h"
#include "app/single_instance.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "package/shipped.h"

int main(int argc, char** argv) {
  // The switch is read from the arguments as given, before the toolkit takes
  // out the ones it understands.
  const std::vector<std::string> arguments(argv, argv + argc);

  IgnoreGoneOutput();
  DecideHeadless();
  QApplication application(argc, argv);
  WatchEndRequests();
  if (AnotherCopyRunning()) return EndingOf(Ending::SecondCopy).exitStatus;

  App.AutoMode = ScanAutoMode(arguments);
  // No display name: the platform would append it to every window title.
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  UsePackage(FirmwarePackageBlock);

  try {
    TfrmMain window;
    if (App.Headless && !App.AutoMode && !App.TerminateRequested) {
      // Nobody can click UPDATE: say what a click would do, and end.
      std::fputs(DriveListText(window).c_str(), stdout);
      App.ExitStatus = 0;
    } else {
      if (!App.TerminateRequested) window.show();
      RunMessageLoop();
    }
  } catch (const std::exception& error) {
    App.ExitStatus = EndingOf(Ending::Exception).exitStatus;
    ShowMessageBox(error.what(), kApplicationTitle, MB_ICONSTOP);
  }
  ReleaseAspi();
  StopSingleInstanceServer();
  return App.ExitStatus;
}
