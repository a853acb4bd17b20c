// The tool's only window.
#pragma once

#include <QFrame>
#include <QWidget>
#include <cstdint>

#include "app/program_view.h"
#include "update/run_clock.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TitleStrip;

// Contrast the revision labels keep against the window, on any palette.
constexpr double kMinimumContrast = 4.5;

// The window is the update's view while it exists, and its two timers are
// the run's clock: Timer1 the waits', Timer2 the countdown's.
class TfrmMain : public QWidget, public ProgramView, public TickSource {
 public:
  // Draws its own title bar where the platform is Wayland (app/title_strip.h).
  TfrmMain();
  // With or without a title bar of its own, on any platform.
  explicit TfrmMain(bool ownTitleBar);
  ~TfrmMain() override;

  QLabel* labTitle1 = nullptr;
  QLabel* labTitle2 = nullptr;
  QLabel* labBefore = nullptr;
  QLabel* labUpdate = nullptr;
  QLabel* labVer = nullptr;
  QLabel* labCur = nullptr;
  QLabel* labAfter = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Panel1 = nullptr;
  QComboBox* cbDrv = nullptr;
  QFrame* pCtrl = nullptr;
  QPushButton* bbFlash = nullptr;
  QPushButton* bbExit = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  // Under the bar: what the update is doing (app/progress_view.h).
  QLabel* labStatus = nullptr;
  // The title bar the window draws itself, above everything else; null
  // where the window system's is used.
  TitleStrip* Strip = nullptr;
  // Both run from creation.
  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;

  void FormShow();
  void FormCloseQuery(bool& canClose);
  void FormClose();
  void cbDrvChange();
  void bbExitClick();
  void bbFlashClick();

  // The update's view (update/view.h).
  void ShowTitle(const char* title) override;
  void ShowRelease(const std::string& text) override;
  void ListDrive(int position, const std::string& entry) override;
  void SelectDrive(int position) override;
  void FocusDriveList() override;
  void ShowRevision(const std::string& revision) override;
  // In the status line, while no update runs.
  void ShowDriveNote(const std::string& text) override;
  void ShowNoDrive(bool controls) override;
  void ShowControls() override;
  void Lock() override;
  void EnableUpdate(bool enabled) override;
  void StartUpdateSoon() override;
  // Shows or removes the system menu, and with it every caption button.
  void SetSystemMenu(bool present) override;
  bool HasSystemMenu() const;
  // One step of the progress bar, wrapping from its maximum to its minimum.
  void StepProgressBar();
  // The bar's range and position as the update sets them. A range of 0 to 0
  // shows an empty bar (the toolkit would show a busy animation).
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;
  // The bar's maximum as the update set it.
  int ProgressMaximum() const;

  // The run's clock (update/run_clock.h).
  void StartTimer(ClockTimer timer) override;
  void StopTimer(ClockTimer timer) override;
  bool TimerRunning(ClockTimer timer) const override;
  void AwaitEvents() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool shown_ = false;
  bool iconGiven_ = false;
  bool emptyRange_ = false;  // the range set was 0 to 0 (or empty)
  bool applyingColours_ = false;
  bool coloursApplied_ = false;
  UpdateView* previousView_ = nullptr;  // the view before this window, given back at its end
  TickSource* previousClock_ = nullptr;  // the same for the clock

  QTimer* TimerOf(ClockTimer timer) const;

  // Window colour and revision label colour for the palette in use.
  void ApplyColours();
  // Hands the window system the tool's icon, once.
  void GiveIcon();
};

extern TfrmMain* frmMain;
