#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QPaintEvent>
#include <QResource>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <sstream>
#include <tuple>
#include <cmath>
#include <string>

#include "update/endings.h"
#include "app/progress_view.h"
#include "tests/support/emulated_window_fixture.h"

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
  // The original 448 x 232, and under the bar the status line.
  EXPECT_EQ(form.size(), QSize(448, 232 + kStatusLineHeight));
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
  EXPECT_EQ(form.labStatus->geometry(), QRect(8, 230, 433, kStatusLineHeight - 4));
  EXPECT_EQ(form.labStatus->text(), "");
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

// A compositor may ask to maximise the window whatever its flags say (a key,
// a gesture); the window keeps its one size all the same.
TEST_F(WindowTest, AskedToMaximiseTheWindowKeepsItsSize) {
  TfrmMain& form = OpenShown();
  const QSize size = form.size();
  form.setWindowState(form.windowState() | Qt::WindowMaximized);
  EXPECT_TRUE(WaitFor([&] { return !form.isMaximized(); }));
  EXPECT_EQ(form.size(), size);
  EXPECT_TRUE(form.isVisible());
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
  EXPECT_EQ(RunClock.TicksOfWait, 0);
  EXPECT_TRUE(WaitFor([&] { return RunClock.TicksOfWait >= 2; }));
}

TEST_F(WindowTest, WithoutAutoModeTimer2StopsAtItsThirdTickAndStartsNothing) {
  TfrmMain& form = Open();
  ASSERT_TRUE(WaitFor([&] { return !form.Timer2->isActive(); }));
  EXPECT_EQ(RunClock.CountdownTicks, 0);
  WaitTicks(2);  // a few more ticks: nothing starts later either
  EXPECT_EQ(UpdateSequence.Starts, 0);
}

TEST_F(WindowTest, InAutoModeTimer2StartsTheUpdateOnceAtItsThirdTick) {
  App.AutoMode = true;
  TfrmMain& form = Open();
  EXPECT_FALSE(form.bbFlash->isEnabled());
  EXPECT_FALSE(form.bbExit->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return UpdateSequence.Starts == 1; }));
  EXPECT_FALSE(form.Timer2->isActive());
  WaitTicks(3);
  EXPECT_EQ(UpdateSequence.Starts, 1);
}

TEST_F(WindowTest, CancelBeforeTheThirdTickEndsWithoutUpdateOrMessage) {
  App.AutoMode = true;
  TfrmMain& form = Open();
  messages.clear();
  form.bbExitClick();
  EXPECT_FALSE(form.Timer2->isActive());
  EXPECT_EQ(RunClock.CountdownTicks, 0);
  EXPECT_TRUE(App.TerminateRequested);
  WaitTicks(4);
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
  WaitTicks(3);
  EXPECT_GE(RunClock.TicksOfWait, 3);
  EXPECT_FALSE(form.Timer1->isActive());
  WaitTicks(1);  // a stopped timer is started again
  EXPECT_EQ(RunClock.TicksOfWait, 1);
}

