// Control entry points: configure, reset, trace and look inside a drive.
#include "layers/emulated/emu_control.h"

#include <algorithm>
#include <cstring>

#include "layers/emulated/emu_state.h"

using emu::Emu;

namespace {

// At most len - 1 bytes are copied, and the result always ends with '\0'. For example, len 4 and
// "abcdef" give "abc". A null buffer or a zero length is left alone.
void CopyMessage(const std::string& text, char* out, size_t len) {
  if (!out || len == 0) return;
  const size_t n = std::min(text.size(), len - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Replaces the configuration; the previous drives are saved first so that a
// state folder keeps what they went through.
template <typename Load>
int Reconfigure(Load load) {
  // AbortPending is called before the lock is taken. SaveAll then runs under the lock before load,
  // so the saved state reflects the old drives.
  emu::AbortPending();
  std::lock_guard<std::mutex> guard(Emu().lock);
  emu::SaveAll();
  return load() ? 0 : -1;
}

}  // namespace

VARNOK_ASPI_EXPORT int EmuConfigure(const char* text, char* err, size_t errlen) {
  std::string message;
  try {
    return Reconfigure([&] {
      // The empty configuration is installed first, so a parse or install failure leaves no
      // adapters instead of the old ones. A null text is parsed as empty.
      emu::Install(emu::Config{}, message);
      emu::Config c;
      if (!emu::ParseConfig(text ? text : "", c, message) || !emu::Install(std::move(c), message)) {
        CopyMessage(message, err, errlen);
        return false;
      }
      CopyMessage("", err, errlen);
      return true;
    });
  } catch (const std::exception& e) {
    // Only the exception paths reach the cleanup below. A failed parse or install has already
    // returned -1 through Reconfigure with err filled in.
    message = emu::WhatWentWrong(e);
  } catch (...) {
    message = "unknown error";
  }
  // Whatever was half installed goes: no adapters.
  emu::Guarded("EmuConfigure", false, [] {
    std::lock_guard<std::mutex> guard(Emu().lock);
    std::string none;
    return emu::Install(emu::Config{}, none);
  });
  CopyMessage(message, err, errlen);
  return -1;
}

VARNOK_ASPI_EXPORT int EmuLoadEnvConfig(void) {
  return emu::Guarded("EmuLoadEnvConfig", -1, [] { return Reconfigure(emu::LoadEnvConfig); });
}

VARNOK_ASPI_EXPORT void EmuReset(void) {
  emu::Guarded("EmuReset", 0, [] {
    return Reconfigure([] {
      std::string none;
      return emu::Install(emu::Config{}, none);
    });
  });
}

VARNOK_ASPI_EXPORT size_t EmuTrace(char* buf, size_t len) {
  return emu::Guarded("EmuTrace", size_t{0}, [&]() -> size_t {
    std::lock_guard<std::mutex> guard(Emu().lock);
    emu::EnsureLoaded();
    std::string text;
    // Trace lines are joined with '\n', with none after the last line.
    for (const std::string& line : Emu().trace) text += (text.empty() ? "" : "\n") + line;
    if (buf && len) {
      // min(len, size) bytes are copied, and '\0' is added only when there is room. The return
      // value is always the full size, so a result of at least len means the text was cut. For
      // example, 10 bytes of text with len 10 fill the buffer with no terminator and return 10.
      std::memcpy(buf, text.data(), std::min(len, text.size()));
      if (text.size() < len) buf[text.size()] = '\0';
    }
    return text.size();
  });
}

VARNOK_ASPI_EXPORT void EmuTraceClear(void) {
  emu::Guarded("EmuTraceClear", 0, [&] {
    std::lock_guard<std::mutex> guard(Emu().lock);
    Emu().trace.clear();
    return 0;
  });
}

VARNOK_ASPI_EXPORT int EmuReadFlash(int ha, int target, uint32_t addr, uint8_t* out, uint32_t len) {
  return emu::Guarded("EmuReadFlash", -1, [&]() -> int {
    std::lock_guard<std::mutex> guard(Emu().lock);
    emu::EnsureLoaded();
    const emu::Drive* d = emu::FindDrive(ha, target);
    // A zero length needs no buffer, but the address must still pass InRange.
    if (!d || !d->flash.InRange(addr, len) || (len && !out)) return -1;
    if (len) d->flash.Read(addr, len, out);
    return 0;
  });
}

VARNOK_ASPI_EXPORT int EmuReadPage(int ha, int target, uint8_t out[128]) {
  return emu::Guarded("EmuReadPage", -1, [&]() -> int {
    std::lock_guard<std::mutex> guard(Emu().lock);
    emu::EnsureLoaded();
    const emu::Drive* d = emu::FindDrive(ha, target);
    if (!d) return -1;
    // The whole page is copied, so out must be large enough to hold all of it.
    std::copy(d->page.begin(), d->page.end(), out);
    return 0;
  });
}

VARNOK_ASPI_EXPORT int EmuWritePage(int ha, int target, const uint8_t in[128]) {
  return emu::Guarded("EmuWritePage", -1, [&]() -> int {
    std::lock_guard<std::mutex> guard(Emu().lock);
    emu::EnsureLoaded();
    emu::Drive* d = emu::FindDrive(ha, target);
    if (!d) return -1;
    std::copy_n(in, d->page.size(), d->page.begin());
    // When a state folder is set, the changed page is saved straight away.
    if (!Emu().stateDir.empty()) emu::SaveDrive(Emu().stateDir, *d);
    return 0;
  });
}

VARNOK_ASPI_EXPORT int EmuRevision(int ha, int target, char out[5]) {
  return emu::Guarded("EmuRevision", -1, [&]() -> int {
    std::lock_guard<std::mutex> guard(Emu().lock);
    emu::EnsureLoaded();
    const emu::Drive* d = emu::FindDrive(ha, target);
    if (!d) return -1;
    const auto q = emu::InquiryData(*d);
    // The revision is taken from bytes 32 to 35 of the inquiry data, and '\0' is written after it.
    std::memcpy(out, &q[32], 4);
    out[4] = '\0';
    return 0;
  });
}

VARNOK_ASPI_EXPORT int EmuCommitCount(int ha, int target) {
  return emu::Guarded("EmuCommitCount", -1, [&]() -> int {
    std::lock_guard<std::mutex> guard(Emu().lock);
    emu::EnsureLoaded();
    const emu::Drive* d = emu::FindDrive(ha, target);
    return d ? d->commits : -1;
  });
}

VARNOK_ASPI_EXPORT int EmuDriveFlags(int ha, int target) {
  return emu::Guarded("EmuDriveFlags", -1, [&]() -> int {
    std::lock_guard<std::mutex> guard(Emu().lock);
    emu::EnsureLoaded();
    const emu::Drive* d = emu::FindDrive(ha, target);
    if (!d) return -1;
    return (d->spinning ? EMU_SPINNING : 0) | (d->trayOpen ? EMU_TRAY_OPEN : 0) | (d->prevent ? EMU_PREVENT : 0) |
           (d->mode == emu::Mode::Boot ? EMU_BOOT_MODE : 0) | (d->mode == emu::Mode::Safe ? EMU_SAFE_MODE : 0);
  });
}

VARNOK_ASPI_EXPORT int EmuWaitIdle(int timeout_ms) {
  return emu::Guarded("EmuWaitIdle", -1, [&]() -> int {
    std::unique_lock<std::mutex> lk(Emu().lock);
    // A negative timeout counts as 0. The predicate is checked before any waiting, so an already
    // empty delayed list returns 0 at once.
    const bool idle = Emu().idle.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                                          [] { return Emu().delayed.empty(); });
    return idle ? 0 : -1;
  });
}
