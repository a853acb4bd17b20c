/*
 * Loads the ASPI library, resolves its two entry points, reads the adapter count from its support
 * word, inquires each host adapter and then scans every adapter and target for CD/DVD drives. All
 * results live in the global DriveAccess, which the channel also reads. The inquiry must run
 * before the scan, because it sets MaxTargets, the bound the scan uses for every adapter.
 * ReleaseAspi consults Channel.RequestInFlight, so the library is never freed under a running
 * request, and NoDriveHint turns a failed load into a message.
 */
#include "drive/discovery.h"

#include <cstring>
#include <fstream>

#include "drive/channel.h"

DriveAccessState DriveAccess;

// Releasing first means a loaded module is freed while its handle is still known, before the
// assignment wipes it.
void ResetDriveAccess() {
  ReleaseAspi();
  DriveAccess = DriveAccessState{};
}

std::string AspiLibraryPath(uint32_t major, uint32_t minor, const std::string& systemDirectory,
                            const std::string& executableDirectory) {
  if (major == 4) {
    if (minor == 0 || minor == 10 || minor == 90)
      return systemDirectory + kPathSeparator + kAspiLibraryName;
    return {};
  }
  // An empty folder gives an empty path rather than a bare library name.
  if (executableDirectory.empty()) return {};
  return executableDirectory + kPathSeparator + kAspiLibraryName;
}

namespace {

uint16_t Little16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
// The top byte is widened before its shift, so a value of 0x80 or more never goes through a signed
// int.
uint32_t Little32(const unsigned char* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads exactly `size` bytes at `offset`; false when the file is shorter.
bool ReadAt(std::ifstream& file, uint64_t offset, unsigned char* bytes, size_t size) {
  // A previous short read leaves the stream failed, and seekg would then do nothing; clearing lets
  // every call start fresh.
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size));
  return file.good() && static_cast<size_t>(file.gcount()) == size;
}

}  // namespace

int LibraryBits(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[64] = {};
  // Only 20 bytes are needed to judge an ELF file, so a short one is still read.
  if (!file || !ReadAt(file, 0, head, 20)) return 0;
  if (std::memcmp(head, "\x7F" "ELF", 4) == 0) {
    // e_machine (little-endian on both machines) after the 16 bytes of e_ident and e_type.
    if (head[5] != 1) return 0;
    const uint16_t machine = Little16(head + 18);
    if (head[4] == 1 && machine == 3) return 32;    // ELFCLASS32, EM_386
    if (head[4] == 2 && machine == 62) return 64;   // ELFCLASS64, EM_X86_64
    return 0;
  }
  // A PE file is read again for 64 bytes because e_lfanew sits at bytes 60..63; a shorter MZ file
  // gives 0.
  if (head[0] != 'M' || head[1] != 'Z' || !ReadAt(file, 0, head, sizeof head)) return 0;
  // e_lfanew at 0x3C points at "PE\0\0" and the file header's Machine field.
  unsigned char signature[6] = {};
  // For example, e_lfanew 0x80 reads bytes 0x80..0x85: the four signature bytes, then Machine,
  // where 0x4C, 0x01 makes 0x014C and so 32.
  if (!ReadAt(file, Little32(head + 0x3C), signature, sizeof signature)) return 0;
  if (std::memcmp(signature, "PE\0\0", 4) != 0) return 0;
  const uint16_t machine = Little16(signature + 4);
  if (machine == 0x014C) return 32;
  if (machine == 0x8664) return 64;
  return 0;
}