TEST_F(WindowTest, WaitNestedInAnotherWaitLetsTheOuterOneEnd) {
  TfrmMain& form = Open();
  bool innerReturned = false, rescued = false;
  // A tick handler that waits itself, as a nested handler of the update may.
  QTimer::singleShot(App.TickMs + App.TickMs / 2, [&] {
    WaitTicks(1);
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
  WaitTicks(3);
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

namespace {

// The regions the bar is asked to paint.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted |= static_cast<QPaintEvent*>(event)->region();
    return false;
  }
  QRegion painted;
};

}  // namespace

// A step of the bar, once a second while a request waits, redraws only the
// columns it changes; the window on the screen then holds what a drawing of
// the whole window holds, so nothing stale is left behind. Through steps,
// the jump to full and the wrap back to empty.
TEST_F(WindowTest, ABarStepRedrawsOnlyWhatChangedAndLeavesNothingStale) {
  TfrmMain& form = OpenShown();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.SetProgressRange(0, 60);
  form.SetProgressPosition(20);
  QCoreApplication::processEvents();
  PaintRecorder bar(form.ProgressBar1);
  const auto onScreen = [&] { return form.screen()->grabWindow(form.winId()).toImage(); };
  struct Move {
    const char* name;
    int to;        // -1: one step
    bool narrow;   // only a part of the bar is drawn
  } const moves[] = {
      {"a step", -1, true}, {"another step", -1, true}, {"a third step", -1, true},
      {"to full", 60, false}, {"the wrap to empty", -1, false}, {"the first step from empty", -1, true},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(move.name);
    const int before = form.ProgressBar1->value();
    bar.painted = QRegion();
    if (move.to < 0)
      form.StepProgressBar();
    else
      form.SetProgressPosition(move.to);
    QCoreApplication::processEvents();
    EXPECT_NE(form.ProgressBar1->value(), before);
    EXPECT_FALSE(bar.painted.isEmpty());
    if (move.narrow) {
      EXPECT_LT(bar.painted.boundingRect().width(), form.ProgressBar1->width() / 4);
    }
    const QImage shown = onScreen();
    form.repaint();
    EXPECT_TRUE(shown == onScreen()) << "the screen differs from a whole drawing of the window";
  }
  // A window that stopped painting (its display lost) is not made to paint
  // by a step.
  form.setUpdatesEnabled(false);
  bar.painted = QRegion();
  form.StepProgressBar();
  QCoreApplication::processEvents();
  EXPECT_FALSE(form.ProgressBar1->updatesEnabled());
  EXPECT_TRUE(bar.painted.isEmpty());
}

// Keyboard, theme and what a screen reader hears.
namespace {

// WCAG's relative luminance and contrast ratio, worked out here on its own.
double RelativeLuminance(const QColor& colour) {
  double linear[3];
  const double channels[3] = {colour.redF(), colour.greenF(), colour.blueF()};
  for (int i = 0; i < 3; ++i)
    linear[i] = channels[i] <= 0.03928 ? channels[i] / 12.92 : std::pow((channels[i] + 0.055) / 1.055, 2.4);
  return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const char kOlderDrive[] = "adapter 0 targets 8\ntrace on\ndrive d 0 2 revision RA6K new-revision RA7D\n";

struct KeyCase {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* name;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeyboardTest : public EmulatedWindowTest {
 protected:
  TfrmMain& OpenOnOlderDrive() {
    ConfigureDrives(kOlderDrive);
    TfrmMain& form = OpenShown();
    EXPECT_TRUE(form.pCtrl->isVisible());
    messages.clear();
    return form;
  }
  // A flash write is the only request that sends a whole chunk to the drive.
  static bool FlashWritten() {
    for (const std::string& line : TraceLines()) {
      std::istringstream in(line);
      std::string address, cdb, direction;
      uint32_t length = 0;
      in >> address >> cdb >> direction >> length;
      if (direction == "OUT" && length >= 0x8000) return true;
    }
    return false;
  }
  static std::string Revision() {
    char revision[5] = {};
    EXPECT_EQ(Emu().Revision(0, 2, revision), 0);
    return revision;
  }
};

class ActivationKeyTest : public KeyboardTest, public ::testing::WithParamInterface<KeyCase> {};

}  // namespace

TEST_P(ActivationKeyTest, UpdateHasTheFocusWhenOfferedAndTheKeyStartsTheUpdate) {
  TfrmMain& form = OpenOnOlderDrive();
  ASSERT_EQ(form.focusWidget(), form.bbFlash);
  QTest::keyClick(form.focusWidget(), GetParam().key, GetParam().modifiers);
  ASSERT_TRUE(WaitFor([] { return UpdateSequence.Starts == 1 && App.TerminateRequested; }));
  EXPECT_TRUE(FlashWritten());
  EXPECT_EQ(Revision(), "RA7D");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().Text, EndingOf(Ending::Updated).text);
}

TEST_P(ActivationKeyTest, TheKeyOnCancelEndsTheRunWithoutTouchingTheDrive) {
  TfrmMain& form = OpenOnOlderDrive();
  form.bbExit->setFocus();
  ASSERT_EQ(form.focusWidget(), form.bbExit);
  QTest::keyClick(form.focusWidget(), GetParam().key, GetParam().modifiers);
  EXPECT_TRUE(App.TerminateRequested);
  WaitTicks(4);  // past Timer2's third tick: nothing starts by itself
  EXPECT_EQ(UpdateSequence.Starts, 0);
  EXPECT_FALSE(FlashWritten());
  EXPECT_EQ(Revision(), "RA6K");
  EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, ActivationKeyTest,
                         ::testing::Values(KeyCase{Qt::Key_Return, Qt::NoModifier, "Return"},
                                           KeyCase{Qt::Key_Enter, Qt::KeypadModifier, "KeypadEnter"},
                                           KeyCase{Qt::Key_Space, Qt::NoModifier, "Space"}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
class EscapeTest : public KeyboardTest, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};
}  // namespace

TEST_P(EscapeTest, EscapeIsCancelFromAnyControlButNeverWhileTheDriveIsWritten) {
  const auto& [focused, busy] = GetParam();
  App.AutoMode = true;  // Timer2 would start the update by itself: Escape must stop it
  TfrmMain& form = OpenOnOlderDrive();
  App.BusyFlag = busy ? 1 : 0;
  QTest::keyClick(form.findChild<QWidget*>(QString::fromLatin1(focused)), Qt::Key_Escape);
  EXPECT_EQ(App.TerminateRequested, !busy);
  if (!busy) {
    WaitTicks(4);
    EXPECT_EQ(UpdateSequence.Starts, 0);
    EXPECT_FALSE(FlashWritten());
  }
  EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Controls, EscapeTest,
                         ::testing::Combine(::testing::Values("cbDrv", "bbFlash", "bbExit"), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "Busy" : "Idle");
                         });

TEST_F(WindowTest, RevisionLabelsReadWellOnLightMidAndDarkPalettes) {
  const QPalette original = QApplication::palette();
  TfrmMain& form = OpenShown();
  for (const QColor& button : {QColor(239, 239, 239), QColor(128, 128, 128), QColor(53, 53, 53), QColor(0, 0, 0)}) {
    SCOPED_TRACE(button.name().toStdString());
    // The theme changes while the window is open, and the next window starts on it.
    QApplication::setPalette(QPalette(button));
    QCoreApplication::processEvents();
    TfrmMain next;
    for (TfrmMain* shown : {&form, &next}) {
      const QColor window = shown->palette().color(QPalette::Window);
      EXPECT_EQ(window, button);  // the window follows the theme: a light one would pass trivially
      for (QLabel* label : {shown->labBefore, shown->labUpdate})
        EXPECT_GE(ContrastRatio(label->palette().color(QPalette::WindowText), window), 4.5)
            << label->objectName().toStdString() << " " << label->palette().color(QPalette::WindowText).name().toStdString();
    }
  }
  QApplication::setPalette(original);
}

// Without a drive the revision label is empty, with one the list and the
// buttons are shown. Either way a screen reader has a name for every
// control, and reads each label as the text it shows.
TEST_F(EmulatedWindowTest, EveryControlHasAnAccessibleNameAndTheWindowItsIcon) {
  for (const char* drives : {"adapter 0 targets 8\n", kOlderDrive}) {
    SCOPED_TRACE(drives);
    ConfigureDrives(drives);
    TfrmMain& form = OpenShown();
    const QList<QWidget*> controls = form.findChildren<QWidget*>();
    ASSERT_GE(controls.size(), 14);
    for (QWidget* control : controls) {
      if (control->isWindow()) continue;  // the drop-down's own pop-up
      SCOPED_TRACE(control->objectName().toStdString());
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
      ASSERT_NE(accessible, nullptr);
      const QString name = accessible->text(QAccessible::Name);
      auto* label = qobject_cast<QLabel*>(control);
      if (label == nullptr) {
        EXPECT_FALSE(name.trimmed().isEmpty());
      } else if (!label->text().isEmpty()) {
        EXPECT_EQ(name, label->text());
      }
    }
    // The revisions say what they are, also while one is empty.
    for (QLabel* revision : {form.labBefore, form.labUpdate})
      EXPECT_FALSE(QAccessible::queryAccessibleInterface(revision)->text(QAccessible::Description).isEmpty());
  }
  TfrmMain& form = *window;
  // The icon comes from inside the program: a test program has none
  // installed. It is handed over once the window is drawn, and is sharp at a
  // title bar's size and at a task list's.
  ASSERT_TRUE(WaitFor([&] { return !form.windowIcon().isNull(); }));
  for (int size : {16, 32, 256}) {
    SCOPED_TRACE(size);
    const QImage icon = form.windowIcon().pixmap(size, size).toImage();
    ASSERT_EQ(icon.size(), QSize(size, size));
    int opaque = 0;
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x) opaque += qAlpha(icon.pixel(x, y)) > 0;
    EXPECT_GT(opaque, size * size / 10);
  }
  // Every size the window system is given holds the pixels drawn at build
  // time, byte for byte, also after the icon's first copies are gone.
  const QList<QSize> sizes = form.windowIcon().availableSizes();
  EXPECT_EQ(sizes.size(), 7);
  for (int round = 0; round < 2; ++round)
    for (const QSize& size : sizes) {
      SCOPED_TRACE(size.width());
      const QImage icon = form.windowIcon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      const QByteArray drawn = QResource(QStringLiteral(":/icon/varnok-%1.argb").arg(size.width())).uncompressedData();
      ASSERT_EQ(icon.size(), size);
      ASSERT_EQ(icon.sizeInBytes(), drawn.size());
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(icon.constBits()), icon.sizeInBytes()), drawn);
    }
}

