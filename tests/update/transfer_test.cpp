// The three transfer procedures and the completion, each on a package of the
// test's own, observed in the drive's trace, flash and revision.
#include "tests/update/update_fixture.h"

using namespace package_fixture;
using namespace update_fixture;

namespace {

const std::vector<uint8_t> kTriplet = {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE};

struct CommitCase {
  const char* name;
  uint8_t variant;
  std::string fault;
  std::string commit;
  std::string kinds;
  Ending ending;
};

struct HoldCase {
  const char* name;
  const char* fault;
  const char* kinds;
  int ticks;  // waited during the whole sequence
  Ending ending;
};

struct ArrivalCase {
  const char* name;
  const char* drive;
  const char* kinds;  // after the commit
};

// Drive d answers the first-th to the last-th request of a kind so.
std::string Failing(const std::string& kind, int first, int last, const std::string& answer) {
  std::string faults;
  for (int n = first; n <= last; ++n)
    faults += "fault d fail " + kind + " nth " + std::to_string(n) + " status err " + answer + "\n";
  return faults;
}

}  // namespace

TEST_F(UpdateTest, BootModeDriveTakesProcedureTwoWithTheSameChunksAndCommit) {
  UseOwnPackage("RPX-650", "DA93");  // a D label looks for drives in safe mode
  Start(Drive("d", 0, "DA6K", "set d mode safe\n"));
  ASSERT_EQ(Evaluation.BootModeDrive, 1);
  Click();
  EXPECT_EQ(Kinds(), Expand("inq ss0 ss2 wflash*52 commit tur tur inq"));
  const std::vector<Traced> requests = Requests();
  for (uint32_t i = 0; i < 52; ++i) EXPECT_EQ(requests[3 + i].cdb, WriteCdb(i * 0x8000, 0x8000)) << i;
  EXPECT_EQ(requests[55].cdb, CommitCdb(0, 0x1A0000, 0));
  EXPECT_EQ(Flash(0, 0x1A0000), Image(kRawDataStart, 0x1A0000));
  EXPECT_EQ(Emu().DriveFlags(0, 0) & EMU_SAFE_MODE, 0);
  EXPECT_EQ(App.ExitStatus, 0);
}

TEST_F(UpdateTest, ProcedureOneCommitsByItsVariant) {
  const CommitCase cases[] = {
      {"mode 2, examined", 'Y', "", CommitCdb(0, 0x1A0000, 2), "wflash*52 commit tur tur inq", Ending::Updated},
      {"mode 2 refused", 'Y', "fault d fail commit nth 1 status err sense 5/24/00\n", CommitCdb(0, 0x1A0000, 2),
       "wflash*52 commit", Ending::CommitFailed},
      // Not examined, so the run goes on; the drive still runs its old
      // firmware, and says so.
      {"mode 0 refused, not examined", 0, "fault d fail commit nth 1 status err sense 5/24/00\n",
       CommitCdb(0x8000, 0x198000, 0), "wflash*52 commit tur inq", Ending::DriveNotOnRelease},
      // A commit met by a reset's unit attention was not carried out.
      {"mode 2 met by a reset", 'Y', Failing("commit", 1, 1, "sense 6/29/00"), CommitCdb(0, 0x1A0000, 2),
       "wflash*52 commit commit tur tur inq", Ending::Updated},
      {"mode 2 met by resets past the bound", 'Y', Failing("commit", 1, kResetResends + 1, "sense 6/29/00"),
       CommitCdb(0, 0x1A0000, 2), "wflash*52 commit*" + std::to_string(kResetResends + 1), Ending::CommitFailed},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // A mode-2 commit covers the flash from address 0, so only a transfer
    // from there passes the package check.
    Record record;
    record.TransferStart = c.variant == 'Y' ? 0 : 0x8000;
    UseOwnPackage("RMX-920", "RA93", 1, record);
    SetCommitVariant(block, c.variant);
    ASSERT_EQ(CheckPackage(block.data()), "");
    Start(Drive("d", 0, "RA6K", c.fault));
    Click();
    std::vector<std::string> kinds = Kinds();
    kinds.erase(kinds.begin(), kinds.begin() + 6);  // the gates and the eject
    EXPECT_EQ(kinds, Expand(c.kinds));
    const std::vector<Traced> requests = Requests();
    EXPECT_EQ(requests[6].cdb, WriteCdb(record.TransferStart, 0x8000));
    EXPECT_EQ(requests[57].cdb, WriteCdb(record.TransferStart + 51 * 0x8000, 0x8000));
    EXPECT_EQ(requests[58].cdb, c.commit);
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
    if (c.ending == Ending::CommitFailed) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].Text, "Error 972!!!\nPlease contact your vendor immediately!");
    }
    if (c.ending == Ending::DriveNotOnRelease) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].Text, NotOnReleaseText(Revision(), "", "RA93"));
      EXPECT_NE(Revision(), "RA93");
    }
  }
}

