// The update sequence through the real window against emulated drives. Each
// traced request is named by its kind, so an expected run reads like
// "rpage rpage wpage inq ss0 ss2 wflash*52 commit tur tur inq".
#pragma once

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <sstream>

#include "update/endings.h"
#include "tests/package/package_fixture.h"
#include "tests/support/emulated_window_fixture.h"

namespace update_fixture {

// The request kind of a traced CDB (hex text).
inline std::string KindOf(const std::string& cdb) {
  const std::string op = cdb.substr(0, 2), sub = cdb.substr(2, 4);
  if (op == "12") return "inq";
  if (op == "00") return "tur";
  if (op == "1B") return cdb.substr(8, 2) == "02" ? "ss2" : "ss" + cdb.substr(9, 1);
  if (op == "1E") return "prevent";
  if (op == "F3" && sub == "0F02") return "rpage";
  if (op == "F3" && sub == "0F01") return "wpage";
  if (op == "F3" && sub == "0F82") return "wflash";
  if (op == "F3" && sub == "0F81") return "rflash";
  if (op == "F3" && sub == "0F80") return "commit";
  if (op == "F3" && sub == "0E10") return "flashsize";
  if (op == "F3" && sub == "0E02") return "info";
  return "?" + cdb;
}

// Expands "wflash*52" into 52 words.
inline std::vector<std::string> Expand(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    const size_t star = word.find('*');
    const int count = star == std::string::npos ? 1 : std::stoi(word.substr(star + 1));
    for (int i = 0; i < count; ++i) words.push_back(word.substr(0, star));
  }
  return words;
}

struct Traced {
  std::string address, cdb, kind, status, sense;
};

inline std::vector<Traced> Requests() {
  std::vector<Traced> requests;
  for (const std::string& line : TraceLines()) {
    std::istringstream in(line);
    Traced r;
    std::string direction, length;
    in >> r.address >> r.cdb >> direction >> length >> r.status >> r.sense;
    r.kind = KindOf(r.cdb);
    requests.push_back(r);
  }
  return requests;
}

inline std::vector<std::string> Kinds() {
  std::vector<std::string> kinds;
  for (const Traced& r : Requests()) kinds.push_back(r.kind);
  return kinds;
}

inline std::vector<std::string> FirstKinds(size_t count) {
  std::vector<std::string> kinds = Kinds();
  if (kinds.size() > count) kinds.resize(count);
  return kinds;
}

inline std::string Hex32(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}
inline std::string Hex16(uint32_t value) { return Hex32(value).substr(4); }

// The CDBs a write of `length` bytes at `address`, and a commit, carry.
inline std::string WriteCdb(uint32_t address, uint32_t length) {
  return "F30F8200" + Hex32(address) + Hex16(length) + "0000";
}
inline std::string ReadCdb(uint32_t address, uint32_t length) {
  return "F30F8100" + Hex32(address) + Hex16(length) + "0000";
}
inline std::string CommitCdb(uint32_t address, uint32_t length, int mode) {
  return "F30F80" + Hex32(mode).substr(6) + Hex32(address) + Hex32(length);
}

}  // namespace update_fixture

class UpdateTest : public EmulatedWindowTest {
 protected:
  void SetUp() override {
    EmulatedWindowTest::SetUp();
    Channel.WorkerSliceMs = 20;
  }

  // Builds the window against these drives (adapter 0), which runs the
  // evaluation, and clears the trace of it.
  TfrmMain& Start(const std::string& drives) {
    ConfigureDrives("adapter 0 targets 8\n" + drives);
    TfrmMain& form = OpenShown();
    Emu().TraceClear();
    messages.clear();
    return form;
  }

  // A drive on adapter 0 that takes the release in use (RA7D unless the
  // test chose its own) when every committed byte arrived.
  static std::string Drive(const std::string& name, int target, const std::string& revision,
                           const std::string& extra = "") {
    return "drive " + name + " 0 " + std::to_string(target) + " revision " + revision + " new-revision " +
           VersionLabelText() + "\n" + extra;
  }

  // A package of the test's own. The triplet sits where the record's
  // IdBlockOffset puts it, matching the emulated drive's default.
  void UseOwnPackage(const std::string& target, const std::string& label, uint8_t layout = 1,
                     const package_fixture::Record& record = {}) {
    block = package_fixture::MakeBlock(target, label, layout, record);
    package_fixture::SetRawIdTriplet(block, record.IdBlockOffset, {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE});
    if (layout == kLayoutRaw && IsCaseAModel(target))
      package_fixture::SetRawCodeSizeForBootMode(block, record.TransferLength);
    FillImage(layout == kLayoutHeadered ? kImageHeaderSize : kRawDataStart);
    UsePackage(block.data());
  }
  // Distinct bytes from `from` on, so every chunk can be told apart; the
  // triplet is put back afterwards by the caller where it matters.
  void FillImage(uint32_t from) {
    for (uint32_t i = from; i < kImageSize; ++i) block[i] = static_cast<uint8_t>((i * 7 + (i >> 12)) & 0xFF);
    const uint32_t at = kRawDataStart + package_fixture::Record{}.IdBlockOffset + kIdTripletInIdBlock;
    const uint8_t triplet[] = {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE};
    std::copy(triplet, triplet + 6, block.begin() + at);
  }

  // UPDATE, as the person clicks it, or in AutoMode the automatic start;
  // returns when the sequence has ended.
  void Click() {
    if (App.AutoMode) {
      ASSERT_TRUE(WaitFor([] { return App.TerminateRequested; }, 20000));
      return;
    }
    ASSERT_TRUE(window->bbFlash->isEnabled());
    window->Timer1->stop();  // from here on ticks count only inside waits
    ticksBefore = RunClock.Ticks;
    window->bbFlash->click();
  }
  // The person picks entry `position` of the drive list.
  static void Pick(TfrmMain& form, int position) {
    form.cbDrv->setCurrentIndex(position);
    emit form.cbDrv->activated(position);
  }
  int64_t TicksWaited() const { return RunClock.Ticks - ticksBefore; }

  std::vector<uint8_t> Flash(uint32_t address, uint32_t length, int target = 0) {
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(Emu().ReadFlash(0, target, address, bytes.data(), length), 0);
    return bytes;
  }
  std::vector<uint8_t> Image(uint32_t offset, uint32_t length) const {
    const uint8_t* image = FirmwareImage();
    return {image + offset, image + offset + length};
  }
  std::string Revision(int target = 0) {
    char revision[5] = {};
    Emu().Revision(0, target, revision);
    return revision;
  }

  std::vector<uint8_t> block;
  int64_t ticksBefore = 0;
};