// The longest texts the status line shows are read whole: each row within
// the line's width, every row within its height.
TEST_F(WindowTest, StatusLineHoldsItsLongestTextsWhole) {
  TfrmMain& form = OpenShown();
  ProgressState writing;
  writing.CurrentStage = Stage::Writing;
  writing.ChunksWritten = 52;
  writing.ChunksTotal = 52;
  writing.Warnings = {"sleep and shutdown are not blocked", "the update history is not written"};
  ProgressState waiting = writing;
  waiting.CurrentStage = Stage::WaitingForDrive;
  ProgressState verifying = writing;
  verifying.CurrentStage = Stage::Verifying;
  const QFontMetrics metrics(form.labStatus->font());
  for (const ProgressState& progress : {writing, waiting, verifying}) {
    const QString text = QString::fromStdString(StatusLineText(progress));
    const QStringList rows = text.split('\n');
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(rows.size(), 3);
    for (const QString& row : rows) EXPECT_LE(metrics.horizontalAdvance(row), form.labStatus->width()) << row.toStdString();
    EXPECT_LE(metrics.lineSpacing() * rows.size(), form.labStatus->height());
  }
  EXPECT_TRUE(StatusLineText(ProgressState{}).empty());
}

// Five drives, most of which the release cannot go to. The status line says
// why for the selected entry before anyone clicks, with the terminal list's
// reasons; the entries themselves stay as they are.
namespace {

const char kFiveDrives[] =
    "adapter 0 targets 8\ntrace on\n"
    "drive a 0 0 revision RA7D\n"
    "drive b 0 1 revision RA6K new-revision RA7D\n"
    "drive c 0 2 revision RE6K\n"
    "drive d 0 3 revision BA6K\n"
    "drive e 0 4 vendor OTHER product \"DVD WRITER\" revision 1.00\n";

class FiveDrivesTest : public KeyboardTest {
 protected:
  TfrmMain& OpenOnFiveDrives() {
    ConfigureDrives(kFiveDrives);
    TfrmMain& form = OpenShown();
    EXPECT_EQ(form.cbDrv->count(), 5);
    EXPECT_EQ(form.cbDrv->currentIndex(), 4);
    messages.clear();
    return form;
  }
  // The note is read whole: its rows wrap at blanks within the line's width
  // and all of them fit its height.
  static void ExpectReadWhole(const QLabel* line) {
    const QFontMetrics metrics(line->font());
    for (const QString& word : line->text().split(QLatin1Char(' ')))
      EXPECT_LE(metrics.horizontalAdvance(word), line->width()) << word.toStdString();
    const QRect needed = metrics.boundingRect(QRect(0, 0, line->width(), 10000), Qt::TextWordWrap, line->text());
    EXPECT_LE(needed.height(), line->height()) << line->text().toStdString();
  }
};

}  // namespace