TEST_F(UpdateTest, ProcedureTwoHoldsAndStopsTheDriveInNormalMode) {
  // The eject's two requests come first and take the first two answers.
  const HoldCase cases[] = {
      {"stops at once", "", "prevent ss0 wflash*52 commit tur tur inq", 3 + 5, Ending::Updated},
      {"becoming ready three times", "fault d not-ready startstop 5\n", "prevent ss0*4 wflash*52 commit tur tur inq",
       3 + 3 + 5, Ending::Updated},
      {"unit attention, asked again at once", "fault d fail startstop nth 3 status err sense 6/29/00\n",
       "prevent ss0*2 wflash*52 commit tur tur inq", 3 + 5, Ending::Updated},
      {"no medium", "fault d no-medium startstop 3\n", "prevent ss0 wflash*52 commit tur tur inq", 3 + 5,
       Ending::Updated},
      {"never ready", "fault d not-ready startstop 1000\n", "prevent ss0*60", 3 + 59, Ending::DriveNotReady},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UseOwnPackage("RPX-610", "RA93");
    Start(Drive("d", 0, "RA6K", c.fault));
    Click();
    std::vector<std::string> kinds = Kinds();
    ASSERT_GE(kinds.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 6), Expand("rpage rpage wpage inq ss0 ss2"));
    kinds.erase(kinds.begin(), kinds.begin() + 6);
    EXPECT_EQ(kinds, Expand(c.kinds));
    EXPECT_EQ(TicksWaited(), c.ticks);
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
    if (c.ending == Ending::DriveNotReady) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].Text, EndingOf(Ending::DriveNotReady).text);
      EXPECT_TRUE(window->HasSystemMenu());
    }
  }
}

TEST_F(UpdateTest, HeaderedImageWithAnOddLengthEndsWithAShortChunkAndCommitsWhatWasWritten) {
  Record record;
  record.TransferStart = 0x100;
  record.TransferLength = 2 * 0x8000 + 0x345;
  UseOwnPackage("RPX-610", "RA93", kLayoutHeadered, record);
  SetImageHeader(block, kTriplet, 0);
  ASSERT_EQ(CheckPackage(block.data()), "");
  Start(Drive("d", 0, "RA6K"));
  Click();
  EXPECT_EQ(Kinds(), Expand("rpage rpage wpage inq ss0 ss2 prevent ss0 wflash*3 commit tur tur inq"));
  const std::vector<Traced> requests = Requests();
  EXPECT_EQ(requests[8].cdb, WriteCdb(0x100, 0x8000));
  EXPECT_EQ(requests[9].cdb, WriteCdb(0x8100, 0x8000));
  EXPECT_EQ(requests[10].cdb, WriteCdb(0x10100, 0x346));
  EXPECT_EQ(requests[11].cdb, CommitCdb(0x100, 0x10346, 0));
  // Read from the image's first byte on: flash address a holds image byte a.
  EXPECT_EQ(Flash(0x100, 0x10346), Image(0x100, 0x10346));
  EXPECT_EQ(Flash(0, 0x100), std::vector<uint8_t>(0x100, 0xFF));
  EXPECT_EQ(Flash(0x10446, 0x100), std::vector<uint8_t>(0x100, 0xFF));
  EXPECT_EQ(Revision(), "RA93");
}

