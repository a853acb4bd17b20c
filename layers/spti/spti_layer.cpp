#include "layers/spti/spti_layer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drive/aspi.h"
#include "layers/srb_dispatch.h"
#include "layers/spti/spti_outcome.h"
#include "layers/spti/spti_scan.h"

namespace SptiLayer {
namespace {

// Process-wide, because the entry points carry no context. The worker thread
// of the tool may execute while the window's thread asks for the adapters, so
// the table is read under the lock and the request itself runs outside it.
struct SptiState {
  std::mutex lock;
  System system = WindowsSystem();
  unsigned busyRetryMs = kBusyRetryMs;
  bool scanned = false;
  std::vector<SptiAdapter> adapters;
};

SptiState& State() {
  static SptiState state;
  return state;
}

void ScanLocked(SptiState& s) {
  s.adapters = ArrangeDevices(FindDevices(s.system));
  s.scanned = true;
}

void CopyText(uint8_t (&field)[16], const std::string& text) {
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

uint8_t HostAdapterInquiry(SRB_HAInquiry& srb) {
  SptiState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.scanned) ScanLocked(s);
  if (srb.SRB_HaId >= s.adapters.size()) return SS_INVALID_HA;
  srb.HA_Count = static_cast<uint8_t>(std::min<size_t>(s.adapters.size(), 0xFF));
  srb.HA_SCSI_ID = 0xFF;  // the port has no id of its own here; no device gets 255
  CopyText(srb.HA_ManagerId, "WINDOWS SPTI");
  CopyText(srb.HA_Identifier, s.adapters[srb.SRB_HaId].name);
  std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
  srb.HA_Unique[3] = AnnouncedTargetCount(s.adapters);
  return SS_COMP;
}

// The device at exactly (adapter, target, lun) and the calls to reach it;
// SS_COMP or the reason there is none.
uint8_t FindDevice(uint8_t haId, uint8_t target, uint8_t lun, SptiDevice& out, System& system,
                   unsigned& busyRetryMs) {
  SptiState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.scanned) ScanLocked(s);
  system = s.system;
  busyRetryMs = s.busyRetryMs;
  if (haId >= s.adapters.size()) return SS_INVALID_HA;
  for (const SptiDevice& d : s.adapters[haId].devices) {
    if (d.aspiTarget == target && d.lun == lun) {
      out = d;
      return SS_COMP;
    }
  }
  return SS_NO_DEVICE;
}

// The open device is still the one the scan found under its number: the
// same address, or, for one that gave none, still none. A drive taken away
// leaves its number to the next drive that comes.
bool StillTheSame(const System& system, DeviceHandle h, const SptiDevice& d) {
  ScsiAddress now;
  if (!system.address(h, &now)) return !d.found.address.has_value();
  return d.found.address.has_value() && *d.found.address == now;
}

uint8_t GetDeviceType(SRB_GDEVBlock& srb) {
  SptiDevice d;
  System system{};
  unsigned waitMs = 0;
  if (uint8_t status = FindDevice(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun, d, system, waitMs); status != SS_COMP)
    return status;
  uint32_t error = 0;
  const DeviceHandle h = system.open(d.found.number, false, &error);
  if (h == kNoHandle) return SS_NO_DEVICE;
  const bool same = StillTheSame(system, h, d);
  system.close(h);
  if (!same) return SS_NO_DEVICE;
  srb.SRB_DeviceType = d.found.type;
  return SS_COMP;
}

bool WellFormed(const SRB_ExecSCSICmd& srb) {
  const uint8_t dir = srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  if (srb.SRB_CDBLen < 1 || srb.SRB_CDBLen > sizeof srb.CDBByte) return false;
  if (dir == (SRB_DIR_IN | SRB_DIR_OUT)) return false;
  // No event to signal here. Posting is honoured: every request is finished,
  // and posted, before SendASPI32Command returns.
  if (srb.SRB_Flags & SRB_EVENT_NOTIFY) return false;
  if (dir != 0 && srb.SRB_BufLen != 0 && srb.SRB_BufPointer == nullptr) return false;
  if (dir != 0 && srb.SRB_BufLen > kMaxTransfer) return false;
  return true;
}

// Opens the device for a request; a device another program holds is tried
// for about a second before it counts as busy.
DeviceHandle OpenForRequest(const System& system, unsigned number, unsigned waitMs, uint32_t& error) {
  for (unsigned attempt = 1;; ++attempt) {
    const DeviceHandle h = system.open(number, true, &error);
    if (h != kNoHandle || !OpenBusy(error) || attempt >= kBusyAttempts) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  }
}

PassRequest Prepare(const SRB_ExecSCSICmd& srb) {
  PassRequest p;
  std::memcpy(p.cdb, srb.CDBByte, srb.SRB_CDBLen);
  p.cdbLength = srb.SRB_CDBLen;
  const uint8_t dir = srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  if (dir != 0 && srb.SRB_BufLen != 0) {
    p.direction = dir == SRB_DIR_IN ? Direction::In : Direction::Out;
    p.data = srb.SRB_BufPointer;
    p.length = srb.SRB_BufLen;
  }
  p.timeoutSeconds = srb.CDBByte[0] == kFlashOpcode ? kFlashTimeoutSeconds : kStandardTimeoutSeconds;
  return p;
}

// Opens the device, checks it is still the one scanned there and sends the
// request; the outcome, with the port driver's answer in result.
SptiOutcome RunOnDevice(const System& system, const SptiDevice& d, unsigned waitMs, SRB_ExecSCSICmd& srb,
                        PassResult& result) {
  uint32_t error = 0;
  const DeviceHandle h = OpenForRequest(system, d.found.number, waitMs, error);
  if (h == kNoHandle) {
    // Held by another program: the device's name, for the list to show, in
    // place of the data that could not be read.
    if (OpenBusy(error) && (srb.SRB_Flags & SRB_DIR_IN) && srb.SRB_BufLen > 0) {
      const std::string name = DeviceName(d.found.number);
      const size_t n = std::min<size_t>(name.size(), srb.SRB_BufLen - 1);
      std::memcpy(srb.SRB_BufPointer, name.data(), n);
      srb.SRB_BufPointer[n] = 0;
    }
    return MapOpenFailure(error);
  }
  SptiOutcome out{SS_INVALID_HA, kHaStatOk, 0, false};  // gone, or its number now belongs to another drive
  if (StillTheSame(system, h, d)) {
    const PassRequest request = Prepare(srb);
    system.passThrough(h, request, &result);
    out = MapPassOutcome(result, request.timeoutSeconds);
  }
  system.close(h);
  return out;
}

uint8_t ExecuteScsi(SRB_ExecSCSICmd& srb) {
  SptiOutcome out{};
  PassResult result;
  SptiDevice d;
  System system{};
  unsigned waitMs = 0;
  if (!WellFormed(srb)) {
    out.status = SS_INVALID_CMD;
  } else if (uint8_t found = FindDevice(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun, d, system, waitMs);
             found != SS_COMP) {
    out.status = found;
  } else {
    out = RunOnDevice(system, d, waitMs, srb, result);
  }
  srb.SRB_HaStat = out.haStat;
  srb.SRB_TargStat = out.targStat;
  if (out.senseValid) {
    // The whole requested length, so no byte of an older request's sense survives.
    const size_t want = std::min<size_t>(srb.SRB_SenseLen, ASPI_SENSE_AREA);
    std::memset(srb.SenseArea, 0, want);
    std::memcpy(srb.SenseArea, result.sense, std::min<size_t>(std::min<size_t>(result.senseLength, kSenseBytes), want));
  }
  CompleteSrb(srb, out.status);
  return out.status;
}

}  // namespace

void ResetSptiLayer() {
  SptiState& s = State();
  std::lock_guard guard(s.lock);
  s.system = WindowsSystem();
  s.busyRetryMs = kBusyRetryMs;
  s.scanned = false;
  s.adapters.clear();
}

void SetSystem(const System& system, unsigned busyRetryMs) {
  SptiState& s = State();
  std::lock_guard guard(s.lock);
  s.system = system;
  s.busyRetryMs = busyRetryMs;
  s.scanned = false;
  s.adapters.clear();
}

uint32_t SupportInfo() {
  SptiState& s = State();
  std::lock_guard guard(s.lock);
  ScanLocked(s);
  return SupportWord(s.adapters.size());
}

uint32_t SendCommand(void* srb) {
  return DispatchSrb(srb, HostAdapterInquiry, GetDeviceType, ExecuteScsi);
}

}  // namespace SptiLayer
