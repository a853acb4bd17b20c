/*
 * Tests the drive evaluation that runs while the main window opens. Each test describes emulated
 * drives as text, opens the window, and then checks the message boxes, the drive list, the update
 * queue, the boot-mode flag, the package's transfer values and the traced commands. Because the
 * evaluation runs inside Open, UseOwnPackage and any hooks or App flags must be set before Start.
 * Tests that loop over cases call TearDown and SetUp before each case, so every case starts from a
 * fresh fixture.
 */
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "update/endings.h"
#include "drive/commands.h"
#include "tests/package/package_fixture.h"
#include "tests/support/emulated_window_fixture.h"

using namespace package_fixture;

namespace {

// Traced commands read "adapter:target hex"; these four name commands sent to adapter 0, target 0,
// as they appear in a single-drive trace.
const std::string kInquiry0 = "0:0 120000002400000000000000";
const std::string kDriveInfo0 = "0:0 F30E02000000000000000000";
const std::string kReadPage0 = "0:0 F30F02000000070080000000";
const std::string kWritePage0 = "0:0 F30F01000000070080000000";

// Builds the trace form for adapter 0, the only adapter Start configures; Cdb(3, x) gives "0:3 "
// followed by x.
std::string Cdb(int target, const std::string& cdb) { return "0:" + std::to_string(target) + " " + cdb; }
// These helpers let multi-drive traces be compared per target; InquiryOf(0) equals kInquiry0.
std::string InquiryOf(int t) { return Cdb(t, "120000002400000000000000"); }
std::string DriveInfoOf(int t) { return Cdb(t, "F30E02000000000000000000"); }
std::string ReadPageOf(int t) { return Cdb(t, "F30F02000000070080000000"); }
std::string FlashSizeOf(int t) { return Cdb(t, "F30E10000000000000000000"); }

// A drive with a given revision, on adapter 0 at the given target.
std::string Drive(const std::string& name, int target, const std::string& revision, const std::string& extra = "") {
  // Drive("d", 0, "RA6K") gives "drive d 0 0 revision RA6K\n". Any extra "set" or "fault" lines
  // follow and name the drive they apply to.
  return "drive " + name + " 0 " + std::to_string(target) + " revision " + revision + "\n" + extra;
}

// The fixture wraps the emulated window, with helpers to start a run, swap the package, and read
// back the queue and the list.
class EvaluationTest : public EmulatedWindowTest {
 protected:
  // Builds the window, which runs the evaluation against these drives.
  TfrmMain& Start(const std::string& drives) {
    // One adapter with eight targets, so target numbers 0 to 7 are free for the drives string.
    ConfigureDrives("adapter 0 targets 8\n" + drives);
    return Open();
  }
  // A package of our own, for labels and models that select other cases.
  void UseOwnPackage(const std::string& target, const std::string& label) {
    // Builds a package for the given model and label, then writes a six-byte ID triplet at
    // 0x190000, the offset the record test also expects as IdBlockOffset.
    block = MakeBlock(target, label, 1);
    SetRawIdTriplet(block, 0x190000, {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE});
    // Only case-A models get this boot-mode code size;
    // BootModeTargetWithTheRightFlashSizeTakesTheHeader reads it back as the transfer length.
    if (IsCaseAModel(target)) SetRawCodeSizeForBootMode(block, 0x1A0000);
    // An ASSERT in a void helper returns only from the helper, so a rejected package is never
    // installed, but the calling test keeps running.
    ASSERT_EQ(CheckPackage(block.data()), "");
    UsePackage(block.data());
  }
  // Copies just the first Count entries, so a queue holding drives 0 and 3 compares as {0, 3}.
  std::vector<uint8_t> Queue() const {
    return {Evaluation.UpdateQueue.Entries, Evaluation.UpdateQueue.Entries + Evaluation.UpdateQueue.Count};
  }
  // Reads the combo box texts in order, one entry per listed target, including drives that did not
  // answer.
  QStringList Entries() const {
    QStringList items;
    for (int i = 0; i < window->cbDrv->count(); ++i) items << window->cbDrv->itemText(i);
    return items;
  }

  // Held as a member so the bytes handed to UsePackage by pointer last as long as the test.
  std::vector<uint8_t> block;
};

}  // namespace

