// The boxes a person sees on screen: the window's part of the program.
#include <QApplication>
#include <QMessageBox>

#include "app/application.h"
#include "app/signals.h"
#include "app/window_accessibility.h"
#include "update/console_text.h"

namespace {
QMessageBox* openBox = nullptr;  // the box ShowBoxOnScreen waits on
}  // namespace

void ShowBoxOnScreen(const ShownMessage& message) {
  const char* caption = message.HasCaption ? message.Caption.c_str() : nullptr;
  const std::string& informative = message.Informative;
  const unsigned flags = message.Flags;
  // Without its display a box could never be confirmed.
  if (App.Headless || DisplayLost()) {
    PrintMessageBox(message);
    return;
  }
  QMessageBox box(QApplication::activeWindow());
  // A box without caption gets a blank title: left empty, the platform
  // would put the application's name there.
  box.setWindowTitle(caption ? QString::fromUtf8(caption) : QStringLiteral(" "));
  box.setText(QString::fromStdString(message.Text));
  if (!informative.empty()) box.setInformativeText(QString::fromStdString(informative));
  MakeBoxReadable(box, caption != nullptr);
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

void UseScreenBoxes() {
  BoxOnScreen = ShowBoxOnScreen;
  CloseBoxOnScreen = [] {
    if (openBox) openBox->done(QMessageBox::Ok);
  };
}
