/*
 * Hooks of the program around the update, each passed on to the program-wide function for that
 * job; boxes reach the screen only while a display is up.
 */
#include "app/program_view.h"

#include "app/application.h"
#include "app/desktop_session.h"
#include "app/signals.h"
#include "update/console_text.h"

// UseScreenBoxes sets BoxOnScreen; without it, as in a console run, boxes are printed.
void ProgramView::ShowBox(const ShownMessage& message) {
  // Without a display a box could never be confirmed.
  if (App.Headless || DisplayLost() || BoxOnScreen == nullptr)
    PrintMessageBox(message);
  else
    BoxOnScreen(message);
}

void ProgramView::EndProgram() { TerminateApplication(); }

void ProgramView::TakeEndRequests() { ::TakeEndRequests(); }

bool ProgramView::BatteryTooLow() { return BatteryRefusesUpdate(); }

void ProgramView::BeginFlashWrite() { ::BeginFlashWrite(); }

void ProgramView::EndFlashWrite() { ReleaseInhibitor(); }
