// The trace lines and the configuration text, good and bad.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/emulated/emu_fixture.h"

namespace emutest {
namespace {

// The fixture is used unchanged; each test supplies its own configuration text.
class TraceConfig : public EmuTest {};

TEST_F(TraceConfig, OneLinePerExecuteRequestInCompletionOrder) {
  // flash-size requests are delayed by 30, so their line comes last: lines follow completion
  // order, not sending order.
  Configure("adapter 0 targets 8\ndrive d1 0 1\ntrace on\nfault d1 delay flash-size 30\n");
  // SC_GET_DEV_TYPE for target 1 on adapter 0 goes through SendASPI32Command but is not an execute
  // request.
  SRB_GDEVBlock g{};
  g.SRB_Cmd = SC_GET_DEV_TYPE;
  g.SRB_Target = 1;
  Api().SendASPI32Command(&g);  // discovery is not traced

  Request q = Inquiry(0, 1);
  q.Send();
  // This 9-byte command block appears in the trace padded with zeros to 12 bytes, with direction
  // IN, length 128, status 04 and sense 5/24/00.
  Request bad(0, 1, {0xF3, 0x0F, 0x02, 0, 0, 0, 8, 0, 0x80}, SRB_DIR_IN, 128);
  bad.Send();
  Request late = FlashSize(0, 1);
  ASSERT_EQ(uint32_t{SS_PENDING}, late.Send());
  // The 6 passed as the last argument makes its trace line list exactly 6 command bytes, where the
  // others list 12.
  Request six(0, 1, {0x1B, 0, 0, 0, 2}, 0, 0, 6);
  six.Send();
  // Target 7 holds no device; the request is still traced, with status 82 and zero sense.
  Request none = Tur(0, 7);
  none.Send();
  ASSERT_EQ(0, Api().WaitIdle(10000));

  // Each line holds adapter:target, the command bytes in hex, direction, transfer length, a
  // two-digit status and key/ASC/ASCQ. Lines are joined by newlines, with none after the last.
  EXPECT_EQ("0:1 120000002400000000000000 IN 36 01 0/00/00\n"
            "0:1 F30F02000000080080000000 IN 128 04 5/24/00\n"
            "0:1 1B0000000200 NONE 0 01 0/00/00\n"
            "0:7 000000000000000000000000 NONE 0 82 0/00/00\n"
            "0:1 F30E10000000000000000000 IN 4 01 0/00/00",
            Trace());
}

TEST_F(TraceConfig, TraceIsOffByDefaultAndClears) {
  // Without 'trace on' nothing is kept.
  Configure("adapter 0 targets 8\ndrive d1 0 1\n");
  Request q = Inquiry(0, 1);
  q.Send();
  EXPECT_EQ("", Trace());
  // A fresh Configure with trace on starts from an empty trace, and TraceClear empties it again.
  Configure("adapter 0 targets 8\ndrive d1 0 1\ntrace on\n");
  Request t = Tur(0, 1);
  t.Send();
  EXPECT_EQ("0:1 000000000000000000000000 NONE 0 01 0/00/00", Trace());
  Api().TraceClear();
  EXPECT_EQ("", Trace());
}

// A trace file gets the same lines as they complete, appended to what it
// held; a link in its place is never written through.
TEST_F(TraceConfig, TraceFileGetsEveryLineAndNeverFollowsALink) {
  const std::string dir = TempDir("trace"), file = dir + "/trace.txt";
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The file holds one line before Configure, so the test can tell that trace lines are appended
  // after it rather than replacing it.
  std::ofstream(file, std::ios::binary) << "earlier\n";
  Configure("adapter 0 targets 8\ndrive d1 0 1\nfault d1 delay tur 20\ntrace-file " + file + "\n");
  Request q = Inquiry(0, 1);
  q.Send();
  Request t = Tur(0, 1);
  ASSERT_EQ(uint32_t{SS_PENDING}, t.Send());
  ASSERT_EQ(0, Api().WaitIdle(10000));
  EXPECT_EQ("0:1 120000002400000000000000 IN 36 01 0/00/00\n"
            "0:1 000000000000000000000000 NONE 0 01 0/00/00",
            Trace());
  // The file ends each line with a newline, including the last one, which Trace() leaves out,
  // hence the added "\n".
  EXPECT_EQ("earlier\n" + Trace() + "\n", read(file));

#ifndef _WIN32
  const std::string victim = dir + "/victim", link = dir + "/link";
  std::ofstream(victim, std::ios::binary) << "precious\n";
  // link is a symbolic link to victim. Used as the trace file, it gets no line, while the
  // in-memory trace still records the TUR.
  std::filesystem::create_symlink(victim, link);
  Configure("adapter 0 targets 8\ndrive d1 0 1\ntrace-file " + link + "\n");
  Request again = Tur(0, 1);
  again.Send();
  EXPECT_EQ("0:1 000000000000000000000000 NONE 0 01 0/00/00", Trace());
  EXPECT_EQ("precious\n", read(victim));
#endif
  // This removes the temporary directory together with the file, victim and link.
  std::filesystem::remove_all(dir);
}

TEST_F(TraceConfig, TraceCopyReportsFullLength) {
  Configure("adapter 0 targets 8\ndrive d1 0 1\ntrace on\n");
  Request t = Tur(0, 1);
  t.Send();
  char small[8];
  std::fill(std::begin(small), std::end(small), 'x');
  // Worked: the TUR line is 46 characters. Trace returns that full length although only 4 bytes
  // fit, copies "0:1 " without a terminating zero, and leaves small[4] as 'x'.
  EXPECT_EQ(46u, Api().Trace(small, 4));
  EXPECT_EQ("0:1 x", std::string(small, 5));
}

TEST_F(TraceConfig, FullExampleIsAccepted) {
  // The text uses every keyword, comments after '#', and quoted values. With support 0x04 and two
  // adapters declared, GetASPI32SupportInfo gives 0x0402.
  Configure(R"(# two adapters, one drive with everything set
adapter 0 targets 8
adapter 1 targets 16
disk 0 0
drive d1 1 0 lun 0 vendor "VEM" product "RPX-650" revision RA6K
set d1 triplet 41BE02FD01FE
set d1 page 7 0x41     # tested before an update
set d1 info0 0x57
set d1 flash-size 0x100000
set d1 mode boot
set d1 fallback safe
set d1 restart-mode boot
set d1 new-revision RA7D
set d1 unit-attentions 2
set d1 silent 3 invalid-ha
fault d1 fail inquiry nth 2 status 0x04 sense 2/3A/00
fault d1 fail write-flash nth 5 status 0x02
fault d1 not-ready startstop 3
fault d1 no-medium tur 1
fault d1 delay write-flash 2500
fault d1 hang commit
fault d1 signal commit nth 2 28
support 0x04
trace on
)");
  EXPECT_EQ(0x0402u, Api().GetASPI32SupportInfo());
  // Drive d1 sits at adapter 1, target 0, and 'mode boot' makes it report BOOT.
  EXPECT_EQ("BOOT", Revision(1, 0));
  uint8_t page[128];
  // ReadPage fills 128 bytes, and the 'page 7 0x41' line set index 7.
  ASSERT_EQ(0, Api().ReadPage(1, 0, page));
  EXPECT_EQ(0x41, page[7]);
}

TEST_F(TraceConfig, BadLinesAreNamedAndLeaveNoAdapters) {
  struct Case {
    const char* text;
    const char* message;
  };
  // all gathers the limit cases first, whose pointers refer to the strings in limits, then the
  // fixed cases; it is only used while limits is alive.
  std::vector<Case> all;
  const Case cases[] = {
      {"adapter 0 targets 8\nadaptr 1 targets 8\n", "line 2: unknown keyword 'adaptr'"},
      {"adapter 1 targets 8\n", "line 1: adapters must be numbered"},
      {"adapter 0 targets 8\ndrive d1 1 0\n", "line 2: adapter 1 is not declared"},
      {"adapter 0 targets 8\ndisk 0 0\ndrive d1 0 0\n", "line 3: a device is already at 0:0"},
      {"adapter 0 targets 8\n\n# c\nset d9 mode boot\n", "line 4: no drive named 'd9'"},
      {"adapter 0 targets 8\ndrive d1 0 1\nset d1 triplet 41BE02\n", "line 3: triplet wants 12 hex digits"},
      {"adapter 0 targets 8\ndrive d1 0 1\nset d1 mode fast\n", "line 3: bad mode 'fast'"},
      {"adapter 0 targets 8\ndrive d1 0 1\nset d1 page 128 1\n", "line 3: bad page index '128'"},
      {"adapter 0 targets 8\ndrive d1 0 1 product \"RPX-650 DVD-RW 12X\"\n", "line 2: product"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 fail inquiry nth 0 status 4\n", "line 3: requests are counted from 1"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 fail eject nth 1 status 4\n", "line 3: unknown command kind 'eject'"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 fail tur nth 1 status 4 sense 2-3A-00\n", "line 3: bad sense"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 explode tur\n", "line 3: unknown fault shape 'explode'"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 signal tur nth 1 0\n", "line 3: signal 0 is no signal"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 signal tur nth 1\n", "line 3: 'fault' takes 6 value(s)"},
      {"adapter 0 targets 8\ndrive d1 0 1\nset d1 restart-mode off\n", "line 3: bad mode 'off'"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 corrupt read-flash nth 1\n",
       "line 3: 'corrupt' applies to write-flash only"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 corrupt write-flash nth 0\n", "line 3: requests are counted from 1"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 corrupt write-flash nth 1 at 4\n", "line 3: expected 'from'"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 corrupt write-flash nth 1 from 0x10000\n",
       "line 3: bad offset '0x10000'"},
      {"adapter 0 targets 8\ndrive d1 0 1\nfault d1 corrupt write-flash\n", "line 3: 'corrupt' takes write-flash"},
      {"adapter 0 targets 0x1G\n", "line 1: bad target count '0x1G'"},
      {"trace maybe\n", "line 1: want on or off"},
      {"trace-file\n", "line 1: 'trace-file' takes 1 value(s)"},
      {"adapter 0 targets 8\ndrive d1 0 1 vendor \"VEM\n", "line 2: unterminated quote"},
      // Lines counted the same with Windows line ends and without a last line end.
      {"adapter 0 targets 8\r\n\r\ndrive d1 1 0", "line 3: adapter 1 is not declared"},
      {"\n\n\nadapter 1 targets 8\n\n", "line 4: adapters must be numbered"},
  };
  // Past the limits that keep a damaged or hostile file from exhausting memory.
  std::string manyDrives = "adapter 0 targets 255\n", manyDevices = manyDrives, bigFlash = manyDrives;
  for (int t = 0; t <= 32; t++) manyDrives += "drive d" + std::to_string(t) + " 0 " + std::to_string(t) + "\n";
  for (int t = 0; t <= 64; t++) manyDevices += "disk 0 " + std::to_string(t) + "\n";
  for (int t = 0; t < 5; t++)
    bigFlash += "drive d" + std::to_string(t) + " 0 " + std::to_string(t) + "\nset d" + std::to_string(t) +
                " flash-size 0x4000000\n";
  const std::string limits[][2] = {
      {manyDrives, "line 34: more than 32 drives"},
      {manyDevices, "line 66: more than 64 devices"},
      {bigFlash, "line 10: the flash of all drives would take 258 MiB, more than 256"},
  };
  for (const auto& [text, message] : limits) all.push_back({text.c_str(), message.c_str()});
  for (const Case& c : cases) all.push_back(c);
  for (const Case& c : all) {
    char err[256] = "";
    EXPECT_EQ(-1, Api().Configure(c.text, err, sizeof err)) << c.text;
    // rfind(message, 0) == 0 means err begins with the expected text; a message may carry more
    // after it.
    EXPECT_EQ(0, std::string(err).rfind(c.message, 0)) << "got '" << err << "' for:\n" << c.text;
    EXPECT_EQ(std::string::npos, std::string(err).find('\n')) << err;
    // After a refused text, the support word holds SS_NO_ADAPTERS shifted into its second byte,
    // with zero in the low byte.
    EXPECT_EQ(uint32_t{SS_NO_ADAPTERS} << 8, Api().GetASPI32SupportInfo()) << c.text;
  }
}

}  // namespace
}  // namespace emutest
