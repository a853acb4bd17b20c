#include "layers/sg/sg_layer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "drive/aspi.h"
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
  bool scanned = false;
  std::vector<SgAdapter> adapters;
};

SgState& State() {
  static SgState state;
  return state;
}

void ScanLocked(SgState& s) {
  s.adapters = ScanSgDevices(s.sysRoot, s.devRoot);
  s.scanned = true;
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

  int fd = ::open(d.node.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    c.openErrno = errno;
    return c;
  }
  SgIoFn sgIo;
  {
    SgState& s = State();
    std::lock_guard guard(s.lock);
    sgIo = s.sgIo;
  }
  c.ioctlErrno = sgIo(fd, &hdr);
  ::close(fd);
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
  s.scanned = false;
  s.adapters.clear();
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

uint32_t SupportInfo() {
  SgState& s = State();
  std::lock_guard guard(s.lock);
  ScanLocked(s);
  if (s.adapters.empty()) return uint32_t{SS_NO_ADAPTERS} << 8;
  return uint32_t{SS_COMP} << 8 | static_cast<uint32_t>(std::min<size_t>(s.adapters.size(), 0xFF));
}

uint32_t SendCommand(void* srb) {
  if (srb == nullptr) return SS_INVALID_CMD;
  auto* header = static_cast<uint8_t*>(srb);
  switch (header[0]) {
    case SC_HA_INQUIRY: {
      auto& r = *static_cast<SRB_HAInquiry*>(srb);
      return r.SRB_Status = HostAdapterInquiry(r);
    }
    case SC_GET_DEV_TYPE: {
      auto& r = *static_cast<SRB_GDEVBlock*>(srb);
      return r.SRB_Status = GetDeviceType(r);
    }
    case SC_EXEC_SCSI_CMD:
      return ExecuteScsi(*static_cast<SRB_ExecSCSICmd*>(srb));
    default:
      header[1] = SS_INVALID_CMD;
      return SS_INVALID_CMD;
  }
}

}  // namespace SgLayer
