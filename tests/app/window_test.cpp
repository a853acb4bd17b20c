#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "tests/support/window_fixture.h"

namespace {

struct ControlRow {
  const char* name;
  QRect geometry;
  const char* family;
  int pixels;
  bool bold;
  const char* text;  // after the window is shown
};

const ControlRow kControls[] = {
    {"labTitle1", {8, 8, 280, 18}, "Microsoft Sans Serif", 12, true, "Proceed to update firmware."},
    {"labTitle2", {8, 34, 433, 23}, "Microsoft Sans Serif", 12, true,
     "The drive will eject tray and proceed to update firmware after"},
    {"labBefore", {135, 128, 58, 17}, "MS Sans Serif", 13, true, ""},
    {"labUpdate", {296, 128, 74, 17}, "MS Sans Serif", 13, true, "RA7D"},
    {"labVer", {8, 112, 65, 15}, "Verdana", 13, true, "Version"},
    {"labCur", {135, 112, 65, 15}, "MS Sans Serif", 13, true, "Current"},
    {"labAfter", {296, 112, 129, 15}, "MS Sans Serif", 13, true, "After updated"},
    {"Label1", {8, 56, 433, 23}, "Microsoft Sans Serif", 12, true, "clicking [UPDATE] button."},
    {"Panel1", {104, 160, 257, 40}, "Verdana", 13, false, "No Compatible Drive"},
    {"bbFlash", {8, 8, 100, 30}, "MS Sans Serif", 13, true, "UPDATE"},
    {"bbExit", {328, 8, 100, 30}, "MS Sans Serif", 13, true, "CANCEL"},
};

QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  return QStringLiteral("<no text>");
}

}  // namespace

TEST_F(WindowTest, ControlsHaveTheirPlacesFontsAndTexts) {
  TfrmMain& form = OpenShown();
  EXPECT_EQ(form.objectName(), "frmMain");
  EXPECT_EQ(form.windowTitle(), "Firmware Update Tool ver 5.4_C3 for Norvik");
  EXPECT_EQ(form.size(), QSize(448, 232));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.font().family(), "Verdana");
  EXPECT_EQ(form.font().pixelSize(), 11);
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), row.geometry);
    EXPECT_EQ(widget->font().family(), QString::fromLatin1(row.family));
    EXPECT_EQ(widget->font().pixelSize(), row.pixels);
    EXPECT_EQ(widget->font().bold(), row.bold);
    EXPECT_EQ(TextOf(widget), QString::fromLatin1(row.text));
  }
  EXPECT_EQ(form.cbDrv->geometry(), QRect(8, 88, 433, 21));
  EXPECT_FALSE(form.cbDrv->isEditable());
  EXPECT_EQ(form.pCtrl->geometry(), QRect(8, 150, 433, 50));
  EXPECT_EQ(form.ProgressBar1->geometry(), QRect(8, 208, 433, 18));
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 100);
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_EQ(form.labBefore->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(form.labUpdate->palette().color(QPalette::WindowText), QColor(Qt::blue));
}

TEST_F(WindowTest, ControlPanelCoversTheStatusPanelAndLiesAboveIt) {
  TfrmMain& form = Open();
  EXPECT_TRUE(form.pCtrl->geometry().contains(form.Panel1->geometry()));
  const QObjectList& children = form.children();
  EXPECT_LT(children.indexOf(form.Panel1), children.indexOf(form.pCtrl));
  EXPECT_LT(children.indexOf(form.cbDrv), children.indexOf(form.pCtrl));
  EXPECT_EQ(form.bbFlash->parentWidget(), form.pCtrl);
  EXPECT_EQ(form.bbExit->parentWidget(), form.pCtrl);
}

TEST_F(WindowTest, TabOrderRunsFromTheListToTheButtons) {
  TfrmMain& form = Open();
  QStringList order;
  for (QWidget* w = form.cbDrv; order.size() < 10; w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus) order << w->objectName();
    if (w->nextInFocusChain() == form.cbDrv) break;
  }
  EXPECT_EQ(order, QStringList({"cbDrv", "bbFlash", "bbExit"}));
}

TEST_F(WindowTest, TitleBarHasMinimiseButNoMaximise) {
  TfrmMain& form = Open();
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(form.HasSystemMenu());
}

