// The window on Windows: one dialog-like window of plain system controls,
// laid out as the window on Linux (app/Main.cpp), and the update's view
// while it exists. The update runs inside UPDATE's click handler; every
// wait of the update handles the window's messages meanwhile.
#include "win/window.h"

// The core's headers come before the system's: the system header defines
// the box flags as macros, the core as constants of the same names.
#include "update/evaluation.h"
#include "update/progress.h"
#include "update/run.h"
#include "update/run_clock.h"
#include "update/update_sequence.h"
#include "update/view.h"
#include "drive/channel.h"
#include "drive/discovery.h"
#include "win/window_services.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr const char* kWindowClass = "TfrmMain";
constexpr int kClientWidth = 448;
constexpr int kClientHeight = 280;  // the dialog, and two lines of status under the bar

enum ControlId : int {
  kLabTitle1 = 101,
  kLabTitle2,
  kLabBefore,
  kLabUpdate,
  kLabVer,
  kLabCur,
  kLabAfter,
  kLabel1,
  kPanel1,
  kCbDrv,
  kPCtrl,
  kBbFlash,
  kBbExit,
  kProgressBar1,
  kLabStatus,
};

constexpr UINT_PTR kTimer1 = 1;
constexpr UINT_PTR kTimer2 = 2;
// Posted by StartUpdateSoon: UPDATE's click, taken from the message loop.
constexpr UINT kStartUpdateMessage = WM_APP + 1;

struct Controls {
  HWND Form = nullptr;
  HWND labTitle1 = nullptr, labTitle2 = nullptr, labBefore = nullptr, labUpdate = nullptr, labVer = nullptr,
       labCur = nullptr, labAfter = nullptr, Label1 = nullptr, Panel1 = nullptr, cbDrv = nullptr, pCtrl = nullptr,
       bbFlash = nullptr, bbExit = nullptr, ProgressBar1 = nullptr, labStatus = nullptr;
  HFONT fonts[5] = {};
  COLORREF revisionColour = RGB(0, 0, 255);
};

// WCAG's relative luminance and contrast ratio, as the Linux window uses.
double Luminance(COLORREF colour) {
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(GetRValue(colour)) + 0.7152 * channel(GetGValue(colour)) +
         0.0722 * channel(GetBValue(colour));
}

