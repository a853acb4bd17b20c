/*
 * Serves as the update's view on Windows around any window: boxes go to MessageBoxA, or to stderr
 * when headless or when the box cannot be shown; ending sets the loop's end flag; the battery
 * check turns the Windows power reading into the core's reading; a flash write holds off sleep.
 */
#include "win/program_view.h"

#include <cstdio>

#include "app/application.h"
#include "platform/windows/session_services.h"
#include "update/console_text.h"
#include "update/power.h"
#include "update/progress.h"
#include "win/end_requests.h"

void WinProgramView::ShowBox(const ShownMessage& message) {
  if (App.Headless) return PrintMessageBox(message);
  std::string text = message.Text;
  if (!message.Informative.empty()) text += "\n\n" + message.Informative;
  // A box the system cannot show (no desktop to show it on) is printed: it
  // is never lost.
  if (MessageBoxA(nullptr, text.c_str(), message.HasCaption ? message.Caption.c_str() : "", message.Flags) == 0)
    PrintMessageBox(message);
}

void WinProgramView::EndProgram() { TerminateApplication(); }

void WinProgramView::TakeEndRequests() { ::TakeEndRequests(); }

bool WinProgramView::BatteryTooLow() {
  const WindowsPower power = ReadWindowsPower();
  return ::BatteryTooLow(PowerReading{power.known, power.onBattery, power.chargeKnown, double(power.percent)});
}

void WinProgramView::BeginFlashWrite() {
  // Failing to hold off sleep does not stop the write; it is printed with the system error and
  // reported as a warning.
  if (KeepAwake()) return;
  std::fprintf(stderr, "varnok: sleep is not blocked during the update (error %lu)\n", GetLastError());
  ReportWarning("sleep is not blocked");
}

void WinProgramView::EndFlashWrite() { LetSleep(); }
