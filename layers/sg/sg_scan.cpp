/*
 * Walks the sysfs scsi_generic entries, resolves each to its host:channel:target:lun directory,
 * folds channel and target into one ASPI target id and reads the device type. Only devices whose
 * /dev node opens read-write, answers EBUSY, or is already held by this process are kept. The
 * survivors are sorted by (host, id, lun), every key shared by two devices is dropped, and the
 * rest are grouped into one adapter per host. StillAtItsAddress later re-reads the same sysfs
 * entry to compare address and type, and AnnouncedTargetCount works from the finished adapter
 * list.
 */
#include "layers/sg/sg_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>

namespace fs = std::filesystem;

namespace SgLayer {
namespace {

// "host:channel:target:lun", the name of a SCSI device in sysfs.
bool ParseAddress(const std::string& name, SgDevice& d) {
  char tail = 0;
  // The trailing %c catches anything after the lun, so "1:0:0:0x" fills five fields and is
  // refused; only a name of exactly four numbers gives 4.
  return std::sscanf(name.c_str(), "%u:%u:%u:%u%c", &d.host, &d.channel, &d.target, &d.lun, &tail) == 4;
}

// A plain read: a C++ stream would set up the whole stream machinery (and
// its memory) in every program that loads the layer, for a few short files.
bool ReadFirstLine(const fs::path& file, std::string& line) {
  std::FILE* in = std::fopen(file.c_str(), "re");
  if (in == nullptr) return false;
  char buffer[256];
  const bool read = std::fgets(buffer, sizeof buffer, in) != nullptr;
  std::fclose(in);
  if (!read) return false;
  line.assign(buffer);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return true;
}

bool ReadType(const fs::path& file, uint8_t& type) {
  std::string line;
  unsigned value = 0;
  char tail = 0;
  // A value above 0x1F cannot be a peripheral device type, which is five bits wide.
  if (!ReadFirstLine(file, line) || std::sscanf(line.c_str(), "%u%c", &value, &tail) < 1 || value > 0x1F)
    return false;
  type = static_cast<uint8_t>(value);
  return true;
}

enum class Access { None, Usable, Busy };

Access OpenReadWrite(const std::string& node, SgOpenFn open) {
  // The descriptor only probes access and is closed at once; O_NONBLOCK keeps the probe from
  // waiting on the device.
  int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? Access::Busy : Access::None;
  ::close(fd);
  return Access::Usable;
}

// The host's driver name: its proc_name, else the driver of the device the
// host hangs off (a USB interface, a PCI function), else empty.
std::string HostName(const fs::path& sysRoot, unsigned host) {
  const fs::path dir = sysRoot / "class/scsi_host" / ("host" + std::to_string(host));
  std::string name;
  if (ReadFirstLine(dir / "proc_name", name) && !name.empty() && name != "(null)") return name;
  std::error_code ec;
  const fs::path device = fs::canonical(dir / "device", ec);
  if (ec) return "";
  const fs::path driver = fs::canonical(device.parent_path() / "driver", ec);
  return ec ? "" : driver.filename().string();
}

}  // namespace

int KernelOpen(const char* path, int flags) { return ::open(path, flags); }

std::vector<SgAdapter> ScanSgDevices(const std::string& sysRoot, const std::string& devRoot, SgOpenFn open,
                                     const std::vector<std::string>& heldByUs) {
  std::vector<SgDevice> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(sysRoot) / "class/scsi_generic", ec)) {
    SgDevice d;
    std::error_code linkEc;
    fs::path device = fs::canonical(entry.path() / "device", linkEc);
    if (linkEc || !ParseAddress(device.filename().string(), d)) continue;
    // Channel 1, target 3 gives id 19; channel 15, target 15 gives 255, which is over 254 and
    // skipped.
    unsigned id = d.channel * kTargetsPerChannel + d.target;
    if (id > kHighestTargetId || d.lun > 0xFF) continue;
    d.aspiTarget = static_cast<uint8_t>(id);
    if (!ReadType(device / "type", d.type)) continue;
    d.node = (fs::path(devRoot) / entry.path().filename()).string();
    d.sysEntry = entry.path().string();
    // This process's own exclusive hold would make its probe fail with EBUSY, so such nodes are
    // kept unprobed and not marked busy.
    if (std::find(heldByUs.begin(), heldByUs.end(), d.node) == heldByUs.end()) {
      const Access access = OpenReadWrite(d.node, open ? open : KernelOpen);
      if (access == Access::None) continue;
      d.busy = access == Access::Busy;
    }
    found.push_back(d);
  }

  auto key = [](const SgDevice& d) { return std::tuple(d.host, d.aspiTarget, d.lun); };
  // Sorting puts equal keys next to each other and hosts in ascending order, which the grouping
  // below depends on.
  std::sort(found.begin(), found.end(), [&](const SgDevice& a, const SgDevice& b) { return key(a) < key(b); });

  std::vector<SgAdapter> adapters;
  for (size_t i = 0; i < found.size();) {
    size_t same = i + 1;
    while (same < found.size() && key(found[same]) == key(found[i])) ++same;
    // Only a key that occurs once is kept: two devices at host 0, id 19, lun 0 are both dropped.
    if (same == i + 1) {
      const SgDevice& d = found[i];
      // Host is the first sort key, so a new adapter starts exactly where the host changes.
      if (adapters.empty() || adapters.back().host != d.host) {
        SgAdapter a;
        a.host = d.host;
        a.name = HostName(sysRoot, d.host);
        adapters.push_back(a);
      }
      adapters.back().devices.push_back(d);
    }
    i = same;
  }
  return adapters;
}

bool StillAtItsAddress(const SgDevice& d) {
  std::error_code ec;
  // The link is resolved again now, so a node handed to another device shows the new address.
  const fs::path device = fs::canonical(fs::path(d.sysEntry) / "device", ec);
  SgDevice now;
  return !ec && ParseAddress(device.filename().string(), now) && now.host == d.host &&
         now.channel == d.channel && now.target == d.target && now.lun == d.lun &&
         ReadType(device / "type", now.type) && now.type == d.type;
}

uint8_t AnnouncedTargetCount(const std::vector<SgAdapter>& adapters) {
  unsigned count = kMinAnnouncedTargets;
  for (const auto& a : adapters)
    for (const auto& d : a.devices) count = std::max(count, d.aspiTarget + 1u);
  return static_cast<uint8_t>(count);
}

}  // namespace SgLayer