TEST_F(UpdateTest, ProcedureThreeAlwaysWritesTheFullLength) {
  Record record;
  record.TransferLength = 0x100000;
  UseOwnPackage("RPX-660", "RA93", 1, record);
  Start(Drive("d", 0, "RA6K"));
  Click();
  EXPECT_EQ(Kinds(), Expand(std::string("rpage rpage wpage inq ss0 ss2 wflash*52 commit tur tur inq")));
  EXPECT_EQ(Requests()[58].cdb, CommitCdb(0, 0x1A0000, 0));
  EXPECT_EQ(Flash(0, 0x1A0000), Image(kRawDataStart, 0x1A0000));
}

// A length that leaves a short rest after the whole chunks would commit
// bytes never written: the package is refused before any drive is asked.
TEST_F(UpdateTest, RawTransferWithAShortRestIsRefusedAtStart) {
  Record record;
  record.TransferLength = 52 * 0x8000 + 0x4000;
  UseOwnPackage("RMX-920", "RA93", 1, record);
  EXPECT_NE(CheckPackage(block.data()).find("commit of 0x1A4000 bytes at flash address 0x0"), std::string::npos);
  Start(Drive("d", 0, "RA6K"));
  EXPECT_EQ(DriveAccess.DriveCount, 0);  // the layer was never asked for its drives
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::DamagedPackage).exitStatus);
}

TEST_F(UpdateTest, CompletionWaitsOutUnitAttentionsWithinItsBound) {
  const ArrivalCase cases[] = {
      {"good at once", "set d unit-attentions 0\n", "tur inq"},
      {"two unit attentions, then no medium", "set d unit-attentions 2\nfault d no-medium tur 1\n", "tur*3 inq"},
  };
  for (const ArrivalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start(Drive("d", 0, "RA6K", c.drive));
    Click();
    std::vector<std::string> kinds = Kinds();
    kinds.erase(kinds.begin(), kinds.begin() + 59);
    EXPECT_EQ(kinds, Expand(c.kinds));
    EXPECT_EQ(App.ExitStatus, 0);
  }
}

