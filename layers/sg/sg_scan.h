// Finding the SCSI generic devices of this machine through sysfs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SgLayer {

// ASPI target id of a device: channel * 16 + target. Ids above 254 cannot be
// announced in one byte, so such devices are left out.
constexpr unsigned kTargetsPerChannel = 16;
constexpr unsigned kHighestTargetId = 254;
// The tool scans ids 0..7 at least, whatever we announce.
constexpr unsigned kMinAnnouncedTargets = 8;

struct SgDevice {
  unsigned host = 0, channel = 0, target = 0, lun = 0;
  uint8_t aspiTarget = 0;
  uint8_t type = 0;  // peripheral device type, 5 for CD/DVD
  std::string node;      // the /dev/sgN to open
  std::string sysEntry;  // its sysfs entry, to see it still leads to this address
  bool busy = false;     // another program held the node exclusively at the scan
};

// Opens a node: a descriptor, or -1 with errno set. The kernel's open, or a
// stand-in in the tests.
using SgOpenFn = int (*)(const char* path, int flags);
int KernelOpen(const char* path, int flags);

// True when the device's sysfs entry still leads to the address it had at the
// scan, and a device of the same type sits there. A drive that went away can
// leave its sgN to another device, even to a disk plugged in at its address.
bool StillAtItsAddress(const SgDevice& d);

struct SgAdapter {
  unsigned host = 0;
  std::string name;                // the host's driver name, may be empty
  std::vector<SgDevice> devices;   // ascending by (aspiTarget, lun)
};

// Devices under sysRoot/class/scsi_generic whose nodes in devRoot open
// read-write, one adapter per host that has any, in ascending host order.
// A node that another program holds exclusively (EBUSY) counts, marked busy:
// the rights were checked before the kernel said busy. Nodes in heldByUs are
// this process's own exclusive holds and count without being opened.
// Two devices of one host that fold to the same id and lun are both left out:
// an ambiguous address must never reach the wrong drive. Empty when nothing
// usable is found (e.g. without read-write access to any node).
// The adapter's name is the host's proc_name; where that is empty or
// "(null)" (some USB bridges), the name of the driver of the device the host
// hangs off.
std::vector<SgAdapter> ScanSgDevices(const std::string& sysRoot, const std::string& devRoot,
                                     SgOpenFn open = KernelOpen, const std::vector<std::string>& heldByUs = {});

// How many target ids every adapter announces: one more than the highest id
// on any adapter, at least 8. One value for all, because the tool keeps only
// the last adapter's answer and scans every adapter with it.
uint8_t AnnouncedTargetCount(const std::vector<SgAdapter>& adapters);

}  // namespace SgLayer