// A disk is not a compatible drive. The run shows one information box and a panel in place of the
// list, yet the package label still fills labUpdate, nothing is traced and the program is not
// ended.
TEST_F(EvaluationTest, NoDriveShowsOneBoxAndAWindowWithoutList) {
  TfrmMain& form = Start("disk 0 0\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, "You don't have administrator right to process.\n or No device is recognized!");
  EXPECT_TRUE(messages[0].HasCaption);
  EXPECT_EQ(messages[0].Caption, "VuDizud");
  EXPECT_EQ(messages[0].Flags, MB_ICONINFORMATION);
  form.show();
  EXPECT_FALSE(form.cbDrv->isVisible());
  EXPECT_FALSE(form.pCtrl->isVisible());
  EXPECT_TRUE(form.Panel1->isVisible());
  EXPECT_EQ(form.Panel1->text(), "No Compatible Drive");
  EXPECT_EQ(form.labUpdate->text(), "RA7D");
  EXPECT_TRUE(form.labBefore->text().isEmpty());
  EXPECT_FALSE(App.TerminateRequested);
  EXPECT_TRUE(TraceLines().empty());
}

// RA6K shares both letters with the package label and is older, so the drive is queued. The trace
// shows the listing inquiries, the drive-info request, and the loop's inquiry and page read.
TEST_F(EvaluationTest, OlderDriveOfTheRightFamilyIsListedShownAndQueued) {
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Entries(), QStringList({"VEM     RPX-650 DVD-RW  RA6K  (0:0)"}));
  EXPECT_EQ(form.cbDrv->currentIndex(), 0);
  EXPECT_EQ(form.labBefore->text(), "RA6K");
  EXPECT_EQ(form.labUpdate->text(), "RA7D");
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0}));
  EXPECT_EQ(Evaluation.BootModeDrive, 0);
  EXPECT_EQ(TracedCdbs(), std::vector<std::string>({kInquiry0, kInquiry0, kDriveInfo0, kInquiry0, kReadPage0}));
  form.show();
  EXPECT_TRUE(form.pCtrl->isVisible());
  EXPECT_TRUE(form.bbFlash->isEnabled());
  EXPECT_TRUE(form.Timer2->isActive());
}

// These values come straight from the default package's record, including the letters and version
// the evaluation compares drives against.
TEST_F(EvaluationTest, TransferParametersComeFromTheRecord) {
  Start(Drive("d", 0, "RA6K"));
  EXPECT_EQ(Package.TransferParameters.TransferStart, 0u);
  EXPECT_EQ(Package.TransferParameters.TransferLength, 0x1A0000u);
  EXPECT_EQ(Package.TransferParameters.ChunkSize, 0x8000u);
  EXPECT_EQ(Package.TransferParameters.ProgressMax, 60u);
  EXPECT_EQ(Package.IdBlockOffset, 0x190000u);
  EXPECT_EQ(Package.ImageLayout, 1);
  EXPECT_EQ(Evaluation.PackageRevision.FirstLetter, 'R');
  EXPECT_EQ(Evaluation.PackageRevision.SecondLetter, 'A');
  EXPECT_EQ(Evaluation.PackageRevision.VersionNumber, 90);
}

// The first letter differs from the package's, so the loop stops before the page read, and the
// drive stays listed.
TEST_F(EvaluationTest, DriveOfAnotherFamilyIsListedButNotQueued) {
  TfrmMain& form = Start(Drive("d", 0, "BA6K"));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(form.labBefore->text(), "BA6K");
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(TracedCdbs(), std::vector<std::string>({kInquiry0, kInquiry0, kDriveInfo0, kInquiry0}));
}

TEST_F(EvaluationTest, BlankDriveTakesTheImageTripletAndIsQueued) {
  // The drive's triplet is cleared, so evaluation writes the package's triplet into the page; it
  // lands in the last six bytes of the 128-byte page.
  Start(Drive("d", 0, "RA6K", "set d triplet 000000000000\n"));
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0}));
  EXPECT_EQ(TracedCdbs().back(), kWritePage0);
  uint8_t page[128];
  ASSERT_EQ(Emu().ReadPage(0, 0, page), 0);
  EXPECT_EQ(std::vector<uint8_t>(page + 122, page + 128), std::vector<uint8_t>({0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE}));
}

// An interrupted update leaves an RPX-650 in boot or in safe mode; the
// shipped release takes both, though its letter asks for neither.
TEST_F(EvaluationTest, ShippedReleaseTakesDrivesInBootAndSafeMode) {
  // Drive d is in boot mode, e in safe mode and f in normal mode. Only d and e are queued, and f
  // is marked NotInBootMode.
  Start(Drive("d", 0, "RA6K", "set d mode boot\n") + Drive("e", 1, "RA6K", "set e mode safe\n") +
        Drive("f", 2, "RA6K"));
  EXPECT_EQ(Evaluation.BootModeDrive, 1);
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0, 1}));
  EXPECT_EQ(Evaluation.Findings[2], DriveFinding::NotInBootMode);
}

