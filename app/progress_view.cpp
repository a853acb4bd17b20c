#include "app/progress_view.h"

#include <unistd.h>

#include <QLabel>

#include "app/Main.h"
#include "app/application.h"
#include "app/desktop_session.h"
#include "app/headless.h"
#include "app/signals.h"
#include "app/window_accessibility.h"
#include "update/endings.h"
#include "update/run.h"

namespace {

// The notification of a run's end: the ending, its box's text and the advice
// under the box; a failure (status 10 and above) is critical.
DesktopNotice EndingNotice(const ProgressState& progress) {
  DesktopNotice notice;
  notice.summary = std::string(kApplicationTitle) + ": " + progress.EndingName;
  notice.body = progress.EndingText;
  // What to do next, as under the box.
  const std::string guidance = GuidanceOf(progress.ExitStatus);
  if (!guidance.empty()) notice.body += "\n" + guidance;
  notice.critical = progress.ExitStatus >= 10;
  return notice;
}

}  // namespace

void ShowProgress() {
  if (frmMain) {
    frmMain->labStatus->setText(QString::fromStdString(StatusLineText(Progress)));
    NoteProgressValueChanged(frmMain->ProgressBar1);
  }
  // Where boxes go to stderr, so does the progress.
  const bool onStderr = App.Headless || DisplayLost();
  if (onStderr) PrintProgress(Progress, isatty(STDERR_FILENO) == 1);
  // A person who looks elsewhere learns how the run ended; one who watches
  // the window sees its box.
  if (Progress.CurrentStage == Stage::Ended && !onStderr && frmMain && !frmMain->isActiveWindow())
    NotifyDesktop(EndingNotice(Progress));
}