bool LoadAspi() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;

  char systemDirectory[256] = {};
  const uint32_t length = GetSystemDirectoryA(systemDirectory, sizeof systemDirectory);
  // A result that does not fit the 256 bytes leaves the directory empty rather than cut short.
  if (length >= sizeof systemDirectory) systemDirectory[0] = '\0';

  const std::string executableDirectory =
      DriveAccess.LayerDirectory.empty() ? ExecutableDirectory() : DriveAccess.LayerDirectory;
  const std::string path =
      AspiLibraryPath(version.dwMajorVersion, version.dwMinorVersion, systemDirectory, executableDirectory);

  DriveAccess.AspiModule = LoadLibraryA(path.c_str());
  if (DriveAccess.AspiModule == nullptr) {
    std::string reason = LastLoadError();
    // The loader often starts its reason with the path again.
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    // With an empty path, the message names the library itself instead.
    const std::string layer = "The ASPI layer " + (path.empty() ? std::string(kAspiLibraryName) : path);
    // A layer of the other width is the one cause a person can act on that
    // the loader words obscurely (or, on Windows, not at all).
    const int bits = path.empty() ? 0 : LibraryBits(path);
    const int ownBits = static_cast<int>(sizeof(void*) * 8);
    // A width of 0 means unknown, so only a known mismatch gets its own message. For example, a
    // 32-bit file under the 64-bit build reads "is a 32-bit library; this is the 64-bit build."
    if (bits != 0 && bits != ownBits) {
      DriveAccess.LoadProblem = layer + " could not be loaded: " + kAspiLibraryName + " is a " +
                                std::to_string(bits) + "-bit library; this is the " + std::to_string(ownBits) +
                                "-bit build.";
      return false;
    }
    DriveAccess.LoadProblem = layer + " could not be loaded" + (reason.empty() ? "" : " (" + reason + ")") + ".";
    return false;
  }

  DriveAccess.GetSupportInfo =
      reinterpret_cast<GetASPI32SupportInfoFn>(GetProcAddress(DriveAccess.AspiModule, "GetASPI32SupportInfo"));
  DriveAccess.SendCommand =
      reinterpret_cast<SendASPI32CommandFn>(GetProcAddress(DriveAccess.AspiModule, "SendASPI32Command"));
  if (DriveAccess.GetSupportInfo == nullptr || DriveAccess.SendCommand == nullptr) {
    // AspiModule stays set, so a later ReleaseAspi still frees the module.
    DriveAccess.SendCommand = nullptr;  // a half-resolved layer never gets a request
    DriveAccess.LoadProblem =
        "The ASPI layer " + path + " does not export GetASPI32SupportInfo and SendASPI32Command.";
    return false;
  }

  const uint32_t support = DriveAccess.GetSupportInfo();
  const uint8_t adapterCount = support & 0xFF;
  const uint8_t status = (support >> 8) & 0xFF;
  // The low byte is the adapter count and the next byte the status. Two adapters with status
  // SS_COMP give offered; zero adapters, or any other status, do not.
  const bool offered = adapterCount != 0 && status == SS_COMP;
  // A layer that offers no adapter may say why; it has no drive to refuse.
  const auto problem = reinterpret_cast<LayerProblemFn>(GetProcAddress(DriveAccess.AspiModule, kLayerProblemName));
  const char* reason = !offered && problem != nullptr ? problem() : nullptr;
  // An empty reason counts as none, and loading goes on.
  if (reason != nullptr && *reason != '\0') {
    DriveAccess.LoadProblem = "The ASPI layer " + path + " has no host adapters: " + reason + ".";
    return false;
  }
  bool emulated = false;
  // When nothing is offered, the inquiry is skipped and emulated stays false.
  const bool answered = offered && InquireHostAdapters(adapterCount, &emulated);
  // This comes before the answered check, so a layer whose adapters all failed the inquiry is
  // refused too.
  if (DriveAccess.EmulatedLayerOnly && !emulated) {
    DriveAccess.LayerRefused = true;
    ReleaseAspi();
    return false;
  }
  if (!answered) return false;
  return ScanTargets(adapterCount);
}

bool InquireHostAdapters(uint8_t adapterCount, bool* emulated) {
  bool answered = false, allEmulated = true;
  // Every adapter starts with an empty name, which stays empty when it does not answer;
  // ManagerIdOf then gives "-".
  DriveAccess.ManagerIds.assign(adapterCount, std::string());
  for (unsigned adapter = 0; adapter < adapterCount; ++adapter) {
    // The block is zeroed for each adapter so that no field keeps the previous adapter's answer.
    std::memset(DriveAccess.Scratch, 0, sizeof DriveAccess.Scratch);
    auto* inquiry = reinterpret_cast<SRB_HAInquiry*>(DriveAccess.Scratch);
    inquiry->SRB_Cmd = SC_HA_INQUIRY;
    inquiry->SRB_HaId = static_cast<uint8_t>(adapter);
    const bool ok = DriveAccess.SendCommand(inquiry) == SS_COMP;
    if (ok) {
      // One value serves every adapter: the last one to answer decides it.
      DriveAccess.MaxTargets = inquiry->HA_Unique[3] == 0 ? 8 : inquiry->HA_Unique[3];
      answered = true;
      std::string name(reinterpret_cast<const char*>(inquiry->HA_ManagerId), sizeof inquiry->HA_ManagerId);
      // A name of only blanks and NULs makes find_last_not_of give npos, and npos + 1 wraps to 0,
      // which empties the whole name.
      name.erase(name.find_last_not_of(std::string(" \0", 2)) + 1);
      DriveAccess.ManagerIds[adapter] = name;
    }
    // A single adapter that fails the inquiry makes the whole layer count as not emulated.
    allEmulated = allEmulated && ok &&
                  std::memcmp(inquiry->HA_ManagerId, kEmulatedManagerId, sizeof inquiry->HA_ManagerId) == 0;
  }
  // The result is written only when the caller passed a pointer.
  if (emulated) *emulated = answered && allEmulated;
  return answered;
}