double Contrast(COLORREF a, COLORREF b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Blue where blue reads well on the window, a light blue on a dark one, and
// black or white on a window neither suits.
COLORREF RevisionColour(COLORREF window) {
  for (COLORREF blue : {RGB(0, 0, 255), RGB(0x8F, 0xB4, 0xFF)})
    if (Contrast(blue, window) >= 4.5) return blue;
  return Contrast(RGB(0, 0, 0), window) >= Contrast(RGB(255, 255, 255), window) ? RGB(0, 0, 0)
                                                                                 : RGB(255, 255, 255);
}

HFONT MakeFont(const char* family, int pixels, bool bold) {
  return CreateFontA(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, family);
}

void SetText(HWND control, const std::string& text) { SetWindowTextA(control, text.c_str()); }

// The update's view, and with Timer1 (the waits') and Timer2 (the
// countdown's) the run's clock.
class Window final : public UpdateView, public TickSource {
 public:
  Controls c;
  bool Timer1Active = false;
  bool Timer2Active = false;
  // A WM_QUIT (from another program) taken by a wait inside a handler.
  bool quitSeen = false;

  bool Create();
  void Destroy();
  void Show();
  // One message, as the loop and every wait handle it: the keys of a dialog
  // (Tab, Escape, Return) go to the window's own handling.
  void Handle(MSG& message);
  LRESULT Procedure(UINT message, WPARAM wParam, LPARAM lParam);

  void FormShow();
  void bbExitClick();
  void bbFlashClick() { RunUpdate(); }
  void cbDrvChange() { PickDrive(SelectedDrive()); }
  void StepProgressBar();

  void ShowTitle(const char* title) override { SetWindowTextA(c.Form, title); }
  void ShowRelease(const std::string& text) override { SetText(c.labUpdate, text); }
  void ListDrive(int position, const std::string& entry) override;
  void SelectDrive(int position) override { SendMessageA(c.cbDrv, CB_SETCURSEL, static_cast<WPARAM>(position), 0); }
  int SelectedDrive() const { return static_cast<int>(SendMessageA(c.cbDrv, CB_GETCURSEL, 0, 0)); }
  void FocusDriveList() override { SetFocus(c.cbDrv); }
  void ShowRevision(const std::string& revision) override { SetText(c.labBefore, revision); }
  void ShowNoDrive(bool controls) override;
  void ShowControls() override;
  void Lock() override;
  void EnableUpdate(bool enabled) override { EnableWindow(c.bbFlash, enabled); }
  void SetSystemMenu(bool present) override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override { SendMessageA(c.ProgressBar1, PBM_SETPOS, position, 0); }
  int ProgressMaximum() const;
  void ShowBox(const ShownMessage& message) override;
  void StartUpdateSoon() override { PostMessageA(c.Form, kStartUpdateMessage, 0, 0); }
  void EndProgram() override;
  void TakeEndRequests() override { WindowTakeEndRequests(); }
  bool BatteryTooLow() override { return WindowBatteryTooLow(); }
  void BeginFlashWrite() override { WindowBeginFlashWrite(); }
  void EndFlashWrite() override { WindowEndFlashWrite(); }

  void StartTimer(ClockTimer timer) override;
  void StopTimer(ClockTimer timer) override;
  bool TimerRunning(ClockTimer timer) const override {
    return timer == ClockTimer::Wait ? Timer1Active : Timer2Active;
  }
  void AwaitEvents() override;

 private:
  bool emptyRange_ = false;  // the range set was 0 to 0 (or empty)
  int minimum_ = 0;
  int maximum_ = 100;
  HWND Make(const char* windowClass, int id, DWORD style, DWORD exStyle, RECT geometry, HFONT font);
};

Window* window = nullptr;

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window != nullptr && window->c.Form == hwnd) return window->Procedure(message, wParam, lParam);
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A dialog's frame: caption, system menu, minimise box; no resizing.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

