#include "layers/sg/sg_layer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "drive/aspi.h"
#include "layers/srb_dispatch.h"
#include "layers/sg/sg_outcome.h"
#include "layers/sg/sg_scan.h"

namespace SgLayer {
namespace {

// Process-wide, because the entry points carry no context. The worker thread
// of the tool may execute while the GUI thread holds the record, so the table
// is read under the lock and the request itself runs outside it.
struct SgState {
  std::mutex lock;
  std::string sysRoot = "/sys";
  std::string devRoot = "/dev";
  SgIoFn sgIo = KernelSgIo;
  SgOpenFn open = KernelOpen;
  unsigned busyRetryMs = kBusyRetryMs;
  bool scanned = false;
  std::vector<SgAdapter> adapters;
  // Nodes of drives being written: opened with O_EXCL at the first request
  // that changes the drive and kept open until the layer is unloaded, so no
  // other program can open the node between two requests of the update.
  std::set<std::string> holdWanted;
  std::map<std::string, int> held;
  ~SgState() { ReleaseHolds(); }
  void ReleaseHolds() {
    for (const auto& [node, fd] : held) ::close(fd);
    held.clear();
    holdWanted.clear();
  }
};

SgState& State() {
  static SgState state;
  return state;
}

void ScanLocked(SgState& s) {
  std::vector<std::string> ours;
  for (const auto& [node, fd] : s.held) ours.push_back(node);
  s.adapters = ScanSgDevices(s.sysRoot, s.devRoot, s.open, ours);
  s.scanned = true;
}

// The vendor commands that change a drive: parameter page write (0F 01),
// flash commit (0F 80) and flash write (0F 82). The reads (0E xx, 0F 02) go
// to every drive while the tool lists them and take no hold.
bool ChangesTheDrive(const SRB_ExecSCSICmd& srb) {
  return srb.CDBByte[0] == kFlashOpcode && srb.SRB_CDBLen >= 3 && srb.CDBByte[1] == 0x0F &&
         (srb.CDBByte[2] == 0x01 || srb.CDBByte[2] == 0x80 || srb.CDBByte[2] == 0x82);
}

// The node for one request: the exclusive hold when there is (or should be)
// one, else opened for this request alone (close is then true). An EBUSY
// (another program's exclusive open, or any open while we take ours) is
// retried for about a second before it counts. -1 with errno on failure.
int OpenNode(const SgDevice& d, const SRB_ExecSCSICmd& srb, bool& close) {
  SgState& s = State();
  SgOpenFn open;
  unsigned waitMs;
  bool exclusive;
  {
    std::lock_guard guard(s.lock);
    if (auto it = s.held.find(d.node); it != s.held.end()) {
      close = false;
      return it->second;
    }
    if (ChangesTheDrive(srb)) s.holdWanted.insert(d.node);
    exclusive = s.holdWanted.count(d.node) != 0;
    open = s.open;
    waitMs = s.busyRetryMs;
  }
  const int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  int fd = -1;
  for (unsigned attempt = 1;; ++attempt) {
    fd = open(d.node.c_str(), flags);
    if (fd >= 0 || errno != EBUSY || attempt >= kBusyAttempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  }
  if (fd < 0) return -1;
  close = !exclusive;
  if (exclusive) {
    std::lock_guard guard(s.lock);
    s.held[d.node] = fd;
  }
  return fd;
}

// A held node whose drive went away (unplugged, or gone through a restart)
// is let go; the next request takes the hold again on whatever device the
// node then leads to, after the address check.
void DropHoldIfGone(const SgDevice& d, int fd, int err) {
  if (err != ENODEV && err != ENXIO) return;
  SgState& s = State();
  std::lock_guard guard(s.lock);
  if (auto it = s.held.find(d.node); it != s.held.end() && it->second == fd) {
    s.held.erase(it);
    ::close(fd);
  }
}

void CopyText(uint8_t (&field)[16], const std::string& text) {
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

uint8_t HostAdapterInquiry(SRB_HAInquiry& srb) {
  SgState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.scanned) ScanLocked(s);
  if (srb.SRB_HaId >= s.adapters.size()) return SS_INVALID_HA;
  const SgAdapter& a = s.adapters[srb.SRB_HaId];
  srb.HA_Count = static_cast<uint8_t>(std::min<size_t>(s.adapters.size(), 0xFF));
  srb.HA_SCSI_ID = 0xFF;  // the host has no id of its own; no device gets 255
  CopyText(srb.HA_ManagerId, "LINUX SG");
  CopyText(srb.HA_Identifier, a.name.empty() ? "host" + std::to_string(a.host) : a.name);
  std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
  srb.HA_Unique[3] = AnnouncedTargetCount(s.adapters);
  return SS_COMP;
}

// Finds the device at exactly (adapter, target, lun); SS_COMP or the reason.
uint8_t FindDevice(uint8_t haId, uint8_t target, uint8_t lun, SgDevice& out) {
  SgState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.scanned) ScanLocked(s);
  if (haId >= s.adapters.size()) return SS_INVALID_HA;
  for (const SgDevice& d : s.adapters[haId].devices) {
    if (d.aspiTarget == target && d.lun == lun) {
      out = d;
      return SS_COMP;
    }
  }
  return SS_NO_DEVICE;
}

// Answers only for a device that is still the one the scan found there.
uint8_t GetDeviceType(SRB_GDEVBlock& srb) {
  SgDevice d;
  uint8_t status = FindDevice(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun, d);
  if (status != SS_COMP) return status;
  if (!StillAtItsAddress(d)) return SS_NO_DEVICE;
  srb.SRB_DeviceType = d.type;
  return SS_COMP;
}

bool WellFormed(const SRB_ExecSCSICmd& srb) {
  const uint8_t dir = srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  if (srb.SRB_CDBLen < 1 || srb.SRB_CDBLen > sizeof srb.CDBByte) return false;
  if (dir == (SRB_DIR_IN | SRB_DIR_OUT)) return false;
  // No event to signal on this system. Posting is honoured: every request is
  // finished, and posted, before SendASPI32Command returns.
  if (srb.SRB_Flags & SRB_EVENT_NOTIFY) return false;
  if (dir != 0 && srb.SRB_BufLen != 0 && srb.SRB_BufPointer == nullptr) return false;
  return true;
}

SgCompletion RunOnDevice(const SgDevice& d, SRB_ExecSCSICmd& srb, uint8_t (&sense)[ASPI_SENSE_AREA],
                         uint8_t& senseLen) {
  SgCompletion c;
  sg_io_hdr_t hdr{};
  hdr.interface_id = 'S';
  const uint8_t dir = srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  if (dir == 0 || srb.SRB_BufLen == 0) {
    hdr.dxfer_direction = SG_DXFER_NONE;
  } else {
    hdr.dxfer_direction = dir == SRB_DIR_IN ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    hdr.dxfer_len = srb.SRB_BufLen;
    hdr.dxferp = srb.SRB_BufPointer;
  }
  hdr.cmd_len = srb.SRB_CDBLen;
  hdr.cmdp = srb.CDBByte;
  // All the sense the kernel has, whatever the caller asked for: the outcome
  // may depend on the sense key. The caller gets at most SRB_SenseLen bytes.
  hdr.mx_sb_len = ASPI_SENSE_AREA;
  hdr.sbp = sense;
  hdr.timeout = srb.CDBByte[0] == kFlashOpcode ? kFlashTimeoutMs : kStandardTimeoutMs;

  bool close = true;
  int fd = OpenNode(d, srb, close);
  if (fd < 0) {
    c.openErrno = errno;
    // Held by another program: the node's name, for the list to show, in
    // place of the data that could not be read.
    if (c.openErrno == EBUSY && hdr.dxfer_direction == SG_DXFER_FROM_DEV) {
      const size_t n = std::min<size_t>(d.node.size(), hdr.dxfer_len - 1);
      std::memcpy(srb.SRB_BufPointer, d.node.data(), n);
      srb.SRB_BufPointer[n] = 0;
    }
    return c;
  }
  SgIoFn sgIo;
  {
    SgState& s = State();
    std::lock_guard guard(s.lock);
    sgIo = s.sgIo;
  }
  c.ioctlErrno = sgIo(fd, &hdr);
  if (close) ::close(fd);
  else DropHoldIfGone(d, fd, c.ioctlErrno);
  c.scsiStatus = hdr.status;
  c.hostStatus = hdr.host_status;
  c.driverStatus = hdr.driver_status;
  senseLen = std::min(hdr.sb_len_wr, hdr.mx_sb_len);
  c.sense = sense;
  c.senseLen = senseLen;
  c.durationMs = hdr.duration;
  c.timeoutMs = hdr.timeout;
  return c;
}

uint8_t ExecuteScsi(SRB_ExecSCSICmd& srb) {
  SgOutcome out{};
  uint8_t sense[ASPI_SENSE_AREA] = {};
  uint8_t senseLen = 0;
  SgDevice d;
  if (!WellFormed(srb)) {
    out.status = SS_INVALID_CMD;
  } else if (uint8_t found = FindDevice(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun, d); found != SS_COMP) {
    out.status = found;
  } else if (!StillAtItsAddress(d)) {
    out.status = SS_INVALID_HA;  // gone, or its node now belongs to another device
  } else {
    out = MapSgOutcome(RunOnDevice(d, srb, sense, senseLen));
  }
  srb.SRB_HaStat = out.haStat;
  srb.SRB_TargStat = out.targStat;
  if (out.senseValid) {
    // The whole requested length, so no byte of an older request's sense survives.
    const size_t want = std::min<size_t>(srb.SRB_SenseLen, ASPI_SENSE_AREA);
    std::memset(srb.SenseArea, 0, want);
    std::memcpy(srb.SenseArea, sense, std::min<size_t>(senseLen, want));
  }
  CompleteSrb(srb, out.status);
  return out.status;
}

}  // namespace

int KernelSgIo(int fd, sg_io_hdr_t* hdr) { return ::ioctl(fd, SG_IO, hdr) < 0 ? errno : 0; }

void ResetSgLayer() {
  SgState& s = State();
  std::lock_guard guard(s.lock);
  s.sysRoot = "/sys";
  s.devRoot = "/dev";
  s.sgIo = KernelSgIo;
  s.open = KernelOpen;
  s.busyRetryMs = kBusyRetryMs;
  s.scanned = false;
  s.adapters.clear();
  s.ReleaseHolds();
}

void SetSgRoots(const std::string& sysRoot, const std::string& devRoot) {
  SgState& s = State();
  std::lock_guard guard(s.lock);
  s.sysRoot = sysRoot;
  s.devRoot = devRoot;
  s.scanned = false;
  s.adapters.clear();
}

void SetSgIo(SgIoFn fn) {
  SgState& s = State();
  std::lock_guard guard(s.lock);
  s.sgIo = fn ? fn : KernelSgIo;
}

void SetSgOpen(SgOpenFn fn, unsigned busyRetryMs) {
  SgState& s = State();
  std::lock_guard guard(s.lock);
  s.open = fn ? fn : KernelOpen;
  s.busyRetryMs = busyRetryMs;
}

uint32_t SupportInfo() {
  SgState& s = State();
  std::lock_guard guard(s.lock);
  ScanLocked(s);
  return SupportWord(s.adapters.size());
}

uint32_t SendCommand(void* srb) {
  return DispatchSrb(srb, HostAdapterInquiry, GetDeviceType, ExecuteScsi);
}

}  // namespace SgLayer
