// The emulated layer's state-file loader over arbitrary file contents (read
// from memory; a loaded state is saved to a file and read back), for a drive
// with a 4 KiB flash. A file is loaded, ignored (no file, or another
// flash size), or refused with "<file>: line N: ..."; only a loaded file
// changes the drive, and a loaded drive keeps its flash size, a written map
// of the same size, and restart counts within its configured ones.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "layers/emulated/emu_state.h"

namespace {

constexpr size_t kFlash = 4096;

// A private folder for the saved files, removed at exit; kept alive to the
// end since the exit handler still needs its name.
const std::string& Folder() {
  static const std::string* folder = [] {
    char name[] = "/tmp/varnok-emu-state-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(name) != nullptr);
    std::atexit([] {
      std::remove((Folder() + "/0_1.state").c_str());
      rmdir(Folder().c_str());
    });
    return new std::string(name);
  }();
  return *folder;
}

emu::Drive Configured() {
  emu::Drive d;
  d.name = "d1";
  d.ha = 0, d.target = 1;
  d.flash.Erase(kFlash);
  d.silent = 3;
  d.unitAttentions = 2;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/0_1.state";
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  emu::Drive d = Configured();
  std::string err;
  const emu::LoadResult result = emu::LoadDriveFrom(in, path, d, err);
  if (result == emu::LoadResult::Damaged) {
    FUZZ_CHECK(err.rfind(path + ": line ", 0) == 0 && err.find('\n') == std::string::npos);
  }
  if (result != emu::LoadResult::Loaded) {
    const emu::Drive fresh = Configured();
    FUZZ_CHECK(d.flash == fresh.flash && d.revision == fresh.revision);
    FUZZ_CHECK(d.silentLeft == 0 && d.uaLeft == 0 && d.mode == fresh.mode && d.page == fresh.page);
    return 0;
  }
  FUZZ_CHECK(d.flash.size() == kFlash);
  FUZZ_CHECK(d.silentLeft <= d.silent && d.uaLeft <= d.unitAttentions);
  FUZZ_CHECK(d.revision.size() <= 4);
  // What is loaded saves and loads back the same.
  FUZZ_CHECK(emu::SaveDrive(Folder(), d));
  emu::Drive again = Configured();
  FUZZ_CHECK(emu::LoadDrive(Folder(), again, err) == emu::LoadResult::Loaded);
  FUZZ_CHECK(again.flash == d.flash && again.page == d.page);
  FUZZ_CHECK(again.revision == d.revision && again.mode == d.mode);
  FUZZ_CHECK(again.silentLeft == d.silentLeft && again.uaLeft == d.uaLeft);
  return 0;
}
