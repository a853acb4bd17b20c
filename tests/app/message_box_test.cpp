// Message boxes as the person sees them: the real toolkit box, not the test
// hook, with its title, icon, buttons and text, and a second copy started
// while one is open.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include "update/endings.h"
#include "app/single_instance.h"
#include "tests/support/window_fixture.h"

namespace {

struct SeenBox {
  QString title, text, informative;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool seen = false;
};

// Waits for the modal box, notes what it shows, runs `whileOpen`, then
// presses its OK button as the person would.
void AnswerNextBox(SeenBox& seen, std::function<void()> whileOpen = {}) {
  QTimer::singleShot(0, [&seen, whileOpen] {
    QMessageBox* box = nullptr;
    WaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; });
    if (box == nullptr) return;
    seen = {box->windowTitle(), box->text(), box->informativeText(), box->icon(), box->standardButtons(), true};
    if (whileOpen) whileOpen();
    box->button(QMessageBox::Ok)->click();
  });
}

}  // namespace

class MessageBoxTest : public WindowTest {
 protected:
  // The window (its evaluation finds no drive and says so through the test
  // hook), then the real box from here on.
  TfrmMain& OpenWithRealBoxes() {
    TfrmMain& form = OpenShown();
    App.MessageBoxHook = nullptr;
    return form;
  }
  void TearDown() override {
    StopSingleInstanceServer();
    WindowTest::TearDown();
  }
};

TEST_F(MessageBoxTest, EachKindOfBoxShowsItsCaptionIconGuidanceAndOnlyAnOkButton) {
  struct Kind {
    Ending ending;
    const char* title;  // as the box's title bar shows it
    QMessageBox::Icon icon;
    const char* informative;  // the start of the text under the box's own
  } kinds[] = {
      {Ending::AlreadyCurrent, "VuDizud", QMessageBox::Information, ""},
      {Ending::WriteFailed, "", QMessageBox::NoIcon, "The drive's flash may be half-written."},
  };
  OpenWithRealBoxes();
  for (const Kind& kind : kinds) {
    const EndingRow& row = EndingOf(kind.ending);
    SCOPED_TRACE(row.name);
    SeenBox seen;
    AnswerNextBox(seen);
    ShowEndingBox(kind.ending);
    ASSERT_TRUE(seen.seen);
    const std::string informative = seen.informative.toStdString();
    EXPECT_EQ(informative.rfind(kind.informative, 0), 0u) << informative;
    EXPECT_EQ(informative.empty(), *kind.informative == 0);
    EXPECT_EQ(seen.title.trimmed(), QString::fromLatin1(kind.title));
    EXPECT_FALSE(seen.title.isEmpty());  // an empty title would show the application's name
    EXPECT_EQ(seen.text, QString::fromLatin1(row.text));
    EXPECT_EQ(seen.icon, kind.icon);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }
}

TEST_F(MessageBoxTest, SecondCopyStartedWhileABoxIsOpenBringsTheFirstForwardAndEnds) {
  ASSERT_FALSE(SingleInstanceEnding(false));
  TfrmMain& form = OpenWithRealBoxes();
  form.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return form.isMinimized(); }));

  int copyExit = -1;
  bool restoredWhileOpen = false, boxStillOpen = false;
  SeenBox seen;
  AnswerNextBox(seen, [&] {
    QProcess copy;
    copy.setProgram(QStringLiteral(VARNOK_PROGRAM));
    copy.start();
    if (copy.waitForStarted(5000) && WaitFor([&] { return copy.state() == QProcess::NotRunning; }, 20000))
      copyExit = copy.exitCode();
    restoredWhileOpen = WaitFor([&] { return !form.isMinimized(); });
    boxStillOpen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
  });
  ShowMessageBox("FW does not match with device !!", "VuDizud", MB_ICONINFORMATION);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(copyExit, 0);
  EXPECT_TRUE(restoredWhileOpen);
  EXPECT_TRUE(boxStillOpen);
}
