// The update from the click to the ending, observed as the drive and the
// person see it: the drive's trace, flash and revision, the boxes shown, the
// window's state and the exit status.
#include <QLabel>

#include "tests/update/update_fixture.h"

using namespace update_fixture;

namespace {

// A successful run: two page reads, the page written back, an inquiry, start-stop with 0 then 2,
// then 52 flash writes of 0x8000 bytes each, which makes 52 × 0x8000 = 0x1A0000 bytes; then the
// commit, two test-unit-ready requests and a last inquiry.
const char* const kNormalRun = "rpage rpage wpage inq ss0 ss2 wflash*52 commit tur tur inq";
// The prefix every run sends before it decides whether to write; endings decided by revision, like
// the letter or already-current cases, stop right after it.
const char* const kGates = "rpage rpage wpage inq";

// One ending per row; `drive` is appended to the line Drive builds for drive d, so it can override
// the revision, page bytes or faults.
struct EndingCase {
  const char* name;
  const char* drive;  // settings of drive d (RA6K unless set)
  bool autoMode;
  // Passed through Expand and compared with every traced request; an empty string means no request
  // reached the drive at all.
  const char* kinds;  // every request of the sequence
  Ending ending;
  // True when exactly one message box must appear; false when none may.
  bool boxShown;
};

// Every ending of the sequence on the shipped RA7D package.
const EndingCase kEndingCases[] = {
    {"updated", "", false, kNormalRun, Ending::Updated, true},
    {"updated silently in AutoMode", "", true, kNormalRun, Ending::Updated, false},
    {"other family not queued", "set d revision BA6K\n", false, "", Ending::NoMatchingDrive, true},
    {"refused by page byte 7 N", "set d page 7 0x4E\n", false, "rpage", Ending::DriveRefusedByPage, true},
    {"refused by page byte 7 o in AutoMode", "set d page 7 0x6F\n", true, "rpage", Ending::DriveRefusedByPage,
     true},
    {"lower-case second letter", "set d revision Ra6K\n", false, kGates, Ending::DriveRefusedByLetter, false},
    {"already current", "set d revision RA7D\n", false, kGates, Ending::AlreadyCurrent, true},
    {"already current in AutoMode", "set d revision RA7D\n", true, kGates, Ending::AlreadyCurrent, false},
    {"letters weigh more than digits", "set d revision RA6Z\n", false, kGates, Ending::AlreadyCurrent, true},
    {"write fails at chunk 5", "fault d fail write-flash nth 5 status err sense 3/0C/00\n", false,
     "rpage rpage wpage inq ss0 ss2 wflash*5", Ending::WriteFailed, true},
    {"write fails in AutoMode", "fault d fail write-flash nth 52 status aborted\n", true,
     "rpage rpage wpage inq ss0 ss2 wflash*52", Ending::WriteFailed, true},
    {"drive never answers again", "set d silent 5 invalid-ha\n", false,
     "rpage rpage wpage inq ss0 ss2 wflash*52 commit tur inq inq inq inq", Ending::DriveNotBack, true},
    {"drive answers the second identification read", "set d silent 2 aborted\nset d unit-attentions 0\n", false,
     "rpage rpage wpage inq ss0 ss2 wflash*52 commit tur inq inq", Ending::Updated, true},
    // Not retried, and no revision to judge the drive by.
    {"identification read refused otherwise", "fault d fail inquiry nth 5 status err\n", false, kNormalRun,
     Ending::DriveNotBack, true},
};

}  // namespace

