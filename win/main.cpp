// The Windows program: one copy per session, the "/au" switch, the window
// where a display is wanted and the build has one, else the console, and
// the message loop. The exit status tells how the run ended
// (update/endings.h).
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "package/shipped.h"
#include "platform/windows/session_services.h"
#include "tools/image_digest.h"
#include "update/console_text.h"
#include "update/drive_list.h"
#include "update/endings.h"
#include "win/console_view.h"
#include "win/end_requests.h"
#include "win/message_loop.h"
#include "win/window.h"

namespace {

// No window in a build without one, nor for a run nobody watches: one in a
// service's session (no visible window station), or an unattended "/au"
// started from a console, where a script or a scheduler reads its output;
// nor where the desktop cannot take a window.
bool DecideHeadless(bool autoMode) {
  if (!VARNOK_WIN_WINDOW) return true;
  USEROBJECTFLAGS flags{};
  if (GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, nullptr) &&
      !(flags.dwFlags & WSF_VISIBLE))
    return true;
  DWORD processes[2];
  // More than this process on its console: it was started from one.
  if (autoMode && GetConsoleProcessList(processes, 2) > 1) return true;
  // A desktop that takes no window (no display behind it) shows no box
  // either: the console, from the first box on.
  const HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (probe == nullptr) return true;
  DestroyWindow(probe);
  return false;
}

// The one-copy check: nothing for the first copy; else this run's ending,
// its message already shown.
std::optional<Ending> SingleCopyEnding(bool autoMode) {
  std::string problem;
  switch (TakeCopyMark(kApplicationTitle, problem)) {
    case CopyCheck::First:
      return std::nullopt;
    case CopyCheck::Another:
      // The first copy's window comes forward, if it has one.
      if (!BringWindowForward(kWindowTitle)) BringWindowForward(kApplicationTitle);
      if (!autoMode) return Ending::SecondCopy;
      ShowEndingBox(Ending::AnotherCopyRunning);
      return Ending::AnotherCopyRunning;
    case CopyCheck::Failed:
      break;
  }
  ShowEndingBox(Ending::OneCopyCheckFailed, std::string("Whether another copy of ") + kApplicationTitle +
                                                " runs cannot be told (" + problem + "); this run changed nothing.");
  return Ending::OneCopyCheckFailed;
}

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
  const std::vector<std::string> arguments(argv, argv + argc);
  // --help, --version and a mistyped argument are answered before anything
  // else: no single-instance check, no layer, no window.
  const CommandLine commandLine = ParseCommandLine(arguments);
  if (commandLine.action != CommandAction::Run) {
    const std::string path = argc > 0 ? argv[0] : "varnok";
    return AnswerCommandLine(commandLine, path.substr(path.find_last_of("\\/") + 1), FirmwarePackageBlock);
  }
  const bool autoMode = ScanAutoMode(arguments);
  App.Headless = DecideHeadless(autoMode);
  StartMessageLoop();
  // Boxes before the view exists (another copy's) and after it is gone.
  WinProgramView programView;
  SetView(&programView);
  WatchEndRequests();
  if (const std::optional<Ending> ending = SingleCopyEnding(autoMode)) return EndingOf(*ending).exitStatus;

  App.AutoMode = autoMode;
  App.VerifyMode = commandLine.verify;
  UsePackage(FirmwarePackageBlock, ImageSha256);  // the start-up check compares the image's digest

  try {
    if (App.Headless || !RunWindowView()) {
      // A build without the window runs on the console, display or not.
      App.Headless = true;
      RunConsole();
    }
  } catch (const std::exception& error) {
    App.ExitStatus = EndingOf(Ending::Exception).exitStatus;
    ShowMessageBox(error.what(), kApplicationTitle, MB_ICONSTOP);
  }
  ReleaseAspi();
  StopMessageLoop();
  SetView(nullptr);
  RunFinished();
  return App.ExitStatus;
}