// The same requests, retries and waits whatever the drive answers; only the
// drive's own revision after the commit makes the run a success.
TEST_F(UpdateTest, RunEndsUpdatedOnlyWhenTheDriveReportsTheRelease) {
  struct VerdictCase {
    const char* name;
    const char* drive;
    const char* kinds;  // after the commit
    Ending ending;
    std::string box;  // "" for none (AutoMode leaves the success box out)
    const char* listed;  // the drive's list entry afterwards
  } const cases[] = {
      {"runs the release", "", "tur tur inq", Ending::Updated, "", "VEM     RPX-650 DVD-RW  RA7D"},
      {"comes back with its old firmware", "set d new-revision RA6K\n", "tur tur inq", Ending::DriveNotOnRelease,
       NotOnReleaseText("RA6K", "", "RA7D"), "VEM     RPX-650 DVD-RW  RA6K"},
      {"comes back in boot mode", "set d restart-mode boot\n", "tur tur inq", Ending::DriveNotOnRelease,
       NotOnReleaseText("BOOT", "boot mode", "RA7D"), "VEM     RPX-650 DVD-RW  BOOT"},
      // The release's label over code that does not start is no success.
      {"reports the release in safe mode", "set d restart-mode safe\n", "tur tur inq", Ending::DriveNotOnRelease,
       NotOnReleaseText("RA7D", "safe mode", "RA7D"), "VEM     RPX-SAFEDVD-RW  RA7D"},
      {"same letters, other case", "set d new-revision Ra7D\n", "tur tur inq", Ending::DriveNotOnRelease,
       NotOnReleaseText("Ra7D", "", "RA7D"), "VEM     RPX-650 DVD-RW  Ra7D"},
      // Aborted once, then answering: the retry's answer decides; the list
      // keeps its old entry.
      {"answers the second time", "fault d fail inquiry nth 5 status aborted\n", "tur tur inq inq", Ending::Updated,
       "", "VEM     RPX-650 DVD-RW  RA6K"},
      {"answers the second time, old firmware",
       "set d new-revision RA6K\nfault d fail inquiry nth 5 status aborted\n", "tur tur inq inq",
       Ending::DriveNotOnRelease, NotOnReleaseText("RA6K", "", "RA7D"), "VEM     RPX-650 DVD-RW  RA6K"},
      // An identification read refused with another status is not retried,
      // and tells nothing of the firmware.
      {"refuses the identification read", "fault d fail inquiry nth 5 status err sense 5/24/00\n",
       "tur tur inq", Ending::DriveNotBack, EndingOf(Ending::DriveNotBack).text, "VEM     RPX-650 DVD-RW  RA6K"},
      {"unit attention past the bound", "set d unit-attentions 1000\n", "tur*60 inq", Ending::DriveNotBack,
       EndingOf(Ending::DriveNotBack).text, "VEM     RPX-650 DVD-RW  RA6K"},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    App.AutoMode = true;
    TfrmMain& form = Start(Drive("d", 0, "RA6K", c.drive));
    Click();
    std::vector<std::string> kinds = Kinds();
    ASSERT_GE(kinds.size(), 59u);
    EXPECT_EQ(std::vector<std::string>(kinds.begin() + 58, kinds.end()), Expand("commit " + std::string(c.kinds)));
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
    std::vector<std::string> boxes;
    for (const ShownMessage& m : messages) boxes.push_back(m.Text);
    EXPECT_EQ(boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    EXPECT_EQ(form.cbDrv->itemText(0).toStdString(), std::string(c.listed) + "  (0:0)");
    // A failed verdict leaves the close box to the person.
    EXPECT_EQ(form.HasSystemMenu(), c.ending != Ending::Updated);
  }
}

// A recovery run on a drive in safe mode: the release's first letter marks
// the mode it looks for, which the restarted drive no longer reports.
TEST_F(UpdateTest, SafeModeDriveMustLeaveSafeModeToCountAsUpdated) {
  const struct {
    const char* name;
    const char* drive;
    Ending ending;
  } cases[] = {
      {"back in normal mode", "set d mode safe\nset d new-revision RA93\n", Ending::Updated},
      {"still in safe mode", "set d mode safe\nset d new-revision RA93\nset d restart-mode safe\n",
       Ending::DriveNotOnRelease},
      {"another version", "set d mode safe\nset d new-revision RA92\n", Ending::DriveNotOnRelease},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UseOwnPackage("RPX-650", "DA93");
    Start("drive d 0 0 revision DA6K\n" + std::string(c.drive));
    ASSERT_EQ(Evaluation.BootModeDrive, 1);
    Click();
    EXPECT_EQ(Kinds(), Expand("inq ss0 ss2 wflash*52 commit tur tur inq"));
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
  }
}

TEST_F(UpdateTest, BarMovesToFourFifthsThenToItsEndAndStaysEmptyForARangeOfZero) {
  struct BarCase {
    uint32_t progressMax;
    std::vector<int> positions;
  } cases[] = {{60, {48, 60}}, {7, {5, 7}}, {0, {}}};
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.progressMax);
    TearDown();
    SetUp();
    Channel.WorkerSliceMs = 60000;  // no step while a request runs
    Record record;
    record.ProgressMax = c.progressMax;
    UseOwnPackage("RPX-650", "RA93", 1, record);
    TfrmMain& form = Start(Drive("d", 0, "RA6K"));
    std::vector<int> positions;
    QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int value) { positions.push_back(value); });
    Click();
    EXPECT_EQ(positions, c.positions);
    EXPECT_LT(form.ProgressBar1->minimum(), form.ProgressBar1->maximum());  // never the busy animation
  }
}

