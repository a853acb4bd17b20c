// "/verify": every chunk written is read back before the commit; a chunk that
// differs from the image, or a read the drive refuses, ends the run with
// nothing committed. Observed in the drive's trace, flash and revision, and
// in the box the person is shown.
#include "tests/update/update_fixture.h"

using namespace package_fixture;
using namespace update_fixture;

namespace {

constexpr const char* kGates = "rpage rpage wpage inq ss0 ss2 wflash*52";
const std::string kUpdatedBox = EndingOf(Ending::Updated).text;

struct VerifyCase {
  const char* name;
  bool verify;
  const char* fault;
  const char* kinds;  // after the gates and the 52 writes
  Ending ending;
  std::string box;
  const char* revision;
};

}  // namespace

TEST_F(UpdateTest, VerifyReadsEveryChunkBackAndCommitsOnlyWhatMatches) {
  const VerifyCase cases[] = {
      {"without /verify no read is sent", false, "", "commit tur tur inq", Ending::Updated, kUpdatedBox, "RA7D"},
      {"a good update", true, "", "rflash*52 commit tur tur inq", Ending::Updated, kUpdatedBox, "RA7D"},
      // The seventh chunk (flash 0x30000) holds wrong bytes from 0x123 on.
      {"a corrupted chunk", true, "fault d corrupt write-flash nth 7 from 0x123\n", "rflash*7",
       Ending::VerifyFailed, VerifyFailedText(0x30123, false), "RA6K"},
      {"a corrupted first byte", true, "fault d corrupt write-flash nth 52\n", "rflash*52", Ending::VerifyFailed,
       VerifyFailedText(0x198000, false), "RA6K"},
      {"a refused read", true, "fault d fail read-flash nth 3 status err sense 4/00/00\n", "rflash*3",
       Ending::VerifyFailed, VerifyFailedText(0x10000, true), "RA6K"},
      {"a read the layer aborts", true, "fault d fail read-flash nth 1 status aborted\n", "rflash",
       Ending::VerifyFailed, VerifyFailedText(0, true), "RA6K"},
      // What the read-back is for: without it the same drive takes the
      // wrong bytes and reports the release.
      {"a corrupted chunk without /verify", false, "fault d corrupt write-flash nth 7 from 0x123\n",
       "commit tur tur inq", Ending::Updated, kUpdatedBox, "RA7D"},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start(Drive("d", 0, "RA6K", c.fault));
    App.VerifyMode = c.verify;
    Click();
    EXPECT_EQ(Kinds(), Expand(std::string(kGates) + " " + c.kinds));
    const std::vector<Traced> requests = Requests();
    for (size_t i = 58; i < requests.size() && requests[i].kind == "rflash"; ++i)
      EXPECT_EQ(requests[i].cdb, ReadCdb(static_cast<uint32_t>(i - 58) * 0x8000, 0x8000)) << i;
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, c.box);
    if (c.ending == Ending::VerifyFailed) {
      EXPECT_FALSE(messages[0].HasCaption);
      EXPECT_TRUE(window->HasSystemMenu());
    }
    EXPECT_EQ(Emu().CommitCount(0, 0), c.ending == Ending::Updated ? 1 : 0);
    EXPECT_EQ(Revision(), c.revision);
  }
}

// The default run is the same run, request for request, as one with
// "/verify" once its reads are taken out.
TEST_F(UpdateTest, VerifyOnlyAddsTheReads) {
  std::vector<std::string> runs[2];
  int reads[2] = {};
  for (bool verify : {false, true}) {
    TearDown();
    SetUp();
    Start(Drive("d", 0, "RA6K"));
    App.VerifyMode = verify;
    Click();
    ASSERT_EQ(App.ExitStatus, 0);
    for (const std::string& line : TraceLines()) {
      if (KindOf(line.substr(line.find(' ') + 1)) == "rflash")
        ++reads[verify];
      else
        runs[verify].push_back(line);
    }
  }
  EXPECT_EQ(reads[0], 0);
  EXPECT_EQ(reads[1], 52);
  EXPECT_EQ(runs[0], runs[1]);
}

// The reads follow the plan's writes, the short last one included.
TEST_F(UpdateTest, VerifyReadsTheShortLastChunkOfAHeaderedImage) {
  Record record;
  record.TransferStart = 0x100;
  record.TransferLength = 2 * 0x8000 + 0x345;
  UseOwnPackage("RPX-610", "RA93", kLayoutHeadered, record);
  SetImageHeader(block, {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE}, 0);
  ASSERT_EQ(CheckPackage(block.data()), "");
  Start(Drive("d", 0, "RA6K", "fault d corrupt write-flash nth 3 from 0x345\n"));
  App.VerifyMode = true;
  Click();
  EXPECT_EQ(Kinds(), Expand("rpage rpage wpage inq ss0 ss2 prevent ss0 wflash*3 rflash*3"));
  const std::vector<Traced> requests = Requests();
  EXPECT_EQ(requests[11].cdb, ReadCdb(0x100, 0x8000));
  EXPECT_EQ(requests[12].cdb, ReadCdb(0x8100, 0x8000));
  EXPECT_EQ(requests[13].cdb, ReadCdb(0x10100, 0x346));
  // The odd length was rounded up: the last byte written is the one that differs.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, VerifyFailedText(0x10100 + 0x345, false));
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::VerifyFailed).exitStatus);
  EXPECT_EQ(Emu().CommitCount(0, 0), 0);
}

namespace {

// A layer that reports the read of the last chunk complete without filling
// the buffer, as a layer that drops a short transfer's residue would; every
// other request goes to the emulated drive.
SendASPI32CommandFn emulatedSend = nullptr;
uint32_t ASPI_CALL LastReadLeftEmpty(void* record) {
  auto& srb = *static_cast<SRB_ExecSCSICmd*>(record);
  const uint8_t lastRead[] = {0xF3, 0x0F, 0x81, 0x00, 0x00, 0x19, 0x80, 0x00};
  if (std::equal(lastRead, lastRead + sizeof lastRead, srb.CDBByte)) {
    CompleteSrb(srb, SS_COMP);
    return SS_COMP;
  }
  return emulatedSend(record);
}

}  // namespace

// A read that brings nothing leaves the buffer as the previous read left it.
// The last two chunks here are alike (erased padding, as images have), so
// that previous chunk must not pass for the last.
TEST_F(UpdateTest, VerifyDoesNotTakeAnEmptyReadForTheChunk) {
  UseOwnPackage("RPX-660", "RA93");
  std::fill_n(block.begin() + kRawDataStart + 50 * 0x8000, 2 * 0x8000, uint8_t{0xFF});
  ASSERT_EQ(CheckPackage(block.data()), "");
  Start(Drive("d", 0, "RA6K"));
  emulatedSend = DriveAccess.SendCommand;
  DriveAccess.SendCommand = LastReadLeftEmpty;
  App.VerifyMode = true;
  Click();
  EXPECT_EQ(Kinds(), Expand(std::string(kGates) + " rflash*51"));  // the 52nd never reached the drive
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::VerifyFailed).exitStatus);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, VerifyFailedText(0x198000, false));
  EXPECT_EQ(Emu().CommitCount(0, 0), 0);
}