TEST_F(EvaluationTest, BootDriveUnderAnALabelQueuesOnlyDrivesInBootModeUnasked) {
  // Under an A label only boot mode is sought. Drives b (normal) and c (another revision) are
  // refused, the last queued drive (target 3) is selected, and its shown revision reads "BOOT".
  UseOwnPackage("RPX-650", "AS93");
  TfrmMain& form = Start(Drive("a", 0, "AS6K", "set a mode boot\n") + Drive("b", 1, "AS6K") + Drive("c", 2, "XX1K") +
                         Drive("e", 3, "AS6K", "set e mode boot\n"));
  EXPECT_EQ(Evaluation.BootModeDrive, 1);
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0, 3}));
  EXPECT_EQ(Evaluation.Findings[1], DriveFinding::NotInBootMode);
  EXPECT_EQ(Evaluation.Findings[2], DriveFinding::NotInBootMode);
  EXPECT_EQ(form.cbDrv->currentIndex(), 3);
  EXPECT_EQ(form.labBefore->text(), "BOOT");
  // Identification and selection only: the queue loop sends nothing.
  EXPECT_EQ(TracedCdbs(), std::vector<std::string>({InquiryOf(0), InquiryOf(1), InquiryOf(2), InquiryOf(3),
                                                    InquiryOf(3)}));
  // Any other boot-mode model reads the record and keeps the stored layout.
  EXPECT_EQ(Package.TransferParameters.TransferLength, 0x1A0000u);
  EXPECT_EQ(Package.ImageLayout, 1);
}

// A drive silent at start may be anything: it is not written in boot mode,
// even when the buffer its INQUIRY left behind reads "BOOT".
TEST_F(EvaluationTest, SilentDriveBesideABootDriveIsNotQueued) {
  // Drive b fails its first inquiry, so it is refused with the "does not answer" reason, while
  // boot drives a and c are queued around it.
  UseOwnPackage("RPX-650", "AS93");
  Start(Drive("a", 0, "AS6K", "set a mode boot\n") + Drive("b", 1, "AS6K", "fault b fail inquiry nth 1 status aborted\n") +
        Drive("c", 2, "AS6K", "set c mode boot\n"));
  EXPECT_EQ(Evaluation.BootModeDrive, 1);
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0, 2}));
  EXPECT_EQ(RefusalReason(1), "it does not answer");
}

// One case: the package's model and label, the mode the emulated drive is put in, and whether
// boot-mode detection should fire.
struct ModeCase {
  const char* target;
  const char* label;
  const char* driveMode;
  bool detected;
};

// The label's first letter says which mark a release looks for; a release
// for the RPX-650 family looks for both, whatever its letter.
TEST_F(EvaluationTest, LabelLetterChoosesWhichModeTestRuns) {
  // For RMX-920, labels D, B and P find safe mode and A and N find boot mode, while C and S find
  // neither mode tried. RPX-650 and RPX-660 releases find either mode. A drive in normal mode is
  // never flagged.
  const ModeCase cases[] = {
      {"RMX-920", "DA93", "safe", true},  {"RMX-920", "DA93", "boot", false}, {"RMX-920", "BA93", "safe", true},
      {"RMX-920", "PA93", "safe", true},  {"RMX-920", "AA93", "boot", true},  {"RMX-920", "AA93", "safe", false},
      {"RMX-920", "NA93", "boot", true},  {"RMX-920", "CA93", "boot", false}, {"RMX-920", "CA93", "safe", false},
      {"RMX-920", "SA93", "boot", false}, {"RPX-650", "DA93", "boot", true},  {"RPX-650", "AA93", "safe", true},
      {"RPX-650", "CA93", "boot", true},  {"RPX-660", "SA93", "safe", true},  {"RPX-650", "LA7D", "normal", false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.label + " " + c.driveMode);
    // TEST_F builds one fixture per test, so each case resets it by hand to get a fresh window,
    // emulator and package.
    TearDown();
    SetUp();
    UseOwnPackage(c.target, c.label);
    // The drive reports revision XA6K, so only the mode test can queue it.
    Start(Drive("d", 0, "XA6K", std::string("set d mode ") + c.driveMode + "\n"));
    // Detection sets BootModeDrive to 1 and queues exactly the one drive; otherwise both stay
    // empty.
    EXPECT_EQ(Evaluation.BootModeDrive, c.detected ? 1 : 0);
    EXPECT_EQ(Queue().size(), c.detected ? 1u : 0u);
  }
}

