// The start-up evaluation and identity check over arbitrary drive answers.
// The real window runs the evaluation through the real discovery and channel
// against a stand-in layer (standin_layer.cpp) whose every answer (support
// info, adapters, device types, status, data, sense) comes from the fuzz
// input. Whatever the drives answer:
// - every request goes to a drive in the DriveTable;
// - nothing is written to a drive's flash or committed;
// - parameter page 7 is written back only right after a good read of that
//   drive's page, with bytes 0..121 as the drive gave them.
#include <dlfcn.h>

#include <QApplication>
#include <QComboBox>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "app/Main.h"
#include "app/application.h"
#include "drive/channel.h"
#include "drive/discovery.h"
#include "fuzz/fuzz_check.h"
#include "package/package.h"
#include "package/shipped.h"
#include "update/evaluation.h"

namespace {

struct Answers {
  const uint8_t* p = nullptr;
  size_t n = 0;
  uint8_t Byte() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
} input;

struct PageRead {
  bool good = false;
  uint8_t bytes[128] = {};
};
std::map<uint32_t, PageRead> lastRequestWasPageRead;  // per DriveTable entry, cleared by any other request

bool Listed(uint32_t entry) {
  for (uint8_t i = 0; i < DriveAccess.DriveCount; ++i)
    if (DriveAccess.DriveTable[i] == entry) return true;
  return false;
}

uint32_t Execute(SRB_ExecSCSICmd& srb) {
  const uint32_t entry = uint32_t{srb.SRB_HaId} << 8 | srb.SRB_Target;
  FUZZ_CHECK(Listed(entry));
  const uint8_t* cdb = srb.CDBByte;
  const bool flashCommand = cdb[0] == 0xF3 && cdb[1] == 0x0F;
  FUZZ_CHECK(!(flashCommand && (cdb[2] == 0x82 || cdb[2] == 0x80)));  // no flash write, no commit
  const bool readPage = flashCommand && cdb[2] == 0x02;
  if (flashCommand && cdb[2] == 0x01) {
    auto read = lastRequestWasPageRead.find(entry);
    FUZZ_CHECK(read != lastRequestWasPageRead.end() && read->second.good);
    FUZZ_CHECK(srb.SRB_BufLen == 128 && std::memcmp(srb.SRB_BufPointer, read->second.bytes, 122) == 0);
  }
  lastRequestWasPageRead.clear();

  const uint8_t how = input.Byte();
  uint8_t status = SS_COMP;
  if (how % 4 == 2) {
    status = SS_ERR;
    srb.SRB_TargStat = STATUS_CHKCOND;
    for (int i = 0; i < 18; i++) srb.SenseArea[i] = input.Byte();
  } else if (how % 4 == 3) {
    status = input.Byte();
    if (status == SS_PENDING) status = SS_ABORTED;
  }
  if ((srb.SRB_Flags & SRB_DIR_IN) && srb.SRB_BufPointer)
    for (uint32_t i = 0; i < srb.SRB_BufLen; i++) srb.SRB_BufPointer[i] = input.Byte();
  if (readPage) {
    PageRead& read = lastRequestWasPageRead[entry];
    read.good = status == SS_COMP && srb.SRB_BufLen == 128;
    if (read.good) std::memcpy(read.bytes, srb.SRB_BufPointer, 128);
  }
  StoreSrbStatus(srb, status);
  return status;
}

}  // namespace

extern "C" uint32_t FuzzLayerSupportInfo(void) {
  const uint8_t status = input.Byte() % 8 == 7 ? SS_ERR : SS_COMP;
  return uint32_t{status} << 8 | input.Byte() % 4;
}

extern "C" uint32_t FuzzLayerSend(void* request) {
  uint8_t* bytes = static_cast<uint8_t*>(request);
  switch (bytes[0]) {
    case SC_HA_INQUIRY: {
      auto& srb = *static_cast<SRB_HAInquiry*>(request);
      const uint8_t b = input.Byte();
      srb.HA_Unique[3] = input.Byte() % 10;
      srb.SRB_Status = b % 8 == 7 ? SS_INVALID_HA : SS_COMP;
      return srb.SRB_Status;
    }
    case SC_GET_DEV_TYPE: {
      auto& srb = *static_cast<SRB_GDEVBlock*>(request);
      const uint8_t b = input.Byte();
      srb.SRB_DeviceType = b & 1 ? DTYPE_CDROM : b >> 1;
      srb.SRB_Status = b & 0x80 ? SS_NO_DEVICE : SS_COMP;
      return srb.SRB_Status;
    }
    case SC_EXEC_SCSI_CMD:
      return Execute(*static_cast<SRB_ExecSCSICmd*>(request));
    default:
      bytes[1] = SS_INVALID_CMD;
      return SS_INVALID_CMD;
  }
}

namespace {

// The shipped raw package marked as a release, the same image made headered
// for an RPX-610 (a headered RPX-650 image is refused: in boot mode its
// commit would take 32 bytes of it), and the shipped package itself, whose
// stand-in image only an emulated layer may take.
std::vector<uint8_t> AsRelease(std::vector<uint8_t> block) {
  std::memcpy(block.data() + kImageKindOffset, kImageKindRelease, kImageKindSize);
  return block;
}

const uint8_t* Packages(int which) {
  static const std::vector<uint8_t> raw =
      AsRelease(std::vector<uint8_t>(FirmwarePackageBlock, FirmwarePackageBlock + kBlockSize));
  static const std::vector<uint8_t> headered = [] {
    std::vector<uint8_t> block = raw;
    std::memcpy(block.data(), kPackageSignatureText, kPackageSignatureSize);
    std::memset(block.data() + kTargetModelOffset, 0, kTargetModelSize);
    std::memcpy(block.data() + kTargetModelOffset, "RPX-610", 7);
    const uint8_t triplet[] = {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE};
    std::memcpy(block.data() + kHeaderIdTriplet, triplet, sizeof triplet);
    block[kImageLayoutOffset] = kLayoutHeadered;
    FUZZ_CHECK(CheckPackage(block.data()).empty());
    return block;
  }();
  if (which == 1) return headered.data();
  return which == 2 ? FirmwarePackageBlock : raw.data();
}

TfrmMain* form = nullptr;

void Reset() {
  ResetApplication();
  App.MessageBoxHook = [](const ShownMessage&) {};
  ResetDriveAccess();
  ResetChannel();
  ResetEvaluation();
  DriveAccess.LayerDirectory = FUZZ_LAYER_DIR;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The tool loads and frees the layer in every run; it stays mapped, since
  // the fuzzer keeps counting its coverage.
  FUZZ_CHECK(dlopen(FUZZ_LAYER_DIR "/wnaspi32.so", RTLD_NOW | RTLD_NODELETE) != nullptr);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(*argc, *argv);
  Reset();
  DriveAccess.LayerDirectory = "/nonexistent-layer-folder";
  UsePackage(FirmwarePackageBlock);
  form = new TfrmMain;  // its own evaluation finds no layer
  Packages(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reset();
  form->cbDrv->clear();
  input = {data, size};
  UsePackage(Packages(input.Byte() & 3));
  lastRequestWasPageRead.clear();
  StartupEvaluation();
  StopCountdown();
  ResetDriveAccess();
  // A refused package or a missing flash size asks the (absent) loop to quit.
  QCoreApplication::removePostedEvents(nullptr);
  return 0;
}
