// A separate program that loads the ASPI layer exactly as the tool does, from
// the folder of its own executable, so tests can place it, its layer and the
// current directory where they want.
// Usage: aspi_loader_probe [--chdir <folder>]. Prints five lines:
//   loaded yes|no         a layer was loaded
//   entry points N        how many of the two ASPI entry points it has
//   emulated yes|no       it is our emulated layer
//   support 0xSSCC|none   what GetASPI32SupportInfo reports (status, adapters)
//   drives N              DriveCount after LoadAspi
// and on stderr, when it found no drive, the line the tool adds to its
// "no device" box (NoDriveHint), if any.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "drive/discovery.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--chdir") {
    std::error_code error;
    std::filesystem::current_path(argv[2], error);
    if (error) return 2;
  } else if (argc != 1) {
    return 2;
  }
  LoadAspi();
  const HMODULE layer = DriveAccess.AspiModule;
  int entryPoints = 0;
  bool emulated = false;
  if (layer != nullptr) {
    entryPoints = (GetProcAddress(layer, "GetASPI32SupportInfo") != nullptr) +
                  (GetProcAddress(layer, "SendASPI32Command") != nullptr);
    emulated = GetProcAddress(layer, "EmuConfigure") != nullptr;
  }
  std::printf("loaded %s\nentry points %d\nemulated %s\n", layer ? "yes" : "no", entryPoints, emulated ? "yes" : "no");
  if (DriveAccess.GetSupportInfo) std::printf("support 0x%04X\n", static_cast<unsigned>(DriveAccess.GetSupportInfo()));
  else std::printf("support none\n");
  std::printf("drives %d\n", DriveAccess.DriveCount);
  std::fflush(stdout);
  if (DriveAccess.DriveCount == 0) {
    const std::string hint = NoDriveHint();
    if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
  }
  ReleaseAspi();
  return 0;
}
