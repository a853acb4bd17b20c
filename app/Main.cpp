#include "app/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionProgressBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/application.h"
#include "update/endings.h"
#include "update/view.h"
#include "app/event_loop_wait.h"
#include "app/progress_view.h"
#include "app/title_strip.h"
#include "app/window_accessibility.h"
#include "app/single_instance.h"
#include "app/signals.h"
#include "drive/channel.h"
#include "drive/discovery.h"
#include "update/evaluation.h"
#include "update/update_sequence.h"

TfrmMain* frmMain = nullptr;

// The resource sits in a static library: the program keeps it only when
// something refers to it.
static void InitIconResource() { Q_INIT_RESOURCE(icon); }

namespace {

QFont MakeFont(const char* family, int pixels, bool bold) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

template <typename Control>
Control* MakeControl(QWidget* parent, const char* name, QRect geometry, const QFont& font) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(geometry);
  control->setFont(font);
  return control;
}

QLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, const QFont& font) {
  return MakeControl<QLabel>(parent, name, geometry, font);
}

// WCAG's relative luminance and contrast ratio.
// x to the power 2.4 for x in [0, 1], as x squared times the fifth root of
// x squared, by Newton's method: the window then needs nothing of the maths
// library, whose pages would cost memory at every start.
double Power2Point4(double x) {
  const double square = x * x;
  if (square <= 0) return 0;
  double root = 1;  // from above, so each step decreases it
  for (int i = 0; i < 200; ++i) {
    const double r4 = root * root * root * root;
    const double next = root - (root * r4 - square) / (5 * r4);
    if (next >= root) break;
    root = next;
  }
  return square * root;
}

double Luminance(const QColor& colour) {
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : Power2Point4((c + 0.055) / 1.055); };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The revision labels are blue where blue reads well (a light window), a
// light blue on a dark one, and black or white on a window neither suits.
QColor RevisionColour(const QColor& window) {
  for (const QColor& blue : {QColor(Qt::blue), QColor(0x8F, 0xB4, 0xFF)})
    if (Contrast(blue, window) >= kMinimumContrast) return blue;
  return Contrast(Qt::black, window) >= Contrast(Qt::white, window) ? QColor(Qt::black) : QColor(Qt::white);
}

void SetTextColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// The tool's icon, carried by the program itself at the sizes title bars
// and task lists use: drawn from the scalable icon when the program is
// built, and kept as compressed bare pixels, so that no image decoder is
// loaded to read it. Each size is unpacked when it is asked for and not
// kept: the window system takes a copy, and the largest alone holds 256 KiB.
class ToolIconEngine final : public QIconEngine {
 public:
  ToolIconEngine() {
    InitIconResource();
    const QDir folder(QStringLiteral(":/icon"));
    for (const QString& name : folder.entryList(QDir::Files)) {
      const QString path = folder.filePath(name);
      const auto side = static_cast<int>(std::lround(std::sqrt(QResource(path).uncompressedSize() / 4.0)));
      if (side > 0 && qint64(side) * side * 4 == QResource(path).uncompressedSize()) files_.push_back({side, path});
    }
    std::sort(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.side < b.side; });
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    if (files_.empty() || size.isEmpty()) return {};
    // The smallest that is large enough, else the largest; never scaled up.
    auto file = std::find_if(files_.begin(), files_.end(), [&](const File& f) {
      return f.side >= size.width() && f.side >= size.height();
    });
    if (file == files_.end()) --file;
    auto* pixels = new QByteArray(QResource(file->path).uncompressedData());
    if (pixels->size() != qsizetype(file->side) * file->side * 4) {
      delete pixels;
      return {};
    }
    // The image reads the unpacked bytes where they are and lets them go
    // with itself: no second copy of up to 256 KiB.
    QImage image(
        reinterpret_cast<const uchar*>(pixels->constData()), file->side, file->side,
        QImage::Format_ARGB32_Premultiplied, [](void* bytes) { delete static_cast<QByteArray*>(bytes); }, pixels);
    if (image.width() > size.width() || image.height() > size.height())
      image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap result = QPixmap::fromImage(std::move(image));
    if (mode != QIcon::Normal && !result.isNull()) {
      const QStyleOption option;
      result = QApplication::style()->generatedIconPixmap(mode, result, &option);
    }
    return result;
  }

  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return pixmap(size, mode, state).size();
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const File& file : files_) sizes.push_back({file.side, file.side});
    return sizes;
  }

  QIconEngine* clone() const override { return new ToolIconEngine(*this); }
  QString key() const override { return QStringLiteral("ToolIconEngine"); }

 private:
  struct File {
    int side;  // square
    QString path;
  };

  std::vector<File> files_;
};