bool ScanTargets(uint8_t adapterCount) {
  bool answered = false;
  for (unsigned adapter = 0; adapter < adapterCount; ++adapter) {
    // When no adapter answered, MaxTargets is still 0 and no target is asked. Only LUN 0 is
    // scanned.
    for (unsigned target = 0; target < DriveAccess.MaxTargets; ++target) {
      std::memset(DriveAccess.Scratch, 0, sizeof DriveAccess.Scratch);
      auto* request = reinterpret_cast<SRB_GDEVBlock*>(DriveAccess.Scratch);
      request->SRB_Cmd = SC_GET_DEV_TYPE;
      request->SRB_HaId = static_cast<uint8_t>(adapter);
      request->SRB_Target = static_cast<uint8_t>(target);
      request->SRB_Lun = 0;
      if (DriveAccess.SendCommand(request) != SS_COMP) continue;
      answered = true;
      // The table holds eight drives; any beyond them are never stored.
      if (request->SRB_DeviceType == DTYPE_CDROM && DriveAccess.DriveCount < kDriveTableSize)
        DriveAccess.DriveTable[DriveAccess.DriveCount++] = adapter * 256 + target;
    }
  }
  return answered;
}

std::string NoDriveHint() {
  if (!DriveAccess.LoadProblem.empty()) return DriveAccess.LoadProblem;
  // The class and the folder are replaced together, judged by NodeClass alone, so a NodeFolder set
  // without a NodeClass is ignored.
  const bool ownPlaces = DriveAccess.NodeClass.empty();
  const std::vector<std::string> nodes = DriveNodesWithoutAccess(
      ownPlaces ? kDriveNodeClass : DriveAccess.NodeClass, ownPlaces ? kDriveNodeFolder : DriveAccess.NodeFolder);
  if (nodes.empty()) return {};
  std::string list;
  // Names are joined as "a, b, c".
  for (const std::string& node : nodes) list += (list.empty() ? "" : ", ") + node;
  return "This user may not open the CD/DVD drives' nodes for reading and writing: " + list +
         ". Two ways give the rights: log in at the machine's own screen (the desktop gives the drives to the "
         "session in front there), or join group cdrom (sudo adduser $USER cdrom, then log in again). Root always "
         "has them (sudo varnok /au in a terminal).";
}

std::string ManagerIdOf(uint32_t driveAddress) {
  // For example, 0x0103 gives adapter 1.
  const size_t adapter = (driveAddress >> 8) & 0xFF;
  if (adapter >= DriveAccess.ManagerIds.size() || DriveAccess.ManagerIds[adapter].empty()) return "-";
  return DriveAccess.ManagerIds[adapter];
}

void ReleaseAspi() {
  // With nothing loaded this does nothing, so repeated calls do no harm.
  if (DriveAccess.AspiModule == nullptr) return;
  if (Channel.RequestInFlight) {
    // Everything stays loaded; only the pending mark records the request to release.
    DriveAccess.ReleasePending = true;
    return;
  }
  DriveAccess.ReleasePending = false;
  // A request given up on may still run inside the layer: its code stays.
  if (!LayerHoldsARequest()) FreeLibrary(DriveAccess.AspiModule);
  // The handle and entry points are cleared even when the module is kept mapped, so no new request
  // reaches the layer.
  DriveAccess.AspiModule = nullptr;
  DriveAccess.GetSupportInfo = nullptr;
  DriveAccess.SendCommand = nullptr;
}