TEST_F(UpdateTest, BootModeTransferWithARangeOfZeroKeepsTheBarEmptyWhileTheChannelSteps) {
  // A safe-mode drive and a headered RPX-610 image: parameters from the header,
  // ProgressMax 0, two slow chunks that outlast several wait slices.
  UseOwnPackage("RPX-610", "DA93", kLayoutHeadered);
  SetImageHeader(block, kTriplet, 0x10000 - kImageHeaderSize);
  ASSERT_EQ(CheckPackage(block.data()), "");
  TfrmMain& form = Start(Drive("d", 0, "DA6K", "set d mode safe\nfault d delay write-flash 100\n"));
  ASSERT_EQ(Evaluation.BootModeDrive, 1);
  int highest = 0;
  QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged,
                   [&](int value) { highest = std::max(highest, value); });
  Click();
  EXPECT_EQ(Kinds(), Expand("inq ss0 ss2 wflash*2 commit tur tur inq"));
  EXPECT_EQ(Requests()[5].cdb, CommitCdb(0, 0x10000, 0));
  EXPECT_EQ(highest, 0);
  EXPECT_EQ(form.ProgressBar1->value(), form.ProgressBar1->minimum());
  EXPECT_LT(form.ProgressBar1->minimum(), form.ProgressBar1->maximum());
  EXPECT_EQ(Flash(0, 0x10000), Image(0, 0x10000));
}

TEST_F(UpdateTest, ModelNoProcedureCoversIsRefusedBeforeAnythingIsSent) {
  UseOwnPackage("RPX-650", "RA93");
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  // The start-up check refuses such a package; this one changes after it.
  SetTarget(block, "RPX-999");
  Click();
  EXPECT_TRUE(Kinds().empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, EndingOf(Ending::NoProcedure).text);
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::NoProcedure).exitStatus);
  EXPECT_TRUE(form.HasSystemMenu());
}

TEST_F(UpdateTest, RequestsThatNeverReachTheDriveAreNotTakenForItsAnswers) {
  // The layer goes away at a given point of the run, so every later request
  // is refused by the channel and leaves the last real answer in place.
  struct RefusalCase {
    const char* after;  // the last request the drive receives
    std::string owner;  // the procedure that runs
    const char* kinds;
    Ending ending;
  } cases[] = {
      // The last real answer is a good one: a refused identification read
      // must not count as the drive being back.
      {"commit", "RPX-650", "rpage rpage wpage inq ss0 ss2 wflash*52 commit", Ending::DriveNotBack},
      // Refused stops wait a tick each and end at the bound.
      {"ss2", "RPX-610", "rpage rpage wpage inq ss0 ss2", Ending::DriveNotReady},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.after);
    TearDown();
    SetUp();
    UseOwnPackage(c.owner, "RA93");
    Start(Drive("d", 0, "RA6K"));
    QTimer release;
    QObject::connect(&release, &QTimer::timeout, [&] {
      const std::vector<std::string> kinds = Kinds();
      if (!kinds.empty() && kinds.back() == c.after) ReleaseAspi();
    });
    release.start(1);
    Click();
    EXPECT_EQ(Kinds(), Expand(c.kinds));
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, EndingOf(c.ending).text);
  }
}