TEST_F(FiveDrivesTest, StatusLineSaysWhyTheSelectedDriveCannotTakeTheReleaseBeforeAnyClick) {
  TfrmMain& form = OpenOnFiveDrives();
  QStringList entries;
  for (int i = 0; i < form.cbDrv->count(); ++i) entries << form.cbDrv->itemText(i);
  // Nothing picked yet: the last entry is shown, and UPDATE would take the
  // evaluation's choice.
  EXPECT_EQ(form.labStatus->text(),
            "This drive cannot take RA7D: not a drive this release is made for. "
            "Without a pick, UPDATE takes VEM RPX-650 DVD-RW at 0:2.");
  ExpectReadWhole(form.labStatus);
  struct Pick {
    int position;
    const char* status;
    const char* after;  // "After updated"
  } picks[] = {
      {3, "This drive cannot take RA7D: not a drive this release is made for.", "-"},
      {2, "This drive cannot take RA7D: its revision's second letter 'E' is not the release's 'A'.", "-"},
      {1, "", "RA7D"},
      {0, "This drive cannot take RA7D: already as new as RA7D or newer.", "-"},
  };
  for (const Pick& pick : picks) {
    SCOPED_TRACE(pick.position);
    QTest::keyClick(form.cbDrv, Qt::Key_Up);  // a keyboard pick, one entry up
    ASSERT_EQ(form.cbDrv->currentIndex(), pick.position);
    EXPECT_EQ(form.labStatus->text(), QString::fromLatin1(pick.status));
    EXPECT_EQ(form.labUpdate->text(), QString::fromLatin1(pick.after));
    ExpectReadWhole(form.labStatus);
  }
  QStringList after;
  for (int i = 0; i < form.cbDrv->count(); ++i) after << form.cbDrv->itemText(i);
  EXPECT_EQ(after, entries);
  EXPECT_EQ(UpdateSequence.Starts, 0);
  EXPECT_FALSE(FlashWritten());
  EXPECT_TRUE(messages.empty());
}