// Each case runs in a fresh fixture: TearDown then SetUp rebuild the emulated drives and the
// application state, so AutoMode, the trace and the messages of one case cannot leak into the
// next.
TEST_F(UpdateTest, EveryEndingShowsItsBoxKeepsTheWindowLockedAndSetsItsStatus) {
  for (const EndingCase& c : kEndingCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // In AutoMode, Click presses nothing and only waits for TerminateRequested, so the automatic
    // start runs the sequence.
    App.AutoMode = c.autoMode;
    TfrmMain& form = Start(Drive("d", 0, "RA6K", c.drive));
    Click();
    // The row gives the text, caption, flags, exit status and system-menu rule that this ending is
    // checked against.
    const EndingRow& row = EndingOf(c.ending);
    EXPECT_EQ(Kinds(), Expand(c.kinds));
    if (c.boxShown) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].Text, row.text);
      // A null caption in the row means the box has no caption, and its Caption is then expected
      // empty.
      EXPECT_EQ(messages[0].HasCaption, row.caption != nullptr);
      EXPECT_EQ(messages[0].Caption, row.caption ? row.caption : "");
      EXPECT_EQ(messages[0].Flags, row.flags);
    } else {
      EXPECT_TRUE(messages.empty());
    }
    // Whatever the ending, the run terminates and the window stays locked: UPDATE, EXIT and the
    // drive list are disabled, Timer2 has stopped and AspiModule is cleared; BusyFlag stays 1 for
    // every ending except Updated.
    EXPECT_EQ(App.ExitStatus, row.exitStatus);
    EXPECT_TRUE(App.TerminateRequested);
    EXPECT_EQ(DriveAccess.AspiModule, nullptr);
    EXPECT_EQ(form.HasSystemMenu(), row.restoresSystemMenu);
    EXPECT_FALSE(form.bbFlash->isEnabled());
    EXPECT_FALSE(form.bbExit->isEnabled());
    EXPECT_FALSE(form.cbDrv->isEnabled());
    EXPECT_FALSE(form.Timer2->isActive());
    EXPECT_EQ(App.BusyFlag, c.ending == Ending::Updated ? 0 : 1);
  }
}

TEST_F(UpdateTest, NormalRunWritesTheImageCommitsAndShowsTheNewRevision) {
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  Click();
  const std::vector<Traced> requests = Requests();
  ASSERT_EQ(requests.size(), Expand(kNormalRun).size());
  // Six requests come before the first chunk (rpage rpage wpage inq ss0 ss2), so chunk i is
  // request 6 + i, written at i × 0x8000; for example chunk 51 starts at 0x198000 and ends at
  // 0x19FFFF.
  for (uint32_t i = 0; i < 52; ++i) {
    EXPECT_EQ(requests[6 + i].cdb, WriteCdb(i * 0x8000, 0x8000)) << i;
    EXPECT_EQ(requests[6 + i].status, "01");
  }
  // Request 58 = 6 + 52, the commit over the whole 0x1A0000 bytes from address 0 with mode 0.
  EXPECT_EQ(requests[58].cdb, CommitCdb(0, 0x1A0000, 0));
  EXPECT_EQ(requests[59].sense, "6/29/00");  // the restart's unit attention, asked again at once
  // The second test-unit-ready, after the unit attention, succeeds.
  EXPECT_EQ(requests[60].status, "01");
  // ss0 and ss2 differ only in CDB byte 4, the byte KindOf reads to name them.
  EXPECT_EQ(requests[4].cdb, "1B0000000000000000000000");
  EXPECT_EQ(requests[5].cdb, "1B0000000200000000000000");

  // The flash holds image bytes 0x100000 + address on; the rest is untouched.
  EXPECT_EQ(Flash(0, 0x1A0000), Image(kRawDataStart, 0x1A0000));
  // 0x1A0000 + 0x60000 = 0x200000, so the rest of the flash up to that address still reads 0xFF.
  EXPECT_EQ(Flash(0x1A0000, 0x60000), std::vector<uint8_t>(0x60000, 0xFF));
  EXPECT_EQ(Revision(), "RA7D");
  EXPECT_EQ(Emu().CommitCount(0, 0), 1);
  // After the update the list entry is rebuilt with the new revision and stays selected.
  EXPECT_EQ(form.cbDrv->itemText(0), "VEM     RPX-650 DVD-RW  RA7D  (0:0)");
  EXPECT_EQ(form.cbDrv->currentIndex(), 0);
  EXPECT_EQ(form.labBefore->text(), "RA7D");
  EXPECT_EQ(form.ProgressBar1->value(), 60);
  EXPECT_EQ(TicksWaited(), 3 + 5);
}

