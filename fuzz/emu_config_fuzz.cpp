// The emulated layer's configuration parser over arbitrary text. A text is
// either refused with "line N: ..." (one line, the result untouched) or gives
// a configuration within the layer's limits whose devices all point at real
// adapters and drives.
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "fuzz/fuzz_check.h"
#include "layers/emulated/emu_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  emu::Config c;
  c.supportOverride = 7;  // marks the untouched result
  std::string err;
  if (!emu::ParseConfig(text, c, err)) {
    FUZZ_CHECK(err.rfind("line ", 0) == 0 && err.find('\n') == std::string::npos);
    FUZZ_CHECK(c.supportOverride == 7 && c.drives.empty() && c.devices.empty());
    return 0;
  }
  FUZZ_CHECK(c.drives.size() <= emu::kMaxDrives && c.devices.size() <= emu::kMaxDevices);
  uint64_t flash = 0;
  for (const emu::Drive& d : c.drives) {
    FUZZ_CHECK(d.flash.size() > 0 && !d.flash.AnyWritten());
    FUZZ_CHECK(d.vendor.size() <= 8 && d.product.size() <= 16 && d.revision.size() <= 4);
    FUZZ_CHECK(d.silent <= emu::kMaxRestartCount && d.unitAttentions <= emu::kMaxRestartCount);
    flash += d.flash.size();
  }
  FUZZ_CHECK(flash <= emu::kMaxTotalFlash);
  std::set<std::tuple<int, int, int>> addresses;
  size_t drivesSeen = 0;
  for (const emu::Device& dev : c.devices) {
    FUZZ_CHECK(dev.ha >= 0 && dev.ha < static_cast<int>(c.adapterTargets.size()));
    FUZZ_CHECK(addresses.insert({dev.ha, dev.target, dev.lun}).second);
    if (dev.drive >= 0) {
      FUZZ_CHECK(dev.drive < static_cast<int>(c.drives.size()));
      const emu::Drive& d = c.drives[dev.drive];
      FUZZ_CHECK(d.ha == dev.ha && d.target == dev.target && d.lun == dev.lun);
      drivesSeen++;
    }
  }
  FUZZ_CHECK(drivesSeen == c.drives.size());
  return 0;
}