TEST_F(EvaluationTest, AppendAndStopEndsTheQueueLoop) {
  // Drive a's first drive-info byte is set so that, after a is queued, the loop ends. Drive b is
  // inquired but is never sent a drive-info request or a page read.
  Start(Drive("a", 0, "RA6K", "set a info0 0x57\n") + Drive("b", 1, "RA6K"));
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0}));
  EXPECT_EQ(TracedCdbs(), std::vector<std::string>({InquiryOf(0), InquiryOf(1), InquiryOf(1), DriveInfoOf(0),
                                                    InquiryOf(0), ReadPageOf(0)}));
  // Ending the loop early does not skip the steps after it: Timer2 still starts.
  EXPECT_TRUE(window->Timer2->isActive());  // what follows the loop still happens
}

// The RPX-610 drive in boot mode reports 0x100000, while the passing case reads 0x200000. The
// mismatch ends the run with the IncompatibleFlash status, releases the ASPI module and leaves the
// queue empty, and the flash-size query is the last command sent.
TEST_F(EvaluationTest, BootModeTargetWithTheWrongFlashSizeEndsTheRun) {
  UseOwnPackage("RPX-610", "AS93");
  TfrmMain& form = Start(Drive("d", 0, "BOOT", "set d mode boot\nset d flash-size 0x100000\n"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, "The FW is incompatible, please contact your vendor!");
  EXPECT_FALSE(messages[0].HasCaption);
  EXPECT_EQ(messages[0].Flags, MB_OK);
  EXPECT_TRUE(App.TerminateRequested);
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::IncompatibleFlash).exitStatus);
  EXPECT_EQ(DriveAccess.AspiModule, nullptr);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(Package.FlashSize, 0x100000u);
  EXPECT_EQ(form.labBefore->text(), "BOOT");
  EXPECT_EQ(TracedCdbs().back(), FlashSizeOf(0));
}

// Even in AutoMode, a run ended by evaluation never starts the update, checked over four timer
// ticks.
TEST_F(EvaluationTest, EndedRunNeverStartsTheUpdateAutomatically) {
  App.AutoMode = true;
  UseOwnPackage("RPX-610", "AS93");
  Start(Drive("d", 0, "BOOT", "set d mode boot\nset d flash-size 0x100000\n"));
  ASSERT_TRUE(App.TerminateRequested);
  WaitTicks(4);
  EXPECT_EQ(UpdateSequence.Starts, 0);
}

// With the flash size matching, the package is read as a header. HeaderCodeSize is 0x1A0000 - 32 =
// 0x19FFE0, ProgressMax is 0 rather than the record's 60, and the drive is queued.
TEST_F(EvaluationTest, BootModeTargetWithTheRightFlashSizeTakesTheHeader) {
  UseOwnPackage("RPX-610", "AS93");
  Start(Drive("d", 0, "BOOT", "set d mode boot\n"));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(App.TerminateRequested);
  EXPECT_EQ(Package.FlashSize, 0x200000u);
  // A raw image read as a header: bytes 26..29 give the code size.
  EXPECT_EQ(Package.HeaderCodeSize, 0x1A0000u - 32);
  EXPECT_EQ(Package.TransferParameters.TransferLength, 0x1A0000u);
  EXPECT_EQ(Package.TransferParameters.ChunkSize, 0x8000u);
  EXPECT_EQ(Package.TransferParameters.ProgressMax, 0u);
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0}));
}

// The flash size that counts is that of the drive the update takes, not of
// a working drive listed after it.
TEST_F(EvaluationTest, FlashSizeIsReadFromTheDriveInBootMode) {
  // Drive b, in normal mode, would fail the size check, but only drive a in boot mode is asked, so
  // the run goes on.
  UseOwnPackage("RPX-610", "AS93");
  Start(Drive("a", 0, "BOOT", "set a mode boot\n") + Drive("b", 1, "AS6K", "set b flash-size 0x100000\n"));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(App.TerminateRequested);
  EXPECT_EQ(Package.FlashSize, 0x200000u);
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0}));
  EXPECT_EQ(TracedCdbs().back(), FlashSizeOf(0));
}