HWND Window::Make(const char* windowClass, int id, DWORD style, DWORD exStyle, RECT g, HFONT font) {
  HWND control = CreateWindowExA(exStyle, windowClass, "", WS_CHILD | WS_CLIPSIBLINGS | style, g.left, g.top,
                                 g.right, g.bottom, c.Form, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
  if (control != nullptr && font != nullptr) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

bool Window::Create() {
  INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = kWindowClass;
  if (RegisterClassExA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, WS_EX_CONTROLPARENT);
  c.Form = CreateWindowExA(WS_EX_CONTROLPARENT, kWindowClass, kWindowTitle, kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  if (c.Form == nullptr) return false;

  HFONT& formFont = c.fonts[0];
  HFONT& titleFont = c.fonts[1];
  HFONT& boldFont = c.fonts[2];
  HFONT& versionFont = c.fonts[3];
  HFONT& panelFont = c.fonts[4];
  formFont = MakeFont("Verdana", 11, false);
  titleFont = MakeFont("Microsoft Sans Serif", 12, true);
  boldFont = MakeFont("MS Sans Serif", 13, true);
  versionFont = MakeFont("Verdana", 13, true);
  panelFont = MakeFont("Verdana", 13, false);

  // RECT here is left, top, width, height, as the Linux window's geometry.
  const DWORD label = WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
  c.labTitle1 = Make("STATIC", kLabTitle1, label, 0, {8, 8, 280, 18}, titleFont);
  c.labTitle2 = Make("STATIC", kLabTitle2, label, 0, {8, 34, 433, 23}, titleFont);
  c.labBefore = Make("STATIC", kLabBefore, label, 0, {135, 128, 58, 17}, boldFont);
  c.labUpdate = Make("STATIC", kLabUpdate, label, 0, {296, 128, 74, 17}, boldFont);
  c.labVer = Make("STATIC", kLabVer, label, 0, {8, 112, 65, 15}, versionFont);
  SetText(c.labVer, "Version");
  c.labCur = Make("STATIC", kLabCur, label, 0, {135, 112, 65, 15}, boldFont);
  c.labAfter = Make("STATIC", kLabAfter, label, 0, {296, 112, 129, 15}, boldFont);
  c.Label1 = Make("STATIC", kLabel1, label, 0, {8, 56, 433, 23}, titleFont);
  c.Panel1 = Make("STATIC", kPanel1, WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, WS_EX_DLGMODALFRAME,
                  {104, 160, 257, 40}, panelFont);
  // The drop-down's height includes its open list.
  c.cbDrv = Make("COMBOBOX", kCbDrv, WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, {8, 88, 433, 160},
                 formFont);
  // The panel of UPDATE and CANCEL; the buttons lie on it as siblings, so
  // their clicks come to the window.
  c.pCtrl = Make("STATIC", kPCtrl, 0, WS_EX_DLGMODALFRAME, {8, 150, 433, 50}, nullptr);
  c.bbFlash = Make("BUTTON", kBbFlash, WS_TABSTOP | BS_PUSHBUTTON, 0, {16, 158, 100, 30}, boldFont);
  c.bbExit = Make("BUTTON", kBbExit, WS_TABSTOP | BS_PUSHBUTTON, 0, {336, 158, 100, 30}, boldFont);
  c.ProgressBar1 = Make(PROGRESS_CLASSA, kProgressBar1, WS_VISIBLE, 0, {8, 208, 433, 18}, nullptr);
  c.labStatus = Make("STATIC", kLabStatus, label, 0, {8, 230, 433, 44}, formFont);
  SendMessageA(c.Form, WM_SETFONT, reinterpret_cast<WPARAM>(formFont), FALSE);
  for (HWND control : {c.labTitle1, c.labTitle2, c.labBefore, c.labUpdate, c.labVer, c.labCur, c.labAfter, c.Label1,
                       c.Panel1, c.cbDrv, c.pCtrl, c.bbFlash, c.bbExit, c.ProgressBar1, c.labStatus})
    if (control == nullptr) return false;
  // The stacking order, top first, is also the tab order: the list, UPDATE,
  // CANCEL; the buttons lie above their panel, and it above the status panel.
  HWND above = HWND_TOP;
  for (HWND control : {c.cbDrv, c.bbFlash, c.bbExit, c.pCtrl, c.Panel1}) {
    SetWindowPos(control, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    above = control;
  }
  SendMessageA(c.ProgressBar1, PBM_SETRANGE32, 0, 100);
  SendMessageA(c.ProgressBar1, PBM_SETPOS, 0, 0);
  c.revisionColour = RevisionColour(GetSysColor(COLOR_BTNFACE));

  SetTimer(c.Form, kTimer1, static_cast<UINT>(App.TickMs), nullptr);
  SetTimer(c.Form, kTimer2, static_cast<UINT>(App.TickMs), nullptr);
  Timer1Active = Timer2Active = true;
  return true;
}

void Window::Destroy() {
  if (c.Form != nullptr) DestroyWindow(c.Form);
  for (HFONT font : c.fonts)
    if (font != nullptr) DeleteObject(font);
  c = Controls{};
}

void Window::Show() {
  // Centred on the work area.
  RECT area{}, frame{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  GetWindowRect(c.Form, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  SetWindowPos(c.Form, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  FormShow();
  ShowWindow(c.Form, SW_SHOW);
  UpdateWindow(c.Form);
  // UPDATE, when it is offered, takes the keyboard.
  if (IsWindowVisible(c.bbFlash) && IsWindowEnabled(c.bbFlash)) SetFocus(c.bbFlash);
}

void Window::FormShow() {
  SetText(c.labCur, "Current");
  SetText(c.labAfter, "After updated");
  SetText(c.bbFlash, "UPDATE");
  SetText(c.bbExit, "CANCEL");
  SetText(c.Panel1, "No Compatible Drive");
  SetText(c.labTitle1, "Proceed to update firmware.");
  SetText(c.labTitle2, "The drive will eject tray and proceed to update firmware after");
  SetText(c.Label1, "clicking [UPDATE] button.");
}

void Window::Handle(MSG& message) {
  // Escape is CANCEL, and like the close box does nothing while the drive is
  // written; the dialog's own handling would send IDCANCEL, which the
  // window takes the same way.
  if (IsDialogMessageA(c.Form, &message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

LRESULT Window::Procedure(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      // A click message reaches a disabled button too (BM_CLICK, another
      // program): only a button the person could click counts.
      const HWND from = reinterpret_cast<HWND>(lParam);
      const bool clicked = code == BN_CLICKED && from != nullptr && IsWindowEnabled(from);
      if (id == kBbFlash && clicked) bbFlashClick();
      if (id == kBbExit && clicked && !App.BusyFlag) bbExitClick();
      if (id == kCbDrv && code == CBN_SELCHANGE) cbDrvChange();
      if (id == IDCANCEL && !App.BusyFlag) bbExitClick();  // Escape
      // Return clicks the button that has the keyboard, as Space does.
      if (id == IDOK) {
        const HWND focus = GetFocus();
        if ((focus == c.bbFlash || focus == c.bbExit) && IsWindowEnabled(focus)) {
          if (focus == c.bbFlash) bbFlashClick();
          if (focus == c.bbExit && !App.BusyFlag) bbExitClick();
        }
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == kTimer1) WaitTimerTicked();
      if (wParam == kTimer2) CountdownTicked();
      return 0;
    case kStartUpdateMessage:
      bbFlashClick();
      return 0;
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      const HWND control = reinterpret_cast<HWND>(lParam);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      SetTextColor(dc, control == c.labBefore || control == c.labUpdate ? c.revisionColour
                                                                         : GetSysColor(COLOR_BTNTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SYSCOLORCHANGE:
      c.revisionColour = RevisionColour(GetSysColor(COLOR_BTNFACE));
      InvalidateRect(c.Form, nullptr, TRUE);
      return 0;
    case WM_CLOSE:
      // Closing is refused while the drive is written.
      if (!App.BusyFlag) {
        EndProgram();
        ReleaseAspi();
      }
      return 0;
    default:
      return DefWindowProcA(c.Form, message, wParam, lParam);
  }
}

void Window::bbExitClick() {
  StopCountdown();
  EndProgram();
  ReleaseAspi();
}

void Window::StartTimer(ClockTimer timer) {
  SetTimer(c.Form, timer == ClockTimer::Wait ? kTimer1 : kTimer2, static_cast<UINT>(App.TickMs), nullptr);
  (timer == ClockTimer::Wait ? Timer1Active : Timer2Active) = true;
}

void Window::StopTimer(ClockTimer timer) {
  KillTimer(c.Form, timer == ClockTimer::Wait ? kTimer1 : kTimer2);
  (timer == ClockTimer::Wait ? Timer1Active : Timer2Active) = false;
}

void Window::ListDrive(int position, const std::string& entry) {
  const int count = static_cast<int>(SendMessageA(c.cbDrv, CB_GETCOUNT, 0, 0));
  if (position < count) {
    // Replacing the text keeps the selection.
    const int selected = SelectedDrive();
    SendMessageA(c.cbDrv, CB_DELETESTRING, static_cast<WPARAM>(position), 0);
    SendMessageA(c.cbDrv, CB_INSERTSTRING, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(entry.c_str()));
    if (selected >= 0) SelectDrive(selected);
  } else {
    SendMessageA(c.cbDrv, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
  }
}

void Window::ShowNoDrive(bool controls) {
  ShowWindow(c.cbDrv, SW_HIDE);
  if (!controls) return;
  for (HWND control : {c.pCtrl, c.bbFlash, c.bbExit}) ShowWindow(control, SW_HIDE);
}

void Window::ShowControls() {
  for (HWND control : {c.pCtrl, c.bbFlash, c.bbExit}) ShowWindow(control, SW_SHOW);
}

void Window::Lock() {
  for (HWND control : {c.bbFlash, c.bbExit, c.cbDrv}) EnableWindow(control, FALSE);
}

void Window::SetSystemMenu(bool present) {
  // The system menu carries the close and minimise boxes with it.
  LONG_PTR style = GetWindowLongPtrA(c.Form, GWL_STYLE);
  style = present ? (style | WS_SYSMENU | WS_MINIMIZEBOX) : (style & ~static_cast<LONG_PTR>(WS_SYSMENU | WS_MINIMIZEBOX));
  SetWindowLongPtrA(c.Form, GWL_STYLE, style);
  SetWindowPos(c.Form, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void Window::SetProgressRange(int minimum, int maximum) {
  // The bar keeps one step of room and never leaves its minimum.
  emptyRange_ = maximum <= minimum;
  minimum_ = minimum;
  maximum_ = emptyRange_ ? minimum + 1 : maximum;
  SendMessageA(c.ProgressBar1, PBM_SETRANGE32, static_cast<WPARAM>(minimum_), maximum_);
}

int Window::ProgressMaximum() const { return emptyRange_ ? minimum_ : maximum_; }

void Window::StepProgressBar() {
  const int position = static_cast<int>(SendMessageA(c.ProgressBar1, PBM_GETPOS, 0, 0));
  SetProgressPosition(position < ProgressMaximum() ? position + 1 : minimum_);
}

// Sleeps until the next message; a tick is one.
void Window::AwaitEvents() {
  MSG message;
  const BOOL got = GetMessageA(&message, nullptr, 0, 0);
  if (got == 0) quitSeen = true;  // for the loop outside, once the running handler returns
  if (got > 0) Handle(message);
}

void Window::ShowBox(const ShownMessage& message) {
  std::string text = message.Text;
  if (!message.Informative.empty()) text += "\n\n" + message.Informative;
  // Without a caption the box's title stays blank: left empty, the system
  // would put "Error" there.
  const char* caption = message.HasCaption ? message.Caption.c_str() : " ";
  MessageBoxA(c.Form, text.c_str(), caption, message.Flags);
}

void Window::EndProgram() {
  // Ends the loop once the running handler has returned; also when asked
  // before the loop runs.
  App.TerminateRequested = true;
  if (c.Form != nullptr) PostMessageA(c.Form, WM_NULL, 0, 0);
}

// Handles every message waiting, none more.
void HandleWaitingMessages() {
  MSG message;
  while (window && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT)
      window->quitSeen = true;  // for the loop outside, once the running handler returns
    else
      window->Handle(message);
  }
}

// A request to the drive is waited for in the window's own loop: the thread
// sleeps until a message comes, the timeout passes or the request's worker
// sets this event (auto-reset: a wake before the wait ends the wait at once).
HANDLE requestEnded = nullptr;

void WaitForMessages(int timeoutMs) {
  MsgWaitForMultipleObjectsEx(1, &requestEnded, static_cast<DWORD>(timeoutMs), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  HandleWaitingMessages();
}

void WakeWaiter() { SetEvent(requestEnded); }

void ShowStatusLine() {
  if (window != nullptr) SetText(window->c.labStatus, StatusLineText(Progress));
}

}  // namespace

bool RunWindowView() {
  Window form;
  window = &form;
  UpdateView* previous = &View();
  if (!form.Create()) {
    form.Destroy();
    window = nullptr;
    return false;
  }
  Channel.Hooks.StepProgress = [] {
    if (window) window->StepProgressBar();
  };
  Channel.Hooks.ProcessMessages = HandleWaitingMessages;
  requestEnded = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (requestEnded != nullptr) {
    Channel.Hooks.WaitForMessages = WaitForMessages;
    Channel.Hooks.WakeWaiter = WakeWaiter;
  }
  Progress.Changed = ShowStatusLine;
  SetView(&form);
  TickSource* previousClock = RunClock.Source;
  UseTickSource(&form);

  StartupEvaluation();
  // An ending already decided (the package, say) shows its box only.
  if (!App.TerminateRequested) form.Show();
  MSG message;
  while (!App.TerminateRequested && !form.quitSeen) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got <= 0) break;
    form.Handle(message);
  }

  SetView(previous);
  UseTickSource(previousClock);
  Channel.Hooks = ChannelHooks{};
  Progress.Changed = nullptr;
  if (requestEnded != nullptr) CloseHandle(requestEnded);
  requestEnded = nullptr;
  form.Destroy();
  window = nullptr;
  return true;
}
