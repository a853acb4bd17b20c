#include "app/application.h"

#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>

#include "app/desktop_session.h"
#include "app/headless.h"
#include "app/history.h"
#include "app/signals.h"
#include "drive/channel.h"
#include "drive/discovery.h"
#include "update/evaluation.h"
#include "update/progress.h"
#include "update/update_sequence.h"

ApplicationState App;

namespace {
QMessageBox* openBox = nullptr;  // the box ShowMessageBox waits on
}  // namespace

void ResetApplication() { App = ApplicationState{}; }

void ResetProgramState() {
  ResetApplication();
  ResetDriveAccess();
  ResetChannel();
  ResetEvaluation();
  ResetUpdateSequence();
  ResetDesktopSession();
  ResetHistory();
  ResetProgress();
  ResetHeadlessProgress();
  Signals = SignalState{};
}

bool IsAutoSwitch(const std::string& argument) {
  return QLocale::system().toLower(QString::fromLocal8Bit(argument.data(), static_cast<qsizetype>(argument.size()))) ==
         QLatin1String("/au");
}

bool ScanAutoMode(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i)
    if (IsAutoSwitch(arguments[i])) return true;
  return false;
}

void ShowMessageBox(const char* text, const char* caption, unsigned flags, const std::string& informative) {
  ShownMessage message{text, caption != nullptr, caption ? caption : "", flags, informative};
  if (App.MessageBoxHook) {
    App.MessageBoxHook(message);
    return;
  }
  // Without its display a box could never be confirmed.
  if (App.Headless || DisplayLost()) {
    PrintMessageBox(message);
    return;
  }
  QMessageBox box(QApplication::activeWindow());
  // A box without caption gets a blank title: left empty, the platform
  // would put the application's name there.
  box.setWindowTitle(caption ? QString::fromUtf8(caption) : QStringLiteral(" "));
  box.setText(QString::fromUtf8(text));
  if (!informative.empty()) box.setInformativeText(QString::fromStdString(informative));
  box.setStandardButtons(QMessageBox::Ok);
  if (flags & MB_ICONINFORMATION)
    box.setIcon(QMessageBox::Information);
  else if (flags & MB_ICONSTOP)
    box.setIcon(QMessageBox::Critical);
  // A display that goes away while the box waits closes it (see
  // NoteDisplayLost); the box then goes to stderr like a headless one.
  openBox = &box;
  box.exec();
  openBox = nullptr;
  if (DisplayLost()) PrintMessageBox(message);
}

void CloseOpenBox() {
  if (openBox) openBox->done(QMessageBox::Ok);
}

void TerminateApplication() {
  App.TerminateRequested = true;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { if (App.MainLoop) App.MainLoop->exit(App.ExitStatus); },
      Qt::QueuedConnection);
}

int RunMessageLoop() {
  QEventLoop loop;
  App.MainLoop = &loop;
  // The last window closing (a close the window allowed) also ends the loop.
  QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &loop, [&loop] { loop.exit(App.ExitStatus); });
  if (!App.TerminateRequested) loop.exec();
  App.MainLoop = nullptr;
  return App.ExitStatus;
}
