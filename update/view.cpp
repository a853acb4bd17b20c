#include "update/view.h"

#include "update/console_text.h"

namespace {

// Before any view is set (tests of the update's parts, a program that has
// not built its own yet): boxes go to stderr as in a run without a display,
// and nothing waits.
class StderrView final : public UpdateView {
 public:
  void ShowTitle(const char*) override {}
  void ShowRelease(const std::string&) override {}
  void ListDrive(int, const std::string&) override {}
  void SelectDrive(int position) override { selected_ = position; }
  int SelectedDrive() const override { return selected_; }
  void FocusDriveList() override {}
  void ShowRevision(const std::string&) override {}
  void ShowNoDrive(bool) override {}
  void ShowControls() override {}
  void Lock() override {}
  void EnableUpdate(bool) override {}
  void SetSystemMenu(bool) override {}
  void StartCountdown() override {}
  void StopCountdown() override {}
  void SetProgressRange(int, int maximum) override { maximum_ = maximum; }
  void SetProgressPosition(int) override {}
  int ProgressMaximum() const override { return maximum_; }
  void WaitTicks(int32_t) override {}
  void ShowBox(const ShownMessage& message) override { PrintMessageBox(message); }
  void StartUpdateSoon() override {}
  void EndProgram() override { App.TerminateRequested = true; }
  void TakeEndRequests() override {}
  bool EndedFromOutside() override { return false; }
  void NoteEndingReached() override {}
  bool BatteryTooLow() override { return false; }
  void BeginFlashWrite() override {}
  void EndFlashWrite() override {}

 private:
  int selected_ = -1;
  int maximum_ = 0;
};

StderrView stderrView;
UpdateView* current = &stderrView;

}  // namespace

UpdateView& View() { return *current; }

void SetView(UpdateView* view) { current = view ? view : &stderrView; }

void ShowMessageBox(const char* text, const char* caption, unsigned flags, const std::string& informative) {
  const ShownMessage message{text, caption != nullptr, caption ? caption : "", flags, informative};
  if (App.MessageBoxHook) return App.MessageBoxHook(message);
  View().ShowBox(message);
}