QIcon ToolIcon() { return QIcon(new ToolIconEngine); }

// The part of a horizontal bar that moving from `before` to `after` redraws:
// the columns between the two ends of the fill, with a style's chunk and the
// fill's rounded end on either side, over the bar's full height.
QRect FillChange(const QProgressBar& bar, int before, int after) {
  QStyleOptionProgressBar option;
  option.initFrom(&bar);
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.progress = bar.value();
  option.state |= QStyle::State_Horizontal;
  const QRect contents = bar.style()->subElementRect(QStyle::SE_ProgressBarContents, &option, &bar);
  const qint64 span = std::max<qint64>(1, qint64(bar.maximum()) - bar.minimum());
  const auto end = [&](int value) {
    const qint64 steps = std::clamp<qint64>(qint64(value) - bar.minimum(), 0, span);
    return contents.left() + int(steps * contents.width() / span);
  };
  const int margin = std::max(bar.style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, &bar), 0) + 4;
  QRect changed(QPoint(std::min(end(before), end(after)) - margin, 0),
                QPoint(std::max(end(before), end(after)) + margin, bar.height() - 1));
  const bool mirrored = (bar.layoutDirection() == Qt::RightToLeft) != bar.invertedAppearance();
  if (mirrored) changed.moveLeft(bar.width() - 1 - changed.right());
  return changed & bar.rect();
}

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// A later copy's request: restores a minimised main window and brings the
// modal box that is open, or else the main window, to the front.
void ComeForward() {
  if (frmMain == nullptr) return;
  if (frmMain->isMinimized()) frmMain->showNormal();
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr) front = frmMain;
  front->raise();
  front->activateWindow();
}

constexpr Qt::WindowFlags kCaptionFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
constexpr Qt::WindowFlags kSystemMenuFlags =
    Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

// A window with a title bar of its own asks for no frame: neither the
// compositor's nor the toolkit's. (Qt drops the frameless hint next to a
// customised title bar's.)
Qt::WindowFlags CaptionFlags(bool ownTitleBar) {
  return ownTitleBar ? Qt::Window | Qt::FramelessWindowHint : kCaptionFlags;
}

}  // namespace

TfrmMain::TfrmMain() : TfrmMain(OnWayland()) {}