// Preset page bytes 7, 5 and 100 show which bytes the write-back may touch; the before copy is
// read after Start, so it holds the page as the evaluation left it.
TEST_F(UpdateTest, PageIsWrittenBackWithThePatchBytesAndNothingElseChanged) {
  UseOwnPackage("RPX-650", "RA7D");
  package_fixture::SetPatchBytes(block, 0x11, 0x22);
  Start(Drive("d", 0, "RA6K", "set d page 7 0x41\nset d page 5 0x05\nset d page 100 0x64\n"));
  uint8_t before[128], after[128];
  ASSERT_EQ(Emu().ReadPage(0, 0, before), 0);
  Click();
  ASSERT_EQ(Emu().ReadPage(0, 0, after), 0);
  // The first patch byte lands in page byte 6 and the second in byte 5, overwriting the preset
  // 0x05; byte 7, byte 100 and every other byte must come back as they were.
  before[6] = 0x11;
  before[5] = 0x22;
  EXPECT_EQ(std::vector<uint8_t>(after, after + 128), std::vector<uint8_t>(before, before + 128));
}

// With the shipped package the page is still read twice and written back, but byte for byte the
// same.
TEST_F(UpdateTest, UnpatchedPageIsReadTwiceAndWrittenBackUnchanged) {
  Start(Drive("d", 0, "RA6K", "set d page 7 0x61\nset d page 6 0x06\n"));
  uint8_t before[128], after[128];
  ASSERT_EQ(Emu().ReadPage(0, 0, before), 0);
  Click();
  ASSERT_EQ(Emu().ReadPage(0, 0, after), 0);
  EXPECT_EQ(std::vector<uint8_t>(after, after + 128), std::vector<uint8_t>(before, before + 128));
  EXPECT_EQ(FirstKinds(3), Expand("rpage rpage wpage"));
}

TEST_F(UpdateTest, PageThatCannotBeReadAgainIsNeverWrittenBack) {
  // Evaluation reads the page once; the sequence's first read works, its second fails.
  Start(Drive("d", 0, "RA6K", "fault d fail read-page nth 3 status err sense 4/44/00\n"));
  Click();
  // The failed second read drops the write-back, and the sequence goes on to inq and ss0; it still
  // ends with the exit status 0 that the successful runs here also end with.
  EXPECT_EQ(FirstKinds(4), Expand("rpage rpage inq ss0"));
  EXPECT_EQ(App.ExitStatus, 0);
}

// The evaluation's read is the first one, so nth 2 fails the sequence's first read; byte 7 = 0x4E
// then goes untested, and the run is the normal one, write-back included.
TEST_F(UpdateTest, FirstPageReadFailingSkipsTheByte7Test) {
  Start(Drive("d", 0, "RA6K", "set d page 7 0x4E\nfault d fail read-page nth 2 status err sense 4/44/00\n"));
  Click();
  EXPECT_EQ(Kinds(), Expand("rpage rpage wpage inq ss0 ss2 wflash*52 commit tur tur inq"));
}

TEST_F(UpdateTest, FailedRevisionReadFallsBackToTheStoredValues) {
  // The drive is current, but its revision read fails: the gates compare with
  // the letter the evaluation stored and a version number of 0.
  Start(Drive("d", 0, "RA7D", "fault d fail inquiry nth 4 status aborted\n"));
  Click();
  // With a version number of 0 the current RA7D drive passes the gates and is written as in a
  // normal run.
  EXPECT_EQ(Kinds(), Expand(kNormalRun));
  EXPECT_EQ(UpdateSequence.DriveVersionNumber, 0);
}

