// Control entry points of the emulated ASPI layer, for tests and demos. The
// layer exports them with C linkage beside the two ASPI entry points; load the
// layer by path and resolve them with EmuApi::Load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "drive/aspi.h"

// Replaces the whole configuration with text in the file format (README.md).
// Requests still outstanding complete with SS_ABORTED first. 0 on success;
// -1 with a one-line "line N: ..." message in err, and then no adapters.
VARNOK_ASPI_EXPORT int EmuConfigure(const char* text, char* err, size_t errlen);
// Reads the file named by VARNOK_EMU_CONFIG as a fresh load of the layer does.
// 0 on success or when the variable is unset; -1 on a bad file (message on stderr, no adapters).
VARNOK_ASPI_EXPORT int EmuLoadEnvConfig(void);
// No devices, trace off and cleared, faults cleared; requests still delayed or
// hung complete with SS_ABORTED before it returns.
VARNOK_ASPI_EXPORT void EmuReset(void);
// Copies up to len bytes of the trace (lines joined by '\n', NUL added when it
// fits) and returns the full length without the NUL.
VARNOK_ASPI_EXPORT size_t EmuTrace(char* buf, size_t len);
VARNOK_ASPI_EXPORT void EmuTraceClear(void);
// Drive inspection by adapter and target: 0 on success, -1 for no such drive
// or a range outside the flash.
VARNOK_ASPI_EXPORT int EmuReadFlash(int ha, int target, uint32_t addr, uint8_t* out, uint32_t len);
VARNOK_ASPI_EXPORT int EmuReadPage(int ha, int target, uint8_t out[128]);
VARNOK_ASPI_EXPORT int EmuWritePage(int ha, int target, const uint8_t in[128]);
// The revision INQUIRY reports now ("BOOT" in boot mode), NUL-terminated.
VARNOK_ASPI_EXPORT int EmuRevision(int ha, int target, char out[5]);
// Commits the drive has taken since configuration, or -1.
VARNOK_ASPI_EXPORT int EmuCommitCount(int ha, int target);
// EMU_SPINNING | EMU_TRAY_OPEN | EMU_PREVENT | EMU_BOOT_MODE | EMU_SAFE_MODE, or -1.
VARNOK_ASPI_EXPORT int EmuDriveFlags(int ha, int target);
// 0 once no delayed request is outstanding, -1 after timeout_ms. Hung requests do not count.
VARNOK_ASPI_EXPORT int EmuWaitIdle(int timeout_ms);

constexpr int EMU_SPINNING = 1;
constexpr int EMU_TRAY_OPEN = 2;
constexpr int EMU_PREVENT = 4;
constexpr int EMU_BOOT_MODE = 8;
constexpr int EMU_SAFE_MODE = 16;

// Every entry point of a loaded layer, resolved by name.
struct EmuApi {
  GetASPI32SupportInfoFn GetASPI32SupportInfo = nullptr;
  SendASPI32CommandFn SendASPI32Command = nullptr;
  decltype(&::EmuConfigure) Configure = nullptr;
  decltype(&::EmuLoadEnvConfig) LoadEnvConfig = nullptr;
  decltype(&::EmuReset) Reset = nullptr;
  decltype(&::EmuTrace) Trace = nullptr;
  decltype(&::EmuTraceClear) TraceClear = nullptr;
  decltype(&::EmuReadFlash) ReadFlash = nullptr;
  decltype(&::EmuReadPage) ReadPage = nullptr;
  decltype(&::EmuWritePage) WritePage = nullptr;
  decltype(&::EmuRevision) Revision = nullptr;
  decltype(&::EmuCommitCount) CommitCount = nullptr;
  decltype(&::EmuDriveFlags) DriveFlags = nullptr;
  decltype(&::EmuWaitIdle) WaitIdle = nullptr;
  LayerProblemFn LayerProblem = nullptr;

  // True when every entry point was found; find(name) returns the address of
  // an export of the loaded layer, or null (GetProcAddress on its handle).
  template <typename Find>
  bool Load(Find&& find) {
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(find(name));
      ok = ok && fn != nullptr;
    };
    get(GetASPI32SupportInfo, "GetASPI32SupportInfo");
    get(SendASPI32Command, "SendASPI32Command");
    get(Configure, "EmuConfigure");
    get(LoadEnvConfig, "EmuLoadEnvConfig");
    get(Reset, "EmuReset");
    get(Trace, "EmuTrace");
    get(TraceClear, "EmuTraceClear");
    get(ReadFlash, "EmuReadFlash");
    get(ReadPage, "EmuReadPage");
    get(WritePage, "EmuWritePage");
    get(Revision, "EmuRevision");
    get(CommitCount, "EmuCommitCount");
    get(DriveFlags, "EmuDriveFlags");
    get(WaitIdle, "EmuWaitIdle");
    get(LayerProblem, kLayerProblemName);
    return ok;
  }
};
