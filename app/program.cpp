// Program entry: one copy per user, the "/au" switch, the main window and the
// message loop. The exit status tells how the run ended (update/endings.h).
// Without a display (app/headless.h) boxes go to stderr, and a run without
// "/au" prints the drive list instead of waiting for a click.
#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/console_view.h"
#include "app/desktop_session.h"
#include "update/drive_list.h"
#include "update/endings.h"
#include "app/headless.h"
#include "app/program_view.h"
#include "app/shipped_image.h"
#include "app/signals.h"
#include "app/single_instance.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "package/shipped.h"

#ifdef VARNOK_WITH_WINDOW
#include <QApplication>

#include "app/Main.h"
#endif

namespace {

#ifdef VARNOK_WITH_WINDOW
void RunWindow() {
  TfrmMain window;
  // The start-up check is done with the shipped block; what the update
  // reads of it later comes back from the program file.
  ReleaseShippedPages();
  if (!App.TerminateRequested) window.show();
  RunMessageLoop();
}
#endif

void RunConsole() {
  ConsoleView console;
  if (App.AutoMode || App.TerminateRequested) {
    RunMessageLoop();
    return;
  }
  // Nobody can click UPDATE: say what a click would do, and end.
  std::fputs(DriveListText().c_str(), stdout);
  App.ExitStatus = 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The switch is read from the arguments as given, before the toolkit takes
  // out the ones it understands.
  const std::vector<std::string> arguments(argv, argv + argc);
  // --help, --version and a mistyped argument are answered before anything
  // else: no single-instance check, no layer, no window.
  const CommandLine commandLine = ParseCommandLine(arguments);
  if (commandLine.action != CommandAction::Run) {
    const std::string path = argc > 0 ? argv[0] : "varnok";
    return AnswerCommandLine(commandLine, path.substr(path.find_last_of('/') + 1), FirmwarePackageBlock);
  }

  // The start-up check's digest of the shipped image is worked out while
  // the toolkit starts and connects to the display.
  StartShippedDigest();
  IgnoreGoneOutput();
  // Without a display nothing is drawn: no widget, no platform plugin.
  std::unique_ptr<QCoreApplication> application;
#ifdef VARNOK_WITH_WINDOW
  DecideHeadless();
  if (!App.Headless) KeepAHungSessionBusFromTheWindow();
  if (!App.Headless) application = std::make_unique<QApplication>(argc, argv);
#else
  // A build without the window runs on the console, display or not.
  App.Headless = true;
#endif
  if (!application) application = std::make_unique<QCoreApplication>(argc, argv);
  // Boxes before the window exists (another copy's) and after it is gone.
  ProgramView programView;
  SetView(&programView);
#ifdef VARNOK_WITH_WINDOW
  if (!App.Headless) UseScreenBoxes();
#endif
  WatchEndRequests();
  if (const std::optional<Ending> ending = SingleInstanceEnding(ScanAutoMode(arguments)))
    return EndingOf(*ending).exitStatus;

  App.AutoMode = ScanAutoMode(arguments);
  App.VerifyMode = commandLine.verify;
  // No display name: the platform would append it to every window title.
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  UsePackage(FirmwarePackageBlock, ShippedImageDigest);  // the start-up check compares the image's digest

  try {
#ifdef VARNOK_WITH_WINDOW
    if (!App.Headless)
      RunWindow();
    else
#endif
      RunConsole();
  } catch (const std::exception& error) {
    App.ExitStatus = EndingOf(Ending::Exception).exitStatus;
    ShowMessageBox(error.what(), kApplicationTitle, MB_ICONSTOP);
  }
  ReleaseAspi();
  StopSingleInstanceServer();
  SetView(nullptr);
  return App.ExitStatus;
}
