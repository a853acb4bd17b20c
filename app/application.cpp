/*
 * Runs the program's main event loop and the requests that end it, puts every subsystem back to
 * its start state, and finds the unattended switch among the arguments. RunMessageLoop publishes
 * its loop through mainLoop; TerminateApplication and ExitMessageLoop end that loop with
 * App.ExitStatus. App.TerminateRequested lets a request made before the loop starts keep it from
 * running at all.
 */
#include "app/application.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QMetaObject>

#include "app/desktop_session.h"
#include "app/headless.h"
#include "update/history.h"
#include "app/signals.h"
#include "drive/channel.h"
#include "drive/discovery.h"
#include "update/evaluation.h"
#include "update/progress.h"
#include "update/run_clock.h"
#include "update/update_sequence.h"

namespace {
QEventLoop* mainLoop = nullptr;  // the loop RunMessageLoop runs
}  // namespace

void ResetProgramState() {
  ResetApplication();
  ResetDriveAccess();
  ResetChannel();
  ResetEvaluation();
  ResetUpdateSequence();
  ResetDesktopSession();
  ResetHistory();
  ResetProgress();
  ResetRunClock();
  ResetHeadlessProgress();
  ResetEndRequests();
}

// "/AU" passes, because the lowering follows the system locale's rules and the bytes are read in
// the local 8-bit encoding.
bool IsAutoSwitch(const std::string& argument) {
  return QLocale::system().toLower(QString::fromLocal8Bit(argument.data(), static_cast<qsizetype>(argument.size()))) ==
         QLatin1String("/au");
}

bool ScanAutoMode(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i)
    if (IsAutoSwitch(arguments[i])) return true;
  return false;
}

void TerminateApplication() {
  App.TerminateRequested = true;
  // Queued, so the exit comes once the current handler returns; mainLoop is read only when the
  // call is delivered.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { if (mainLoop) mainLoop->exit(App.ExitStatus); },
      Qt::QueuedConnection);
}

int RunMessageLoop() {
  QEventLoop loop;
  mainLoop = &loop;
  // A termination asked for earlier sets the flag; without this check the loop would run with
  // nothing left to end it.
  if (!App.TerminateRequested) loop.exec();
  mainLoop = nullptr;
  return App.ExitStatus;
}

QEventLoop* RunningLoop() { return mainLoop; }

void ExitMessageLoop() {
  if (mainLoop) mainLoop->exit(App.ExitStatus);
}

void (*BoxOnScreen)(const ShownMessage& message) = nullptr;
void (*CloseBoxOnScreen)() = nullptr;

void CloseOpenBox() {
  if (CloseBoxOnScreen) CloseBoxOnScreen();
}