TEST_F(WindowTest, SystemMenuCanBeRemovedAndRestoredWhileShown) {
  TfrmMain& form = OpenShown();
  form.SetSystemMenu(false);
  EXPECT_FALSE(form.HasSystemMenu());
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(form.isVisible());
  form.SetSystemMenu(true);
  EXPECT_TRUE(form.HasSystemMenu());
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(form.isVisible());
}

TEST_F(WindowTest, BothTimersRunFromCreation) {
  TfrmMain& form = Open();
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), App.TickMs);
  EXPECT_EQ(form.Timer1Ticks, 0);
  EXPECT_TRUE(WaitFor([&] { return form.Timer1Ticks >= 2; }));
}

TEST_F(WindowTest, WithoutAutoModeTimer2StopsAtItsThirdTickAndStartsNothing) {
  TfrmMain& form = Open();
  ASSERT_TRUE(WaitFor([&] { return !form.Timer2->isActive(); }));
  EXPECT_EQ(form.Timer2Ticks, 0);
  form.WaitTicks(2);  // a few more ticks: nothing starts later either
  EXPECT_EQ(UpdateSequence.Starts, 0);
}

TEST_F(WindowTest, InAutoModeTimer2StartsTheUpdateOnceAtItsThirdTick) {
  App.AutoMode = true;
  TfrmMain& form = Open();
  EXPECT_FALSE(form.bbFlash->isEnabled());
  EXPECT_FALSE(form.bbExit->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return UpdateSequence.Starts == 1; }));
  EXPECT_FALSE(form.Timer2->isActive());
  form.WaitTicks(3);
  EXPECT_EQ(UpdateSequence.Starts, 1);
}

TEST_F(WindowTest, CancelBeforeTheThirdTickEndsWithoutUpdateOrMessage) {
  App.AutoMode = true;
  TfrmMain& form = Open();
  messages.clear();
  form.bbExitClick(form.bbExit);
  EXPECT_FALSE(form.Timer2->isActive());
  EXPECT_EQ(form.Timer2Ticks, 0);
  EXPECT_TRUE(App.TerminateRequested);
  form.WaitTicks(4);
  EXPECT_EQ(UpdateSequence.Starts, 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(WindowTest, CloseIsRefusedWhileBusyAndAllowedOtherwise) {
  TfrmMain& form = OpenShown();
  App.BusyFlag = 1;
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(App.TerminateRequested);
  App.BusyFlag = 0;
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(App.TerminateRequested);
}

TEST_F(WindowTest, WaitTicksReturnsAfterTheTicksAndStopsTimer1) {
  TfrmMain& form = Open();
  form.WaitTicks(3);
  EXPECT_GE(form.Timer1Ticks, 3);
  EXPECT_FALSE(form.Timer1->isActive());
  form.WaitTicks(1);  // a stopped timer is started again
  EXPECT_EQ(form.Timer1Ticks, 1);
}

TEST_F(WindowTest, WaitNestedInAnotherWaitLetsTheOuterOneEnd) {
  TfrmMain& form = Open();
  bool innerReturned = false, rescued = false;
  // A tick handler that waits itself, as a nested handler of the update may.
  QTimer::singleShot(App.TickMs + App.TickMs / 2, [&] {
    form.WaitTicks(1);
    innerReturned = true;
  });
  // Should the outer wait be stranded, start Timer1 again so the test ends.
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [&] {
    if (form.Timer1->isActive()) return;
    rescued = true;
    form.Timer1->start();
  });
  rescue.start(5000);
  form.WaitTicks(3);
  EXPECT_TRUE(innerReturned);
  EXPECT_FALSE(rescued);
  EXPECT_FALSE(form.Timer1->isActive());
}

TEST_F(WindowTest, RangeOfZeroKeepsTheBarEmptyThroughSteps) {
  TfrmMain& form = Open();
  form.SetProgressRange(0, 0);
  for (int step = 0; step < 3; ++step) {
    form.StepProgressBar();
    EXPECT_EQ(form.ProgressBar1->value(), 0);
  }
  // Qt draws a range of 0 to 0 as a busy animation, never as an empty bar.
  EXPECT_LT(form.ProgressBar1->minimum(), form.ProgressBar1->maximum());
}

TEST_F(WindowTest, ProgressStepWrapsFromMaximumToMinimum) {
  TfrmMain& form = Open();
  form.ProgressBar1->setRange(3, 5);
  form.ProgressBar1->setValue(4);
  const int expected[] = {5, 3, 4, 5, 3};
  for (int value : expected) {
    form.StepProgressBar();
    EXPECT_EQ(form.ProgressBar1->value(), value);
  }
}