// a and c match the release and b does not, so the queue holds two entries; the last one, c at
// 0:2, is taken and removed, which leaves Count at 1.
TEST_F(UpdateTest, LastQueueEntryIsTakenAndEveryRequestGoesToIt) {
  TfrmMain& form = Start(Drive("a", 0, "RA6K") + Drive("b", 1, "BA6K") + Drive("c", 2, "RA5K"));
  ASSERT_EQ(Evaluation.UpdateQueue.Count, 2);
  Click();
  EXPECT_EQ(Evaluation.UpdateQueue.Count, 1);
  for (const Traced& r : Requests()) EXPECT_EQ(r.address, "0:2") << r.cdb;
  EXPECT_EQ(Revision(2), "RA7D");
  EXPECT_EQ(Revision(0), "RA6K");
  EXPECT_EQ(form.cbDrv->currentIndex(), 2);
  EXPECT_EQ(form.cbDrv->itemText(2), "VEM     RPX-650 DVD-RW  RA7D  (0:2)");
}

// The person picks entries in this order (none: the queue decides), then
// clicks UPDATE; three identical drives, told apart by their addresses.
TEST_F(UpdateTest, UpdateWritesTheDriveLastPickedOrElseTheLastQueued) {
  struct PickCase {
    std::vector<int> picks;
    int written;
  } const cases[] = {{{}, 2}, {{0}, 0}, {{1}, 1}, {{0, 1}, 1}, {{2, 0}, 0}};
  for (const PickCase& c : cases) {
    SCOPED_TRACE("written " + std::to_string(c.written));
    TearDown();
    SetUp();
    TfrmMain& form = Start(Drive("a", 0, "RA6K") + Drive("b", 1, "RA6K") + Drive("c", 2, "RA6K"));
    ASSERT_EQ(Evaluation.UpdateQueue.Count, 3);
    QStringList entries;
    for (int i = 0; i < form.cbDrv->count(); ++i) entries << form.cbDrv->itemText(i);
    EXPECT_EQ(entries, QStringList({"VEM     RPX-650 DVD-RW  RA6K  (0:0)", "VEM     RPX-650 DVD-RW  RA6K  (0:1)",
                                    "VEM     RPX-650 DVD-RW  RA6K  (0:2)"}));
    // Pick sets the index and emits activated, as a person's choice does.
    for (int pick : c.picks) Pick(form, pick);
    if (!c.picks.empty()) {
      EXPECT_EQ(form.labUpdate->text(), "RA7D");
    }
    // Cleared after the picks, so only the update's own requests are compared.
    Emu().TraceClear();
    Click();
    EXPECT_EQ(App.ExitStatus, 0);
    EXPECT_EQ(Kinds(), Expand(kNormalRun));
    const std::string address = "0:" + std::to_string(c.written);
    for (const Traced& r : Requests()) EXPECT_EQ(r.address, address) << r.cdb;
    // Only the written target changes revision; the other two keep RA6K.
    for (int target = 0; target < 3; ++target) EXPECT_EQ(Revision(target), target == c.written ? "RA7D" : "RA6K");
    EXPECT_EQ(form.cbDrv->currentIndex(), c.written);
    EXPECT_EQ(form.cbDrv->itemText(c.written), "VEM     RPX-650 DVD-RW  RA7D  (" + QString::fromStdString(address) + ")");
  }
}