// A request the drive met with a reset's unit attention (6/29, any ASCQ)
// was not carried out: the same request goes again, at most kResetResends
// times in a row, and is judged only then. Every other failure is judged at
// once.
TEST_F(UpdateTest, RequestsMetByAResetAreSentAgainWithinABound) {
  const struct ResetCase {
    const char* name;
    bool verify;
    std::string fault;
    std::string kinds;  // after the gates
    Ending ending;
    std::string box;
  } cases[] = {
      {"a write, once", false, Failing("write-flash", 10, 10, "sense 6/29/00"), "wflash*53 commit tur tur inq",
       Ending::Updated, EndingOf(Ending::Updated).text},
      {"a write, by bus device resets up to the bound", false,
       Failing("write-flash", 10, 9 + kResetResends, "sense 6/29/03"),
       "wflash*" + std::to_string(52 + kResetResends) + " commit tur tur inq", Ending::Updated,
       EndingOf(Ending::Updated).text},
      {"a write, past the bound", false, Failing("write-flash", 10, 10 + kResetResends, "sense 6/29/00"),
       "wflash*" + std::to_string(10 + kResetResends), Ending::WriteFailed, EndingOf(Ending::WriteFailed).text},
      {"a write met by a medium change", false, Failing("write-flash", 10, 10, "sense 6/28/00"), "wflash*10",
       Ending::WriteFailed, EndingOf(Ending::WriteFailed).text},
      {"a write met by another unit attention", false, Failing("write-flash", 10, 10, "sense 6/2A/01"),
       "wflash*10", Ending::WriteFailed, EndingOf(Ending::WriteFailed).text},
      // The resend fails with no sense of its own: the reset's sense still
      // in the copy must not send it a third time.
      {"a resent write that fails without sense", false,
       Failing("write-flash", 10, 10, "sense 6/29/00") + "fault d fail write-flash nth 11 status err\n",
       "wflash*11", Ending::WriteFailed, EndingOf(Ending::WriteFailed).text},
      // Not examined, but not carried out either: without the resend the
      // drive would come back with its old firmware.
      {"a mode-0 commit", false, Failing("commit", 1, 1, "sense 6/29/00"), "wflash*52 commit commit tur tur inq",
       Ending::Updated, EndingOf(Ending::Updated).text},
      {"a verify read", true, Failing("read-flash", 5, 5, "sense 6/29/01"),
       "wflash*52 rflash*53 commit tur tur inq", Ending::Updated, EndingOf(Ending::Updated).text},
      {"a verify read, past the bound", true, Failing("read-flash", 5, 5 + kResetResends, "sense 6/29/00"),
       "wflash*52 rflash*" + std::to_string(5 + kResetResends), Ending::VerifyFailed,
       VerifyFailedText(0x20000, true)},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    UseOwnPackage("RPX-650", "RA93");
    Start(Drive("d", 0, "RA6K", c.fault));
    App.VerifyMode = c.verify;
    Click();
    EXPECT_EQ(Kinds(), Expand("rpage rpage wpage inq ss0 ss2 " + c.kinds));
    // Each resend is the request met by the reset, byte for byte: taken
    // once each, the writes and reads walk the flash in order.
    std::vector<std::string> writes, reads;
    for (const Traced& r : Requests()) {
      std::vector<std::string>& sent = r.kind == "wflash" ? writes : reads;
      if ((r.kind == "wflash" || r.kind == "rflash") && (sent.empty() || sent.back() != r.cdb)) sent.push_back(r.cdb);
    }
    for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i], WriteCdb(uint32_t(i) * 0x8000, 0x8000)) << i;
    for (size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(reads[i], ReadCdb(uint32_t(i) * 0x8000, 0x8000)) << i;
    EXPECT_EQ(App.ExitStatus, EndingOf(c.ending).exitStatus);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, c.box);
    EXPECT_EQ(Revision(), c.ending == Ending::Updated ? "RA93" : "RA6K");
    if (c.ending == Ending::Updated) EXPECT_EQ(Flash(0, 0x1A0000), Image(kRawDataStart, 0x1A0000));
  }
}