// A keyboard user picks a drive the release cannot go to and presses Space
// on UPDATE: the real box says why, Return closes it, and the next Return
// goes to the drive list, not to CANCEL: the run goes on for another pick.
TEST_F(FiveDrivesTest, AfterTheRefusalBoxTheDriveListHasTheFocus) {
  TfrmMain& form = OpenOnFiveDrives();
  App.MessageBoxHook = nullptr;  // the real box from here on
  for (int i = 0; i < 4; ++i) QTest::keyClick(form.cbDrv, Qt::Key_Up);
  ASSERT_EQ(form.cbDrv->currentIndex(), 0);
  form.bbFlash->setFocus();
  QString boxText;
  QTimer::singleShot(0, [&] {
    QMessageBox* box = nullptr;
    WaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; });
    if (box == nullptr) return;
    boxText = box->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  QTest::keyClick(form.bbFlash, Qt::Key_Space);
  EXPECT_TRUE(boxText.contains("already as new as RA7D or newer")) << boxText.toStdString();
  EXPECT_EQ(form.focusWidget(), form.cbDrv);
  EXPECT_TRUE(form.bbFlash->isEnabled());
  QTest::keyClick(form.focusWidget(), Qt::Key_Return);
  WaitTicks(4);
  EXPECT_FALSE(App.TerminateRequested);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(UpdateSequence.Starts, 0);
  EXPECT_FALSE(FlashWritten());
  // The next pick is made from the list itself.
  QTest::keyClick(form.focusWidget(), Qt::Key_Down);
  EXPECT_EQ(form.cbDrv->currentIndex(), 1);
  EXPECT_EQ(form.labStatus->text(), "");
}
