// What a person reads under an ending's box: the box's own text as it always
// was, and below it what to do next, by the ending's range of statuses.
#include <unistd.h>

#include <cstdio>

#include "update/endings.h"
#include "platform/windows_services.h"
#include "tests/update/update_fixture.h"

using namespace update_fixture;

namespace {

const std::string kNothingWritten = "Nothing was written to the drive: its firmware is as it was.";
// These tests run without an update program beside them: the advice names
// the test program itself.
const std::string kHalfWritten =
    "The drive's flash may be half-written. Do not switch off or restart the computer yet: first run " +
    ExecutablePath() +
    " /au with the same rights as this program; it takes the drive in whatever state this run left it. If it does "
    "not bring the drive back, contact your vendor.";

}  // namespace

class GuidanceTest : public UpdateTest {};

TEST_F(GuidanceTest, EachEndingsBoxKeepsItsTextAndGuidesByItsRange) {
  const struct {
    const char* name;
    const char* drive;
    int status;
    std::string text;  // the box's main text, unchanged
    std::string informative;
  } cases[] = {
      {"updated", "", 0, EndingOf(Ending::Updated).text, ""},
      {"refused by its page", "set d page 7 0x4E\n", 11, "FW does not match with device !!", kNothingWritten},
      {"flash write failed", "fault d fail write-flash nth 2 status err\n", 20,
       "Error 911!\nPlease contact your vendor!", kHalfWritten},
      {"back in boot mode", "set d restart-mode boot\n", 24, NotOnReleaseText("BOOT", "boot mode", VersionLabelText()),
       kHalfWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start(Drive("d", 3, "RA6K", c.drive));
    Click();
    EXPECT_EQ(App.ExitStatus, c.status);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, c.text);
    EXPECT_EQ(messages[0].Informative, c.informative);
  }
}

// The evaluation's "no device" box says no more than that; the loader's
// reason for a missing layer goes under it, and on stderr once, for a
// terminal that started the window.
TEST_F(GuidanceTest, NoDeviceBoxNamesTheLayerThatCouldNotBeLoaded) {
  DriveAccess.LayerDirectory = "/nonexistent-layer-folder";
  std::fflush(stderr);
  FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  const int saved = dup(2);
  dup2(fileno(captured), 2);
  OpenShown();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string err(4096, '\0');
  std::rewind(captured);
  err.resize(std::fread(err.data(), 1, err.size(), captured));
  std::fclose(captured);
  const std::string line = "varnok: The ASPI layer /nonexistent-layer-folder/wnaspi32.so could not be loaded (";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;

  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, "You don't have administrator right to process.\n or No device is recognized!");
  EXPECT_EQ(messages[0].Informative.rfind(
                "The ASPI layer /nonexistent-layer-folder/wnaspi32.so could not be loaded (cannot open shared object "
                "file: No such file or directory)",
                0),
            0u)
      << messages[0].Informative;
}

// The command in the advice is typed at a shell as printed: a path with
// blanks or quotes stays one word.
TEST(CommandWordTest, QuotesWhatTheShellWouldTakeApart) {
  const struct {
    const char* path;
    const char* word;
  } cases[] = {
      {"/usr/bin/varnok", "/usr/bin/varnok"},
      {"/opt/varnok-1.0+x/bin/varnok", "/opt/varnok-1.0+x/bin/varnok"},
      {"/home/ann/Firmware tools/varnok", "'/home/ann/Firmware tools/varnok'"},
      {"/home/ann/it's/varnok", "'/home/ann/it'\\''s/varnok'"},
      {"/tmp/$(reboot)/varnok", "'/tmp/$(reboot)/varnok'"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandWord(c.path), c.word) << c.path;
}