TfrmMain::TfrmMain(bool ownTitleBar) : QWidget(nullptr, CaptionFlags(ownTitleBar) | kSystemMenuFlags) {
  frmMain = this;
  InstallWindowAccessibility();
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setFixedSize(448, 232 + kStatusLineHeight);
  setFont(MakeFont("Verdana", 11, false));
  setAutoFillBackground(true);

  const QFont titleFont = MakeFont("Microsoft Sans Serif", 12, true);
  const QFont boldFont = MakeFont("MS Sans Serif", 13, true);

  // Creation order is stacking order: later controls lie above earlier ones.
  labTitle1 = MakeLabel(this, "labTitle1", {8, 8, 280, 18}, titleFont);
  labTitle2 = MakeLabel(this, "labTitle2", {8, 34, 433, 23}, titleFont);
  labBefore = MakeLabel(this, "labBefore", {135, 128, 58, 17}, boldFont);
  labUpdate = MakeLabel(this, "labUpdate", {296, 128, 74, 17}, boldFont);
  labVer = MakeLabel(this, "labVer", {8, 112, 65, 15}, MakeFont("Verdana", 13, true));
  labVer->setText(QStringLiteral("Version"));
  labCur = MakeLabel(this, "labCur", {135, 112, 65, 15}, boldFont);
  labAfter = MakeLabel(this, "labAfter", {296, 112, 129, 15}, boldFont);
  Label1 = MakeLabel(this, "Label1", {8, 56, 433, 23}, titleFont);

  Panel1 = MakeLabel(this, "Panel1", {104, 160, 257, 40}, MakeFont("Verdana", 13, false));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAlignment(Qt::AlignCenter);

  cbDrv = new QComboBox(this);
  cbDrv->setObjectName(QStringLiteral("cbDrv"));
  cbDrv->setGeometry(8, 88, 433, 21);
  cbDrv->setEditable(false);
  connect(cbDrv, &QComboBox::activated, this, [this] { cbDrvChange(); });

  pCtrl = new QFrame(this);
  pCtrl->setObjectName(QStringLiteral("pCtrl"));
  pCtrl->setGeometry(8, 150, 433, 50);
  pCtrl->setFrameStyle(QFrame::Panel | QFrame::Raised);
  pCtrl->setAutoFillBackground(true);
  pCtrl->hide();
  bbFlash = MakeControl<QPushButton>(pCtrl, "bbFlash", {8, 8, 100, 30}, boldFont);
  bbExit = MakeControl<QPushButton>(pCtrl, "bbExit", {328, 8, 100, 30}, boldFont);
  // Return and Enter click the focused button, as Space does.
  bbFlash->setAutoDefault(true);
  bbExit->setAutoDefault(true);
  connect(bbFlash, &QPushButton::clicked, this, [this] { bbFlashClick(); });
  connect(bbExit, &QPushButton::clicked, this, [this] { bbExitClick(); });

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(8, 208, 433, 18);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  labStatus = MakeLabel(this, "labStatus", {8, 230, 433, kStatusLineHeight - 4}, font());
  labStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  labStatus->setWordWrap(true);  // a drive's note runs over more than one row
  labStatus->setFocusPolicy(Qt::NoFocus);

  // The title bar goes above the client area, which keeps its size and
  // every control its place within it.
  if (ownTitleBar) {
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!control->isWindow()) control->move(control->x(), control->y() + TitleStrip::kHeight);
    setFixedSize(width(), height() + TitleStrip::kHeight);
    Strip = new TitleStrip(this);
  }

  Panel1->setFocusPolicy(Qt::NoFocus);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);
  setTabOrder(cbDrv, bbFlash);
  setTabOrder(bbFlash, bbExit);
  ApplyColours();

  // What a screen reader says for each control. A label is named by the
  // text it shows (a name would hide it); the revisions and the status
  // panel say what they are in their description. The window, the list and
  // the bar say more through app/window_accessibility.h.
  labBefore->setAccessibleDescription(QStringLiteral("Firmware revision of the selected drive"));
  labUpdate->setAccessibleDescription(QStringLiteral("Firmware revision after the update"));
  Panel1->setAccessibleDescription(QStringLiteral("Status"));
  labStatus->setAccessibleDescription(QStringLiteral("Update status"));
  cbDrv->setAccessibleName(QStringLiteral("Drive"));
  pCtrl->setAccessibleName(QStringLiteral("Update or cancel"));
  bbFlash->setAccessibleName(QStringLiteral("Update"));
  bbExit->setAccessibleName(QStringLiteral("Cancel"));
  ProgressBar1->setAccessibleName(QStringLiteral("Update progress"));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  for (QTimer* timer : {Timer1, Timer2}) {
    timer->setInterval(App.TickMs);
    timer->setTimerType(Qt::PreciseTimer);
  }
  connect(Timer1, &QTimer::timeout, this, [] { WaitTimerTicked(); });
  connect(Timer2, &QTimer::timeout, this, [] { CountdownTicked(); });
  previousClock_ = RunClock.Source;
  UseTickSource(this);
  Timer1->start();
  Timer2->start();

  Channel.Hooks.StepProgress = [] {
    if (frmMain) frmMain->StepProgressBar();
  };
  Channel.Hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
  WaitForRequestsInEventLoop();
  Progress.Changed = ShowProgress;
  // The last window closing (a close the window allowed) ends the loop.
  connect(qApp, &QGuiApplication::lastWindowClosed, this, [] { ExitMessageLoop(); });
  OnComeForward = ComeForward;
  previousView_ = &View();
  SetView(this);
  UseScreenBoxes();

  StartupEvaluation();
}

