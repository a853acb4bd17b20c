// The native window as a person meets it: the window on the display, its
// controls and texts, a click on UPDATE or CANCEL, the boxes it opens, and
// the emulated drive afterwards. The window runs its message loop on the
// test's main thread; a second thread plays the person.
//
// VARNOK_WINDOW_SHOT (test only): when set, the first case prints
// "window shown" once the window is up and waits for a line on stdin before
// it clicks, so that scripts/cross-windows.sh can take a picture of it.
#include "update/console_text.h"
#include "update/endings.h"
#include "update/evaluation.h"
#include "update/history.h"
#include "update/progress.h"
#include "update/run.h"
#include "update/run_clock.h"
#include "update/update_sequence.h"
#include "update/view.h"
#include "drive/channel.h"
#include "drive/discovery.h"
#include "package/package.h"
#include "package/shipped.h"
#include "tests/support/emulated_layer.h"
#include "win/window.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A box as it stood on the screen.
struct SeenBox {
  std::string caption;
  std::string text;  // every text the box shows, one per line
  bool formHadSystemMenu = true;  // the window under the box
  int bar = -1, barMaximum = -1;  // its progress bar
  std::string revision, listed;   // its revision label and the drop-down's text
};

std::string TextOf(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::vector<HWND> Children(HWND parent, const char* windowClass) {
  std::vector<HWND> found;
  for (HWND child = FindWindowExA(parent, nullptr, windowClass, nullptr); child != nullptr;
       child = FindWindowExA(parent, child, windowClass, nullptr))
    found.push_back(child);
  return found;
}

BOOL CALLBACK TakeVisibleBox(HWND window, LPARAM found) {
  if (!IsWindowVisible(window) || ClassOf(window) != "#32770") return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The box the window's thread shows, if one is up.
HWND OpenBox(DWORD thread) {
  HWND box = nullptr;
  EnumThreadWindows(thread, TakeVisibleBox, reinterpret_cast<LPARAM>(&box));
  return box;
}

// The control that has the keyboard in the window's thread, by its text.
std::string FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(thread, &info) || info.hwndFocus == nullptr) return "(none)";
  return ClassOf(info.hwndFocus) + " " + TextOf(info.hwndFocus);
}

