// The title bar the window draws itself on Wayland, forced on here: the
// tests run on the offscreen platform.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/title_strip.h"
#include "tests/support/emulated_window_fixture.h"

namespace {

class TitleStripTest : public EmulatedWindowTest {
 protected:
  TfrmMain& OpenWithOwnTitleBar() {
    window = std::make_unique<TfrmMain>(true);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
  }
  static TitleStrip& Strip(TfrmMain& form) {
    EXPECT_NE(form.Strip, nullptr);
    return *form.Strip;
  }
};

// The first and last columns in `area` holding a pixel other than
// `background`; {-1, -1} when there is none.
std::pair<int, int> InkColumns(const QImage& image, const QRect& area, QRgb background) {
  int first = -1, last = -1;
  for (int x = area.left(); x <= area.right(); ++x)
    for (int y = area.top(); y <= area.bottom(); ++y)
      if (image.pixel(x, y) != background) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

}  // namespace

// The whole caption is drawn between the icon and the buttons: it fits the
// space they leave at the strip's font, and the strip shows as many columns
// of it as the same text drawn with no limit. A caption longer than the
// tool's is set in a smaller font rather than cut.
TEST_F(TitleStripTest, TheWholeCaptionIsShownBesideTheButtons) {
  TfrmMain& form = OpenWithOwnTitleBar();
  TitleStrip& strip = Strip(form);
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(strip.geometry(), QRect(0, 0, form.width(), TitleStrip::kHeight));
  const QString longer = QString::fromLatin1(kWindowTitle) + " (RPX-650 series)";
  for (const QString& title : {QString::fromLatin1(kWindowTitle), longer}) {
    SCOPED_TRACE(title.toStdString());
    form.ShowTitle(title.toLatin1().constData());
    QCoreApplication::processEvents();
    const QRect area = strip.CaptionArea();
    EXPECT_GT(area.left(), 16);  // right of the icon
    EXPECT_LT(area.right(), strip.Minimise->x());
    EXPECT_LT(strip.Minimise->geometry().right(), strip.Close->x());
    EXPECT_TRUE(strip.font().bold());
    EXPECT_GE(strip.font().pixelSize(), 8);
    EXPECT_LE(QFontMetrics(strip.font()).horizontalAdvance(title), area.width());

    const QRgb background = strip.palette().color(QPalette::Window).rgb();
    const QImage shown = strip.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage unlimited(1000, strip.height(), QImage::Format_RGB32);
    unlimited.fill(background);
    QPainter painter(&unlimited);
    painter.setFont(strip.font());
    painter.setPen(strip.palette().color(QPalette::WindowText));
    painter.drawText(unlimited.rect(), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.end();
    const auto [first, last] = InkColumns(shown, area, background);
    const auto [firstFree, lastFree] = InkColumns(unlimited, unlimited.rect(), background);
    ASSERT_GE(first, 0);
    EXPECT_EQ(last - first, lastFree - firstFree) << "columns of the caption shown";
  }
  EXPECT_LT(strip.font().pixelSize(), 12);  // the longer caption took a smaller font
}

// Minimise and close, no maximise: the strip holds exactly those two
// buttons, named for a screen reader, out of the tab order.
TEST_F(TitleStripTest, TheStripOffersMinimiseAndCloseButNoMaximise) {
  TfrmMain& form = OpenWithOwnTitleBar();
  TitleStrip& strip = Strip(form);
  QStringList names;
  for (QAbstractButton* button : strip.findChildren<QAbstractButton*>()) {
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    names << button->accessibleName();
  }
  EXPECT_EQ(names, QStringList({"Minimize", "Close"}));
  QTest::mouseClick(strip.Minimise, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return form.isMinimized(); }));
  form.showNormal();
  QCoreApplication::processEvents();
  // A title bar's double click maximises elsewhere; this window has one size.
  const QSize size = form.size();
  QTest::mouseDClick(&strip, Qt::LeftButton, Qt::NoModifier, strip.CaptionArea().center());
  QCoreApplication::processEvents();
  EXPECT_FALSE(form.isMaximized());
  EXPECT_FALSE(form.isMinimized());
  EXPECT_EQ(form.size(), size);
}

// The close button asks the window, as the window system's close box does:
// refused while the drive is written, the end of the run otherwise.
TEST_F(TitleStripTest, CloseIsRefusedWhileBusyAndEndsTheRunOtherwise) {
  ConfigureDrives("adapter 0 targets 8\ndrive d 0 2 revision RA6K new-revision RA7D\n");
  TfrmMain& form = OpenWithOwnTitleBar();
  App.BusyFlag = 1;
  QTest::mouseClick(Strip(form).Close, Qt::LeftButton);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(App.TerminateRequested);
  App.BusyFlag = 0;
  QTest::mouseClick(Strip(form).Close, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(App.TerminateRequested);
}

// The client area is the window's without the strip, moved down by it:
// every control at its place within it, and the window taller by the strip.
TEST_F(TitleStripTest, TheControlsKeepTheirPlacesBelowTheStrip) {
  TfrmMain& form = OpenWithOwnTitleBar();
  TfrmMain plain(false);
  EXPECT_EQ(plain.Strip, nullptr);
  EXPECT_FALSE(plain.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(form.size(), plain.size() + QSize(0, TitleStrip::kHeight));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  int compared = 0;
  for (QWidget* control : plain.findChildren<QWidget*>()) {
    if (control->window() != &plain || control->objectName().isEmpty()) continue;
    SCOPED_TRACE(control->objectName().toStdString());
    auto* same = form.findChild<QWidget*>(control->objectName());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->mapTo(&form, QPoint(0, 0)), control->mapTo(&plain, QPoint(0, 0)) + QPoint(0, TitleStrip::kHeight));
    EXPECT_EQ(same->size(), control->size());
    ++compared;
  }
  EXPECT_GE(compared, 15);
}

// UPDATE's lock takes the strip's buttons away with the system menu; a run
// that ends with the system menu given back (here a flash write the drive
// refuses) gives them back. The ending's box is shown while still locked.
TEST_F(TitleStripTest, TheButtonsGoWithTheLockAndComeBackWhenTheRunAborts) {
  ConfigureDrives(
      "adapter 0 targets 8\n"
      "drive d 0 2 revision RA6K new-revision RA7D\n"
      "fault d fail write-flash nth 3 status err\n");
  TfrmMain& form = OpenWithOwnTitleBar();
  TitleStrip& strip = Strip(form);
  ASSERT_TRUE(form.pCtrl->isVisible());
  bool lockedAtTheBox = false;
  App.MessageBoxHook = [&](const ShownMessage& message) {
    messages.push_back(message);
    lockedAtTheBox = !strip.Minimise->isVisible() && !strip.Close->isVisible() && !form.HasSystemMenu();
  };
  QTest::mouseClick(form.bbFlash, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([] { return App.TerminateRequested; }, 30000));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, "Error 911!\nPlease contact your vendor!");
  EXPECT_TRUE(lockedAtTheBox);
  EXPECT_TRUE(form.HasSystemMenu());
  EXPECT_TRUE(strip.Minimise->isVisible());
  EXPECT_TRUE(strip.Close->isVisible());
}
