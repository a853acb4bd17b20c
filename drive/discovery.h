// Loading the ASPI layer and finding the CD/DVD drives behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/aspi.h"
#include "platform/windows_services.h"

constexpr int kDriveTableSize = 8;

struct DriveAccessState {
  uint32_t DriveTable[kDriveTableSize] = {};  // adapter in bits 8-15, target id in bits 0-7
  uint8_t DriveCount = 0;
  uint8_t CurrentDrive = 0;
  uint8_t MaxTargets = 0;
  HMODULE AspiModule = nullptr;
  GetASPI32SupportInfoFn GetSupportInfo = nullptr;
  SendASPI32CommandFn SendCommand = nullptr;
  uint8_t Scratch[256] = {};  // adapter inquiry and device-type requests
  // Where the tool looks for its layer; empty means beside the executable.
  // Tests point it at the layer they want.
  std::string LayerDirectory;
  // Asked to release while a request was unfinished: the layer is freed as
  // soon as that request ends, never under a thread still inside it.
  bool ReleasePending = false;
  // Set before LoadAspi: only a layer whose every host adapter names itself
  // the emulated one (kEmulatedManagerId) may be used. LoadAspi releases any
  // other right after the adapter inquiry and sets LayerRefused, except a
  // layer that offers no adapter and says why (LoadProblem).
  bool EmulatedLayerOnly = false;
  bool LayerRefused = false;
  // Why LoadAspi found no layer to use: the path it looked for and the
  // loader's reason, or the layer's own reason for offering no host adapter
  // (see LayerProblemFn). Empty when the layer was loaded and has adapters
  // or gave no reason.
  std::string LoadProblem;
  // Each host adapter's HA_ManagerId as it answered the inquiry, trailing
  // blanks and NULs cut (empty for an adapter that did not answer).
  std::vector<std::string> ManagerIds;
  // Where NoDriveHint looks for drive nodes kept from this user; empty means
  // the running system's places. Tests point them at a tree of their own.
  std::string NodeClass, NodeFolder;
};

// The host-adapter inquiry's HA_ManagerId of the emulated layer.
constexpr char kEmulatedManagerId[] = "VARNOK EMU ASPI ";

extern DriveAccessState DriveAccess;

// Back to the state before LoadAspi, releasing a loaded layer. For tests.
void ResetDriveAccess();

// The layer's path for an operating-system version: the system directory on
// the old family (major 4, minor 0, 10 or 90), nothing on another major-4
// minor, and otherwise the folder of the tool's own executable. Never the
// current directory, which the user (or anyone) controls.
std::string AspiLibraryPath(uint32_t major, uint32_t minor, const std::string& systemDirectory,
                            const std::string& executableDirectory);

// The width of an x86 library file from its header: 32 or 64 for a PE file
// whose Machine is i386 or x86-64, or an ELF file of class 32 for i386 or of
// class 64 for x86-64; 0 for anything else, a short or unreadable file included.
int LibraryBits(const std::string& path);

// Loads the layer and fills the DriveTable; true when a scan ran and some
// device answered. Callers judge by DriveCount.
bool LoadAspi();
// True when some adapter answered the inquiry; sets MaxTargets. `emulated`
// tells whether every adapter answered as the emulated layer.
bool InquireHostAdapters(uint8_t adapterCount, bool* emulated = nullptr);
// True when some device-type request completed; appends CD/DVD drives.
bool ScanTargets(uint8_t adapterCount);
// What a person should hear when the layer found no drive, beyond the box:
// the layer that could not be loaded and why, or the CD/DVD drive nodes this
// user may not open, with what gives the rights. Empty when neither holds.
std::string NoDriveHint();
// The manager name of the adapter a drive sits on ("-" when unknown).
std::string ManagerIdOf(uint32_t driveAddress);
// Frees the layer if it is loaded (after the request in flight, if there is
// one); safe to call more than once. No request is sent afterwards.
void ReleaseAspi();