TfrmMain::~TfrmMain() {
  if (frmMain == this) frmMain = nullptr;
  if (&View() == this) SetView(previousView_);
  if (RunClock.Source == this) UseTickSource(previousClock_);
  OnComeForward = nullptr;
  Channel.Hooks = ChannelHooks{};
  Progress.Changed = nullptr;
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // A Wayland client cannot place its window: the compositor does, and a
  // move there would only make the toolkit believe in a place it has not.
  if (QScreen* screen = QGuiApplication::primaryScreen(); screen && !OnWayland()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QTimer::singleShot(250, this, [this] { GiveIcon(); });
  FormShow();
  // UPDATE, when it is offered, takes the keyboard.
  if (pCtrl->isVisibleTo(this) && bbFlash->isEnabled()) bbFlash->setFocus(Qt::OtherFocusReason);
}

// The icon goes to the window system just after the window's first drawing,
// not before it: unpacking and sending its seven sizes (360 KiB of pixels)
// would hold the first sight of the window back by a few milliseconds. A
// window that is not drawn soon (started minimised, or on another desktop)
// gets it a quarter of a second after it is shown.
void TfrmMain::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!iconGiven_) QTimer::singleShot(0, this, [this] { GiveIcon(); });
}

void TfrmMain::GiveIcon() {
  if (iconGiven_) return;
  iconGiven_ = true;
  setWindowIcon(ToolIcon());
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
  // Escape is CANCEL, and like the close box does nothing while the drive is
  // written.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (!App.BusyFlag) bbExitClick();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TfrmMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The window has one size. A compositor may ask to maximise it all the
  // same (a key, a gesture); it stays as it is.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized))
    QTimer::singleShot(0, this, [this] { setWindowState(windowState() & ~Qt::WindowMaximized); });
  // Only once the labels exist: a change during construction comes before.
  if (event->type() == QEvent::PaletteChange && coloursApplied_ && !applyingColours_) ApplyColours();
}

void TfrmMain::ApplyColours() {
  // The window takes the button-face colour of whatever palette is in use.
  applyingColours_ = true;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QApplication::palette(this).color(QPalette::Button));
  setPalette(palette);
  const QColor revision = RevisionColour(palette.color(QPalette::Window));
  SetTextColour(labBefore, revision);
  SetTextColour(labUpdate, revision);
  applyingColours_ = false;
  coloursApplied_ = true;
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TfrmMain::FormShow() {
  labCur->setText(QStringLiteral("Current"));
  labAfter->setText(QStringLiteral("After updated"));
  bbFlash->setText(QStringLiteral("UPDATE"));
  bbExit->setText(QStringLiteral("CANCEL"));
  Panel1->setText(QStringLiteral("No Compatible Drive"));
  labTitle1->setText(QStringLiteral("Proceed to update firmware."));
  labTitle2->setText(QStringLiteral("The drive will eject tray and proceed to update firmware after"));
  Label1->setText(QStringLiteral("clicking [UPDATE] button."));
}

void TfrmMain::FormCloseQuery(bool& canClose) {
  if (App.BusyFlag) canClose = false;
}

void TfrmMain::FormClose() {
  TerminateApplication();
  ReleaseAspi();
}

void TfrmMain::bbExitClick() {
  StopCountdown();
  TerminateApplication();
  ReleaseAspi();
}

// RunUpdate keeps every exception inside: leaving the handler, one would end
// the process with the drive in an unknown state and no word to the person.
void TfrmMain::bbFlashClick() { RunUpdate(); }

void TfrmMain::cbDrvChange() { PickDrive(cbDrv->currentIndex()); }

QTimer* TfrmMain::TimerOf(ClockTimer timer) const { return timer == ClockTimer::Wait ? Timer1 : Timer2; }

void TfrmMain::StartTimer(ClockTimer timer) { TimerOf(timer)->start(); }

void TfrmMain::StopTimer(ClockTimer timer) { TimerOf(timer)->stop(); }

bool TfrmMain::TimerRunning(ClockTimer timer) const { return TimerOf(timer)->isActive(); }