HWND GUIThreadFocus(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// What a label shows at a point of the window (client coordinates).
std::string TextAt(HWND form, int x, int y) {
  HWND control = ChildWindowFromPointEx(form, POINT{x, y}, CWP_SKIPINVISIBLE);
  return control == nullptr || control == form ? std::string("(nothing)") : TextOf(control);
}

// What the person did and saw in one run of the window.
struct Seen {
  bool windowShown = false;
  std::string revisionBefore, revisionAfter;  // the labels, as the window came up
  std::vector<std::string> drives;            // the drop-down's entries, shown or not
  std::string panel;                          // what lies in the middle, over the buttons' row
  std::vector<std::string> focus;             // the keyboard's place at first, then after each Tab
  std::string revisionPicked;                 // the label after the first entry was picked
  bool updateOffered = false;                 // UPDATE visible and enabled
  std::vector<SeenBox> boxes;
  bool gaveUp = false;
};

enum class Act {
  Nothing,  // watch only (an unattended run)
  Update,
  Return,  // on UPDATE, which has the keyboard once the window is shown
  TabThenPickFirstThenUpdate,
  UpdateThenTryToEnd,  // UPDATE, then the close box, Escape and CANCEL
  Cancel,
  Escape,
  CloseBox,
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    Emu().Reset();
    DriveAccess.LayerDirectory = EmuLayerDirectory();
    UsePackage(FirmwarePackageBlock);
    App.TickMs = 20;
    Channel.WorkerSliceMs = 20;
  }
  void TearDown() override {
    ReleaseAspi();
    Reset();
    Emu().Reset();
  }
  static void Reset() {
    ResetApplication();
    ResetDriveAccess();
    ResetChannel();
    ResetEvaluation();
    ResetUpdateSequence();
    ResetHistory();
    ResetProgress();
    ResetRunClock();
    ResetEndRequests();
    ResetHeadlessProgress();
  }

  // Runs the window against these drives; the person does `act` once the
  // window offers it, confirms every box, and watches until the loop ends.
  Seen Run(const std::string& drives, Act act, bool pictureFirst = false) {
    ConfigureDrives("adapter 0 targets 8\n" + drives);
    Seen seen;
    std::atomic<bool> ended{false};
    const DWORD windowThread = GetCurrentThreadId();
    std::thread person([&] { Play(seen, ended, windowThread, act, pictureFirst); });
    EXPECT_TRUE(RunWindowView());
    ended = true;
    person.join();
    EXPECT_FALSE(seen.gaveUp) << "the window never offered what the person wanted to do";
    EXPECT_EQ(FindWindowA(nullptr, kWindowTitle), nullptr) << "the window outlived its run";
    return seen;
  }

  static void Play(Seen& seen, const std::atomic<bool>& ended, DWORD windowThread, Act act, bool pictureFirst) {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::minutes(2);  // a hang, not a slow machine
    bool acted = false;
    while (!ended) {
      if (Clock::now() > giveUp) {
        seen.gaveUp = true;
        Emu().Reset();  // ends any request left hanging
        if (HWND form = FindWindowA(nullptr, kWindowTitle)) PostMessageA(form, WM_CLOSE, 0, 0);
        if (HWND box = OpenBox(windowThread)) PostMessageA(box, WM_COMMAND, IDOK, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (HWND box = OpenBox(windowThread)) {
        SeenBox shown;
        shown.caption = TextOf(box);
        for (HWND label : Children(box, "Static"))
          if (!TextOf(label).empty()) shown.text += (shown.text.empty() ? "" : "\n") + TextOf(label);
        if (HWND form = GetWindow(box, GW_OWNER)) {
          shown.formHadSystemMenu = (GetWindowLongPtrA(form, GWL_STYLE) & WS_SYSMENU) != 0;
          shown.revision = TextAt(form, 140, 132);
          if (HWND list = FindWindowExA(form, nullptr, "ComboBox", nullptr)) shown.listed = TextOf(list);
          if (HWND bar = FindWindowExA(form, nullptr, PROGRESS_CLASSA, nullptr)) {
            shown.bar = static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0));
            shown.barMaximum = static_cast<int>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
          }
        }
        seen.boxes.push_back(shown);
        for (HWND button : Children(box, "Button")) PostMessageA(button, BM_CLICK, 0, 0);
        while (IsWindow(box) && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      HWND form = FindWindowA(nullptr, kWindowTitle);
      if (form == nullptr || !IsWindowVisible(form)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      HWND update = FindWindowExA(form, nullptr, "Button", "UPDATE");
      HWND cancel = FindWindowExA(form, nullptr, "Button", "CANCEL");
      if (!acted) {
        const bool offered = update != nullptr && cancel != nullptr && IsWindowVisible(update);
        if (!offered && act != Act::CloseBox && act != Act::Nothing) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        seen.windowShown = true;
        seen.revisionBefore = TextAt(form, 140, 132);
        seen.revisionAfter = TextAt(form, 300, 132);
        for (HWND list : Children(form, "ComboBox")) {
          const int count = static_cast<int>(SendMessageA(list, CB_GETCOUNT, 0, 0));
          for (int i = 0; i < count; ++i) {
            char entry[256] = {};
            if (SendMessageA(list, CB_GETLBTEXTLEN, i, 0) < LRESULT(sizeof entry))
              SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
            seen.drives.push_back(entry);
          }
        }
        seen.updateOffered = offered && IsWindowEnabled(update);
        seen.panel = TextAt(form, 232, 170);
        if (pictureFirst && std::getenv("VARNOK_WINDOW_SHOT") != nullptr) {
          RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
          std::cout << "window shown" << std::endl;
          std::string line;
          std::getline(std::cin, line);
        }
        acted = true;
        seen.focus.push_back(FocusOf(windowThread));
        switch (act) {
          case Act::Nothing:
            break;
          case Act::Update:
            PostMessageA(update, BM_CLICK, 0, 0);
            break;
          case Act::Return:
            PostMessageA(update, WM_KEYDOWN, VK_RETURN, 0x001C0001);
            break;
          case Act::TabThenPickFirstThenUpdate: {
            for (int tab = 0; tab < 2 && !seen.gaveUp; ++tab) {
              const std::string before = seen.focus.back();
              PostMessageA(GUIThreadFocus(windowThread), WM_KEYDOWN, VK_TAB, 0x000F0001);
              while (FocusOf(windowThread) == before && Clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
              seen.focus.push_back(FocusOf(windowThread));
            }
            HWND list = FindWindowExA(form, nullptr, "ComboBox", nullptr);
            SendMessageA(list, CB_SETCURSEL, 0, 0);
            SendMessageA(form, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(list));
            seen.revisionPicked = TextAt(form, 140, 132);
            PostMessageA(update, BM_CLICK, 0, 0);
            break;
          }
          case Act::UpdateThenTryToEnd:
            // Queued behind the click: each comes while the update runs.
            PostMessageA(update, BM_CLICK, 0, 0);
            PostMessageA(form, WM_CLOSE, 0, 0);
            PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
            PostMessageA(update, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageA(cancel, BM_CLICK, 0, 0);
            break;
          case Act::Cancel:
            PostMessageA(cancel, BM_CLICK, 0, 0);
            break;
          case Act::Escape:
            // UPDATE has the keyboard once the window is shown.
            PostMessageA(update, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            break;
          case Act::CloseBox:
            PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        }
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static int FlashWrites() {
    int writes = 0;
    for (const std::string& cdb : TracedCdbs()) writes += cdb.find(" F30F82") != std::string::npos;
    return writes;
  }
  static std::string DriveRevision(int target = 0) {
    char revision[5] = {};
    EXPECT_EQ(Emu().Revision(0, target, revision), 0);
    return revision;
  }
  static std::string BoxText(Ending ending) {
    const EndingRow& row = EndingOf(ending);
    return row.text;
  }
  static std::string BoxCaption(Ending ending) {
    const EndingRow& row = EndingOf(ending);
    return row.caption ? row.caption : " ";
  }
};

const std::string kNothingWritten = "Nothing was written to the drive: its firmware is as it was.";
const std::string kDrive = "drive d 0 0 revision RA6K new-revision RA7D\n";

TEST_F(WindowTest, UpdateClickedWritesTheReleaseAndSaysSo) {
  const Seen seen = Run(kDrive, Act::Update, true);
  ASSERT_TRUE(seen.windowShown);
  EXPECT_EQ(seen.drives, std::vector<std::string>{"VEM     RPX-650 DVD-RW  RA6K  (0:0)"});
  EXPECT_EQ(seen.revisionBefore, "RA6K");
  EXPECT_EQ(seen.revisionAfter, "RA7D");
  EXPECT_TRUE(seen.updateOffered);
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].caption, BoxCaption(Ending::Updated));
  EXPECT_EQ(seen.boxes[0].text.rfind(BoxText(Ending::Updated), 0), 0u) << seen.boxes[0].text;
  EXPECT_FALSE(seen.boxes[0].formHadSystemMenu);  // taken away for the update
  EXPECT_GT(seen.boxes[0].barMaximum, 0);
  EXPECT_EQ(seen.boxes[0].bar, seen.boxes[0].barMaximum);  // a full bar under the box
  // The drive as it came back, read again.
  EXPECT_EQ(seen.boxes[0].revision, "RA7D");
  EXPECT_EQ(seen.boxes[0].listed, "VEM     RPX-650 DVD-RW  RA7D  (0:0)");
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(DriveRevision(), "RA7D");
  EXPECT_EQ(FlashWrites(), 52);
}

// The keyboard starts on UPDATE and Tab goes on to CANCEL, then the list;
// picking the first of two drives shows its revision, and UPDATE then
// writes that drive and no other.
TEST_F(WindowTest, KeysAndThePickedDrive) {
  const Seen seen = Run("drive a 0 0 revision RA5B new-revision RA7D\n"
                        "drive b 0 1 revision RA6K new-revision RA7D\n",
                        Act::TabThenPickFirstThenUpdate);
  EXPECT_EQ(seen.drives.size(), 2u);
  EXPECT_EQ(seen.revisionBefore, "RA6K");  // the last drive is offered first
  ASSERT_EQ(seen.focus.size(), 3u);
  EXPECT_EQ(seen.focus[0], "Button UPDATE");
  EXPECT_EQ(seen.focus[1], "Button CANCEL");
  EXPECT_EQ(seen.focus[2].rfind("ComboBox", 0), 0u) << seen.focus[2];
  EXPECT_EQ(seen.revisionPicked, "RA5B");
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(DriveRevision(0), "RA7D");
  EXPECT_EQ(DriveRevision(1), "RA6K");
}

// "/au": the countdown's third tick starts the update with no click, and the
// informational "updated" box is left out.
TEST_F(WindowTest, UnattendedRunStartsAfterTheCountdown) {
  App.AutoMode = true;
  const Seen seen = Run(kDrive, Act::Nothing);
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(DriveRevision(), "RA7D");
  EXPECT_EQ(FlashWrites(), 52);
}

TEST_F(WindowTest, ReturnOnUpdateRunsTheUpdate) {
  const Seen seen = Run(kDrive, Act::Return);
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].text.rfind(BoxText(Ending::Updated), 0), 0u) << seen.boxes[0].text;
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(DriveRevision(), "RA7D");
}

// Closing, Escape and CANCEL while the drive is written change nothing: the
// update goes on to its end.
TEST_F(WindowTest, NothingEndsTheRunWhileTheDriveIsWritten) {
  const Seen seen = Run(kDrive, Act::UpdateThenTryToEnd);
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].text.rfind(BoxText(Ending::Updated), 0), 0u) << seen.boxes[0].text;
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(DriveRevision(), "RA7D");
  EXPECT_EQ(FlashWrites(), 52);
}

// CANCEL, Escape and the close box each end the run before anything is
// sent to the drive's flash.
TEST_F(WindowTest, CancelEscapeAndCloseEndWithNothingWritten) {
  const struct {
    const char* name;
    Act act;
  } cases[] = {{"CANCEL", Act::Cancel}, {"Escape", Act::Escape}, {"close box", Act::CloseBox}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const Seen seen = Run(kDrive, c.act);
    EXPECT_TRUE(seen.windowShown);
    EXPECT_TRUE(seen.boxes.empty());
    EXPECT_EQ(App.ExitStatus, 0);
    EXPECT_EQ(FlashWrites(), 0);
    EXPECT_EQ(DriveRevision(), "RA6K");
  }
}

// Drives the release cannot go to: UPDATE ends the run with its box (or
// none, where the ending has no text) and its status, nothing written.
TEST_F(WindowTest, RefusalsShowTheirBoxAndStatus) {
  const struct {
    const char* name;
    std::string drives;
    Ending ending;
  } cases[] = {
      {"already current", "drive d 0 0 revision RA7D\n", Ending::AlreadyCurrent},
      {"another family", "drive d 0 0 revision BA6K\n", Ending::NoMatchingDrive},
      {"wrong letter", "drive d 0 0 revision RB6K\n", Ending::DriveRefusedByLetter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const Seen seen = Run(c.drives, Act::Update);
    const EndingRow& row = EndingOf(c.ending);
    ASSERT_EQ(seen.boxes.size(), row.text ? 1u : 0u);
    if (row.text) {
      EXPECT_EQ(seen.boxes[0].caption, BoxCaption(c.ending));
      // What to do next stands under the text.
      const std::string next = row.exitStatus >= 10 ? "\n\n" + kNothingWritten : "";
      EXPECT_EQ(seen.boxes[0].text, row.text + next);
    }
    EXPECT_EQ(App.ExitStatus, row.exitStatus);
    EXPECT_EQ(FlashWrites(), 0);
  }
}

// No drive at all: the box says so before the window comes up, which then
// offers neither a drive nor UPDATE, and closes.
TEST_F(WindowTest, NoDriveShowsItsBoxAndAWindowWithoutControls) {
  const Seen seen = Run("disk 0 1\n", Act::CloseBox);
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].caption, "VuDizud");
  EXPECT_EQ(seen.boxes[0].text.rfind("You don't have administrator right to process.\n or No device is recognized!", 0),
            0u)
      << seen.boxes[0].text;
  EXPECT_TRUE(seen.windowShown);
  EXPECT_FALSE(seen.updateOffered);
  EXPECT_EQ(seen.panel, "No Compatible Drive");
  EXPECT_EQ(FlashWrites(), 0);
}

}  // namespace
