/*
 * Turns the device numbers that FindDevices could open into ASPI adapters. A device with a SCSI
 * address goes under its port, with path times kTargetsPerPath plus target as its id. A device
 * without one gets an adapter of its own, keyed 256 plus its number. Slots are sorted, and any
 * slot that two devices share is dropped for both. Adapters are named after the port or the device
 * number.
 */
#include "layers/spti/spti_scan.h"

#include <algorithm>
#include <tuple>

#include "layers/spti/spti_outcome.h"

namespace SptiLayer {
namespace {

// The adapter a device goes to: its port, else a place of its own after
// every port, in device-number order.
struct Slot {
  unsigned adapterKey;  // port, or 256 + number for a device without an address
  uint8_t target;
  uint8_t lun;
  auto Tie() const { return std::tie(adapterKey, target, lun); }
};

}  // namespace

std::string DeviceName(unsigned number) { return "\\\\.\\CdRom" + std::to_string(number); }

std::vector<SptiAdapter> ArrangeDevices(std::vector<FoundDevice> found) {
  std::vector<std::pair<Slot, SptiDevice>> placed;
  for (const FoundDevice& f : found) {
    // The default slot for a device without an address: device 3 gets key 259, target 0, lun 0.
    Slot slot{256 + f.number, 0, 0};
    if (f.address) {
      const unsigned id = f.address->path * kTargetsPerPath + f.address->target;
      if (id > kHighestTargetId) continue;
      slot = {f.address->port, static_cast<uint8_t>(id), f.address->lun};
    }
    placed.push_back({slot, SptiDevice{f, slot.target, slot.lun}});
  }
  // Sorting by (key, target, lun) puts duplicate slots next to each other and keeps each adapter's
  // devices together.
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first.Tie() < b.first.Tie(); });

  std::vector<SptiAdapter> adapters;
  // This holds the key of the last adapter made, so each run of equal keys makes exactly one
  // adapter.
  unsigned lastKey = ~0u;
  for (size_t i = 0; i < placed.size();) {
    size_t same = i + 1;
    while (same < placed.size() && placed[same].first.Tie() == placed[i].first.Tie()) ++same;
    if (same == i + 1) {
      const auto& [slot, device] = placed[i];
      if (adapters.empty() || lastKey != slot.adapterKey) {
        SptiAdapter a;
        a.name = device.found.address ? "Scsi" + std::to_string(slot.adapterKey)
                                      : "CdRom" + std::to_string(device.found.number);
        adapters.push_back(a);
        lastKey = slot.adapterKey;
      }
      adapters.back().devices.push_back(device);
    }
    i = same;
  }
  return adapters;
}

std::vector<FoundDevice> FindDevices(const System& system) {
  std::vector<FoundDevice> found;
  for (unsigned number = 0; number < kDeviceNumbers; ++number) {
    FoundDevice f;
    f.number = number;
    uint32_t error = 0;
    DeviceHandle h = system.open(number, true, &error);
    if (h == kNoHandle) {
      // Any failure other than busy means there is no device at this number. A busy one is opened
      // once more with false and kept marked busy.
      if (!OpenBusy(error)) continue;
      f.busy = true;
      h = system.open(number, false, &error);
      if (h == kNoHandle) continue;  // gone between the two opens
    }
    ScsiAddress address;
    if (system.address(h, &address)) f.address = address;
    system.close(h);
    found.push_back(f);
  }
  return found;
}

uint8_t AnnouncedTargetCount(const std::vector<SptiAdapter>& adapters) {
  unsigned count = kMinAnnouncedTargets;
  for (const auto& a : adapters)
    for (const auto& d : a.devices) count = std::max(count, d.aspiTarget + 1u);
  return static_cast<uint8_t>(count);
}

}  // namespace SptiLayer
