#include "update/view.h"

#include "update/console_text.h"

namespace {

// Before any view is set (tests of the update's parts, a program that has
// not built its own yet): boxes go to stderr as in a run without a display,
// and nothing waits.
class StderrView final : public QuietView {
 public:
  void ShowBox(const ShownMessage& message) override { PrintMessageBox(message); }
  void EndProgram() override { App.TerminateRequested = true; }
  void TakeEndRequests() override {}
  bool BatteryTooLow() override { return false; }
  void BeginFlashWrite() override {}
  void EndFlashWrite() override {}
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
