// Under Wine, which carries an ASPI layer of its own: without the override
// that makes Wine take the wnaspi32.dll file it is given, the tool's loader
// gets Wine's layer and discovery ends cleanly with no drive.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/windows_services.h"
#include "tests/support/child_process.h"
#include "tests/support/emulated_layer.h"

namespace {

namespace fs = std::filesystem;

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WineOwnLayer, DiscoveryEndsCleanlyWithNoDrive) {
  if (!UnderWine()) GTEST_SKIP() << "not running under Wine";
  const fs::path folder = fs::temp_directory_path() / ("varnok-wine-layer-" + std::to_string(CurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path probe = folder / fs::path(VARNOK_LOADER_PROBE).filename();
  fs::copy_file(VARNOK_LOADER_PROBE, probe);
  fs::copy_file(EmuLayerPath(), folder / kAspiLibraryName);  // ours is there, Wine's own wins

  const char* overrides = std::getenv("WINEDLLOVERRIDES");
  const std::string saved = overrides ? overrides : "";
  UnsetEnvironment("WINEDLLOVERRIDES");
  const CommandRun run = RunCommand(ShellQuote(probe.string()));
  if (!saved.empty()) SetEnvironment("WINEDLLOVERRIDES", saved);
  fs::remove_all(folder);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "loaded yes\nentry points 2\nemulated no\ndrives 0\n");
}

}  // namespace