// Sleeps until the next event rather than spinning; a tick is an event.
void TfrmMain::AwaitEvents() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void TfrmMain::ShowTitle(const char* title) { setWindowTitle(QString::fromLatin1(title)); }

void TfrmMain::ShowRelease(const std::string& text) { labUpdate->setText(QString::fromStdString(text)); }

void TfrmMain::ListDrive(int position, const std::string& entry) {
  const QString text = QString::fromLatin1(entry.data(), static_cast<qsizetype>(entry.size()));
  if (position < cbDrv->count())
    cbDrv->setItemText(position, text);
  else
    cbDrv->addItem(text);
}

void TfrmMain::SelectDrive(int position) { cbDrv->setCurrentIndex(position); }

void TfrmMain::FocusDriveList() { cbDrv->setFocus(); }

void TfrmMain::ShowRevision(const std::string& revision) {
  labBefore->setText(QString::fromLatin1(revision.data(), static_cast<qsizetype>(revision.size())));
}

void TfrmMain::ShowDriveNote(const std::string& text) { labStatus->setText(QString::fromStdString(text)); }

void TfrmMain::ShowNoDrive(bool controls) {
  cbDrv->hide();
  if (controls) {
    pCtrl->hide();
    Panel1->show();
  }
}

// The buttons' panel covers the status panel: hidden under it, so that a
// screen reader does not read it as shown.
void TfrmMain::ShowControls() {
  pCtrl->show();
  Panel1->hide();
}

void TfrmMain::Lock() {
  bbFlash->setEnabled(false);
  bbExit->setEnabled(false);
  cbDrv->setEnabled(false);
}

void TfrmMain::EnableUpdate(bool enabled) { bbFlash->setEnabled(enabled); }

void TfrmMain::StartUpdateSoon() {
  QMetaObject::invokeMethod(this, [this] { bbFlashClick(); }, Qt::QueuedConnection);
}

void TfrmMain::SetSystemMenu(bool present) {
  // New flags go to the window system; with the display gone that would talk
  // to a dead connection, and there is no close box left to give back.
  if (DisplayLost()) return;
  const Qt::WindowFlags flags = CaptionFlags(Strip != nullptr) | (present ? kSystemMenuFlags : Qt::WindowFlags());
  // Given to the native window as it stands. QWidget::setWindowFlags would
  // hide the window and show it again, and a window manager places a window
  // shown again anew: some a title bar's height lower.
  overrideWindowFlags(flags);
  if (QWindow* native = windowHandle()) native->setFlags(flags);
  if (Strip != nullptr) Strip->ShowButtons(present);
}

bool TfrmMain::HasSystemMenu() const { return windowFlags().testFlag(Qt::WindowSystemMenuHint); }

void TfrmMain::StepProgressBar() {
  if (ProgressBar1->value() < ProgressMaximum())
    SetProgressPosition(ProgressBar1->value() + 1);
  else
    SetProgressPosition(ProgressBar1->minimum());
}

void TfrmMain::SetProgressRange(int minimum, int maximum) {
  // The bar keeps one step of room and never leaves its minimum.
  emptyRange_ = maximum <= minimum;
  ProgressBar1->setRange(minimum, emptyRange_ ? minimum + 1 : maximum);
}

int TfrmMain::ProgressMaximum() const { return emptyRange_ ? ProgressBar1->minimum() : ProgressBar1->maximum(); }

void TfrmMain::SetProgressPosition(int position) {
  // Only the columns between the fill's old and new end change. The bar's
  // own repaint of the whole of it, once a second while a request waits,
  // has the style rasterise its fill and outline over the bar's full length,
  // work the toolkit splits over its drawing threads: each step woke them.
  // A bar that does not paint (its display lost) is left so.
  const bool painting = ProgressBar1->updatesEnabled();
  const QRect changed = FillChange(*ProgressBar1, ProgressBar1->value(), position);
  ProgressBar1->setAttribute(Qt::WA_UpdatesDisabled, true);
  ProgressBar1->setValue(position);
  ProgressBar1->setAttribute(Qt::WA_UpdatesDisabled, !painting);
  if (painting) ProgressBar1->repaint(changed);
}
