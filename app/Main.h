// The tool's only window.
#pragma once

#include <QFrame>
#include <QWidget>
#include <cstdint>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// Contrast the revision labels keep against the window, on any palette.
constexpr double kMinimumContrast = 4.5;
// Set twice: when the window is built and again when the evaluation starts.
constexpr const char* kWindowTitle = "Firmware Update Tool ver 5.4_C3 for Norvik";

class TfrmMain : public QWidget {
 public:
  TfrmMain();
  ~TfrmMain() override;

  QLabel* labTitle1;
  QLabel* labTitle2;
  QLabel* labBefore;
  QLabel* labUpdate;
  QLabel* labVer;
  QLabel* labCur;
  QLabel* labAfter;
  QLabel* Label1;
  QLabel* Panel1;
  QComboBox* cbDrv;
  QFrame* pCtrl;
  QPushButton* bbFlash;
  QPushButton* bbExit;
  QProgressBar* ProgressBar1;
  // Under the bar: what the update is doing (app/progress_view.h).
  QLabel* labStatus;
  QTimer* Timer1;
  QTimer* Timer2;
  int32_t Timer1Ticks = 0;
  int32_t Timer2Ticks = 0;
  // Ticks of Timer1 since creation; never reset, so a wait nested in another
  // one cannot take the outer wait's count away.
  int64_t Timer1Total = 0;

  void FormShow();
  void FormCloseQuery(bool& canClose);
  void FormClose();
  void cbDrvChange();
  void bbExitClick();
  void bbFlashClick();
  void Timer1Timer();
  void Timer2Timer();

  // Returns after n ticks of Timer1, handling every message meanwhile.
  void WaitTicks(int32_t n);
  // Starts Timer2 unless it already runs (a running timer keeps its phase).
  void SetTimer2Running(bool running);
  // Shows or removes the system menu, and with it every caption button.
  void SetSystemMenu(bool present);
  bool HasSystemMenu() const;
  // One step of the progress bar, wrapping from its maximum to its minimum.
  void StepProgressBar();
  // The bar's range and position as the update sets them. A range of 0 to 0
  // shows an empty bar (the toolkit would show a busy animation).
  void SetProgressRange(int minimum, int maximum);
  void SetProgressPosition(int position);
  int ProgressMaximum() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool shown_ = false;
  int waitDepth_ = 0;
  bool emptyRange_ = false;  // the range set was 0 to 0 (or empty)
  bool applyingColours_ = false;
  bool coloursApplied_ = false;

  // Window colour and revision label colour for the palette in use.
  void ApplyColours();
};

extern TfrmMain* frmMain;