// Of two drives in boot mode only the one whose flash size was checked can
// be picked for the update.
TEST_F(EvaluationTest, PickOfABootDriveWhoseFlashSizeWasNotCheckedShowsADash) {
  // Only drive 1 had its flash size checked, and its size is right, so the run continues and both
  // boot drives are queued. Picking drive 0 shows "-" and a refusal reason, while picking drive 1
  // shows the package label.
  UseOwnPackage("RPX-610", "AS93");
  TfrmMain& form = Start(Drive("a", 0, "BOOT", "set a mode boot\nset a flash-size 0x100000\n") +
                         Drive("b", 1, "BOOT", "set b mode boot\n"));
  ASSERT_FALSE(App.TerminateRequested);
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0, 1}));
  form.cbDrv->setCurrentIndex(0);
  emit form.cbDrv->activated(0);
  EXPECT_EQ(form.labUpdate->text(), "-");
  EXPECT_EQ(RefusalReason(0), "its flash size was not checked (this run checked drive 1)");
  form.cbDrv->setCurrentIndex(1);
  emit form.cbDrv->activated(1);
  EXPECT_EQ(form.labUpdate->text(), "AS93");
}

// A flash-size request that fails with sense data is treated like a wrong size: the same box and
// the same termination.
TEST_F(EvaluationTest, UnreadableFlashSizeCountsAsWrong) {
  UseOwnPackage("RPX-610", "AS93");
  Start(Drive("d", 0, "BOOT", "set d mode boot\nfault d fail flash-size nth 1 status err sense 5/24/00\n"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, "The FW is incompatible, please contact your vendor!");
  EXPECT_TRUE(App.TerminateRequested);
}

TEST_F(EvaluationTest, DriveWhoseInformationFailsIsListedButNeverQueued) {
  // Drive b's drive-info request fails, so b stays listed and selected (last entry) but is not
  // queued.
  TfrmMain& form = Start(Drive("a", 0, "RA6K") + Drive("b", 1, "RA5K", "fault b fail drive-info nth 1 status err\n"));
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0}));
  EXPECT_EQ(form.cbDrv->count(), 2);
  EXPECT_EQ(form.labBefore->text(), "RA5K");
}

TEST_F(EvaluationTest, DriveWhoseRevisionCannotBeReadInTheLoopIsNotQueued) {
  // The drive answers its first two INQUIRYs, then not the one of the queue loop.
  Start(Drive("a", 0, "RA6K") + Drive("b", 1, "RA6K", "fault b fail inquiry nth 3 status aborted\n"));
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0}));
  EXPECT_EQ(TracedCdbs().back(), Cdb(1, "120000002400000000000000"));  // no page read for it
}

// Picking an entry sends one inquiry to that target, updates labBefore and CurrentDrive, and
// leaves the queue as it was.
TEST_F(EvaluationTest, PickingAnotherEntryShowsItsRevisionButKeepsTheQueue) {
  TfrmMain& form = Start(Drive("a", 0, "RA6K") + Drive("b", 1, "RA5K"));
  ASSERT_EQ(form.labBefore->text(), "RA5K");
  const std::vector<uint8_t> queue = Queue();
  Emu().TraceClear();
  form.cbDrv->setCurrentIndex(0);
  emit form.cbDrv->activated(0);
  EXPECT_EQ(form.labBefore->text(), "RA6K");
  EXPECT_EQ(DriveAccess.CurrentDrive, 0);
  EXPECT_EQ(Queue(), queue);
  EXPECT_EQ(TracedCdbs(), std::vector<std::string>({InquiryOf(0)}));
}

TEST_F(EvaluationTest, FailedPickKeepsTheShownRevision) {
  // Drive a's third inquiry is the one sent by the pick. When it fails, the label keeps RA5K and
  // no box appears.
  TfrmMain& form = Start(Drive("a", 0, "RA6K", "fault a fail inquiry nth 3 status err sense 2/04/01\n") +
                         Drive("b", 1, "RA5K"));
  form.cbDrv->setCurrentIndex(0);
  emit form.cbDrv->activated(0);
  EXPECT_EQ(form.labBefore->text().toStdString(), "RA5K");
  EXPECT_TRUE(messages.empty());
}