// A pick the release cannot go to: "-" after the update, and UPDATE shows
// why, writes nothing and leaves the window to another pick.
TEST_F(UpdateTest, PickedDriveThatCannotTakeTheReleaseIsRefusedAndAnotherPickWorks) {
  struct RefusedCase {
    int target;
    const char* revision;
    const char* reason;
  } const cases[] = {
      {1, "BA6K", "VEM RPX-650 DVD-RW at 0:1) cannot take RA7D: not a drive this release is made for"},
      {2, "RA7D", "VEM RPX-650 DVD-RW at 0:2) cannot take RA7D: already as new as RA7D or newer"},
      {3, "Ra6K",
       "VEM RPX-650 DVD-RW at 0:3) cannot take RA7D: its revision's second letter 'a' is not the release's 'A'"},
      {4, "RA6K", "VEM RPX-650 DVD-RW at 0:4) cannot take RA7D: its drive information could not be read"},
      {5, "RA6K", "OTHER DVD at 0:5) cannot take RA7D: not a drive this release is made for"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.reason);
    TearDown();
    SetUp();
    // b is another family, c already current, d has a lower-case second letter, e fails its
    // drive-information read, and f has another vendor and ID triplet; only a at 0:0 can take the
    // release.
    TfrmMain& form = Start(Drive("a", 0, "RA6K") + Drive("b", 1, "BA6K") + Drive("c", 2, "RA7D") + Drive("d", 3, "Ra6K") +
                           Drive("e", 4, "RA6K", "fault e fail drive-info nth 1 status err\n") +
                           "drive f 0 5 vendor OTHER product DVD revision RA6K\nset f triplet 10EF20DF30CF\n");
    Pick(form, c.target);
    // "-" marks a pick the release cannot go to.
    EXPECT_EQ(form.labUpdate->text(), "-");
    Emu().TraceClear();
    Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, std::string("The drive you picked (") + c.reason +
                                    ".\nNothing was written. Pick another drive, or click CANCEL.");
    EXPECT_EQ(messages[0].Caption, "VuDizud");
    // A refusal sends no request and leaves the window usable: not terminated, not busy, controls
    // enabled and the system menu back.
    EXPECT_TRUE(Kinds().empty());
    EXPECT_FALSE(App.TerminateRequested);
    EXPECT_EQ(App.BusyFlag, 0);
    EXPECT_TRUE(form.bbFlash->isEnabled());
    EXPECT_TRUE(form.bbExit->isEnabled());
    EXPECT_TRUE(form.cbDrv->isEnabled());
    EXPECT_TRUE(form.HasSystemMenu());

    // A later valid pick updates only 0:0; the refused drive keeps its revision.
    Pick(form, 0);
    EXPECT_EQ(form.labUpdate->text(), "RA7D");
    Emu().TraceClear();
    messages.clear();
    Click();
    EXPECT_EQ(App.ExitStatus, 0);
    for (const Traced& r : Requests()) EXPECT_EQ(r.address, "0:0") << r.cdb;
    EXPECT_EQ(Revision(0), "RA7D");
    EXPECT_EQ(Revision(c.target), c.revision);
  }
}

// Nobody picks in an unattended run: the list is locked and the queue decides.
TEST_F(UpdateTest, InAutoModeThePickIsLockedAndTheQueueDecides) {
  App.AutoMode = true;
  TfrmMain& form = Start(Drive("a", 0, "RA6K") + Drive("b", 1, "RA6K"));
  EXPECT_FALSE(form.cbDrv->isEnabled());
  // The pick reaches the list anyway, yet the last queue entry, target 1, is what gets written.
  Pick(form, 0);  // as if a pick slipped through
  Click();
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_EQ(Revision(1), "RA7D");
  EXPECT_EQ(Revision(0), "RA6K");
}

TEST_F(UpdateTest, QueueEntryOutsideTheListEndsWithoutARequest) {
  Start(Drive("a", 0, "RA6K"));
  // Index 5 lies outside the one-entry list, so the run ends as NoMatchingDrive before any
  // request.
  Evaluation.UpdateQueue.Entries[0] = 5;
  Click();
  EXPECT_TRUE(Kinds().empty());
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::NoMatchingDrive).exitStatus);
}

