// When a run counts as headless, and how a box reads on stderr.
#include <gtest/gtest.h>

#include "app/application.h"
#include "app/headless.h"

TEST(Headless, DecidedByTheDisplaysAndTheOffscreenPlatform) {
  struct Case {
    const char *display, *wayland, *platform;
    bool headless;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true},       // over ssh
      {"", "", nullptr, true},                 // set but empty
      {":0", nullptr, nullptr, false},         // X11
      {nullptr, "wayland-0", nullptr, false},  // Wayland only
      {":0", "wayland-0", "offscreen", true},  // asked for no display
      {":0", nullptr, "xcb", false},
      {nullptr, nullptr, "xcb", true},  // no display to reach
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display ? c.display : "-") + " " + (c.wayland ? c.wayland : "-") + " " +
                 (c.platform ? c.platform : "-"));
    EXPECT_EQ(RunsHeadless(c.display, c.wayland, c.platform), c.headless);
  }
}

TEST(Headless, BoxIsOneLineOfCaptionAndText) {
  EXPECT_EQ(MessageBoxLine({"FW does not match with device !!", true, "VuDizud", MB_ICONINFORMATION, ""}),
            "VuDizud: FW does not match with device !!");
  EXPECT_EQ(MessageBoxLine({"Error 911!\nPlease contact your vendor!", false, "", MB_OK, ""}),
            "Error 911! Please contact your vendor!");
  // The informative text is the second line, its own breaks as blanks too.
  EXPECT_EQ(MessageBoxLine({"FW does not match with device !!", true, "VuDizud", MB_ICONINFORMATION, "One.\nTwo."}),
            "VuDizud: FW does not match with device !!\nOne. Two.");
}

// The time left at a terminal: the pace so far times the chunks still to
// write, rounded up; nothing before the first chunk or after the last.
TEST(Headless, TimeLeftFollowsThePaceOfTheChunksWritten) {
  using std::chrono::milliseconds;
  struct Case {
    uint32_t written, total;
    milliseconds elapsed;
    const char* left;
  } const cases[] = {
      {0, 52, milliseconds(5000), ""},
      {52, 52, milliseconds(52000), ""},
      {26, 52, milliseconds(26000), "about 26 s left"},
      {51, 52, milliseconds(100), "about 1 s left"},
      {13, 52, milliseconds(13000 * 59 / 39), "about 59 s left"},
      {1, 52, milliseconds(1200), "about 2 min left"},  // 61.2 s: a minute and a bit
      {1, 52, milliseconds(10000), "about 9 min left"},  // 510 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.written) + " of " + std::to_string(c.total));
    EXPECT_EQ(TimeLeftText(c.written, c.total, c.elapsed), c.left);
  }
}