TEST_F(EvaluationTest, SilentDriveKeepsListPositionsOnTheDrives) {
  // A silent drive still takes a list slot showing its target, so list index 2 still maps to
  // target 2, as the single inquiry after the pick shows.
  TfrmMain& form = Start(Drive("a", 0, "RA6K") + Drive("b", 1, "RA5K", "fault b fail inquiry nth 1 status aborted\n") +
                         Drive("c", 2, "RA4K"));
  ASSERT_EQ(form.cbDrv->count(), 3);
  EXPECT_EQ(Entries(), QStringList({"VEM     RPX-650 DVD-RW  RA6K  (0:0)", "(drive did not answer)  (0:1)",
                                    "VEM     RPX-650 DVD-RW  RA4K  (0:2)"}));
  EXPECT_EQ(form.cbDrv->currentIndex(), 2);
  EXPECT_EQ(form.labBefore->text(), "RA4K");
  // The silent drive answered later on, so the queue takes it at its own index.
  EXPECT_EQ(Queue(), std::vector<uint8_t>({0, 1, 2}));
  Emu().TraceClear();
  form.cbDrv->setCurrentIndex(2);
  emit form.cbDrv->activated(2);
  EXPECT_EQ(TracedCdbs(), std::vector<std::string>({InquiryOf(2)}));
}

TEST_F(EvaluationTest, DamagedPackageIsRefusedBeforeAnyDriveIsTouched) {
  // This package skips CheckPackage, so evaluation refuses it with a message naming TargetModel.
  // It ends with the DamagedPackage status before loading the ASPI layer or sending any command.
  block = MakeBlock("RPX-999", "RA7D", 1);
  UsePackage(block.data());
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].Text.find("TargetModel"), std::string::npos) << messages[0].Text;
  EXPECT_TRUE(App.TerminateRequested);
  EXPECT_EQ(App.ExitStatus, EndingOf(Ending::DamagedPackage).exitStatus);
  EXPECT_EQ(DriveAccess.AspiModule, nullptr);
  EXPECT_TRUE(TraceLines().empty());
  EXPECT_TRUE(Queue().empty());
  EXPECT_TRUE(form.cbDrv->isHidden());
}

// The hook holds the box open, running events until Timer2 stops. No update may start during the
// box or before the window is shown; it starts once afterwards, and bbFlash is then disabled.
TEST_F(EvaluationTest, AutomaticStartWaitsForALongMessageBoxOfTheEvaluation) {
  App.AutoMode = true;
  int startsDuringBox = -1;
  App.MessageBoxHook = [&](const ShownMessage& message) {
    messages.push_back(message);
    // The box stays open well past Timer2's third tick.
    WaitFor([&] { return !frmMain->Timer2->isActive(); });
    startsDuringBox = UpdateSequence.Starts;
  };
  TfrmMain& form = Start("");
  EXPECT_EQ(startsDuringBox, 0);
  EXPECT_EQ(UpdateSequence.Starts, 0);  // not even right after the evaluation: the window is not shown yet
  EXPECT_TRUE(WaitFor([] { return UpdateSequence.Starts == 1; }));
  EXPECT_FALSE(form.bbFlash->isEnabled());
}

// Every request to d is delayed, so evaluation spans at least three ticks. The queue is already
// filled when Open returns, and the update starts only later.
TEST_F(EvaluationTest, AutomaticStartWaitsForSlowRequestsOfTheEvaluation) {
  App.AutoMode = true;
  bool queueFilledAtStart = false;
  ConfigureDrives("adapter 0 targets 8\n" + Drive("d", 0, "RA6K", "fault d delay any 60\n"));
  App.MessageBoxHook = [this](const ShownMessage& message) { messages.push_back(message); };
  Open();
  queueFilledAtStart = Evaluation.UpdateQueue.Count == 1;
  EXPECT_GE(RunClock.TicksOfWait, 3);  // the evaluation outlasted three ticks
  EXPECT_EQ(UpdateSequence.Starts, 0);
  EXPECT_TRUE(WaitFor([] { return UpdateSequence.Starts == 1; }));
  EXPECT_TRUE(queueFilledAtStart);
}

// The exit button and closing the shown window each release the ASPI module; the exit button also
// requests termination.
TEST_F(EvaluationTest, CancelAndCloseReleaseTheLayer) {
  TfrmMain& form = Start(Drive("d", 0, "RA6K"));
  ASSERT_NE(DriveAccess.AspiModule, nullptr);
  form.bbExitClick();
  EXPECT_EQ(DriveAccess.AspiModule, nullptr);
  EXPECT_TRUE(App.TerminateRequested);

  TearDown();
  SetUp();
  TfrmMain& again = Start(Drive("d", 0, "RA6K"));
  again.show();
  ASSERT_NE(DriveAccess.AspiModule, nullptr);
  EXPECT_TRUE(again.close());
  EXPECT_EQ(DriveAccess.AspiModule, nullptr);
}