TEST_F(UpdateTest, PickOnTheListDuringTheTransferChangesNothing) {
  // The 30 delay on each of b's flash writes keeps the transfer long enough for the 5 ms picker to
  // fire while it runs.
  TfrmMain& form = Start(Drive("a", 0, "RA6K") + Drive("b", 1, "RA6K", "fault b delay write-flash 30\n"));
  int picks = 0;
  QTimer picker;
  QObject::connect(&picker, &QTimer::timeout, [&] {
    // Picks count only while Channel.LongCommandMode is set, so picks > 0 proves at least one pick
    // came during the transfer.
    if (!Channel.LongCommandMode) return;
    form.cbDrv->setCurrentIndex(0);
    emit form.cbDrv->activated(0);
    ++picks;
  });
  picker.start(5);
  Click();
  EXPECT_GT(picks, 0);
  // All requests still go to 0:1, the drive the sequence started with.
  for (const Traced& r : Requests()) EXPECT_EQ(r.address, "0:1") << r.cdb;
  EXPECT_EQ(Revision(1), "RA7D");
  EXPECT_EQ(Revision(0), "RA6K");
}

TEST_F(UpdateTest, UpdateStartsOnlyOncePerRun) {
  TfrmMain& form = Start(Drive("d", 0, "RA6K", "set d revision RA7D\n"));
  Click();
  ASSERT_EQ(messages.size(), 1u);
  // The second start adds no box and no request beyond the gates already traced.
  form.bbFlashClick();  // a late automatic start, or a click that slipped through
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(Kinds(), Expand(kGates));
}

TEST_F(UpdateTest, MessageLoopEndsWithTheEndingsStatus) {
  struct LoopCase {
    const char* drive;
    Ending ending;
  } cases[] = {
      {"", Ending::Updated},
      {"set d revision Ra6K\n", Ending::DriveRefusedByLetter},
      {"fault d fail write-flash nth 1 status err\n", Ending::WriteFailed},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(EndingOf(c.ending).name);
    TearDown();
    SetUp();
    TfrmMain& form = Start(Drive("d", 0, "RA6K", c.drive));
    // The window is busy during the update and refuses to close; the ending
    // must end the loop all the same.
    QTimer::singleShot(0, [&form] { form.bbFlash->click(); });
    // A timer of this case only: it must not fire into a later one.
    bool watchdog = false;
    QTimer guard;
    guard.setSingleShot(true);
    // On timeout the loop exits with -1 and the flag is set, so a hung case fails instead of
    // blocking the test.
    QObject::connect(&guard, &QTimer::timeout, [&] {
      watchdog = true;
      if (RunningLoop()) RunningLoop()->exit(-1);
    });
    guard.start(30000);
    // The ending alone must end the loop, with the ending's own exit status, and leave no running
    // loop behind.
    EXPECT_EQ(RunMessageLoop(), EndingOf(c.ending).exitStatus);
    EXPECT_FALSE(watchdog);
    EXPECT_EQ(RunningLoop(), nullptr);
  }
}

TEST_F(UpdateTest, AutomaticStartAfterASlowEvaluationUpdatesOnce) {
  App.AutoMode = true;
  // Every request is delayed by 60, which stretches the evaluation across several Timer2 ticks.
  ConfigureDrives("adapter 0 targets 8\n" + Drive("d", 0, "RA6K", "fault d delay any 60\n"));
  Open();
  ASSERT_GE(RunClock.TicksOfWait, 3);  // Timer2's third tick came during the evaluation
  ASSERT_TRUE(WaitFor([] { return App.TerminateRequested; }, 30000));
  // After the first run has ended, more ticks pass so that a second automatic start would have
  // time to send requests.
  WaitTicks(5);  // long enough for a second automatic start
  int commits = 0;
  // Exactly one commit means the sequence ran once, with no box shown in AutoMode.
  for (const Traced& r : Requests()) commits += r.kind == "commit";
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(App.ExitStatus, 0);
  EXPECT_TRUE(messages.empty());
}
