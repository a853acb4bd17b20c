// Shared helpers for the emulated layer tests: the layer loaded once by path,
// a reset around every test, and request builders that guard the bytes a
// request must not touch.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "layers/emulated/emu_control.h"
#include "tests/support/layer_path.h"

namespace emutest {

// The layer stays loaded for the whole test program.
EmuApi& Api();

constexpr uint8_t kGuard = 0xA5;       // buffer bytes past the transfer
constexpr uint8_t kCdbGuard = 0xCC;    // CDB bytes past SRB_CDBLen
constexpr uint8_t kSenseGuard = 0xEE;  // sense area before the request
constexpr uint32_t kSlack = 64;

struct Request {
  SRB_ExecSCSICmd srb{};
  std::vector<uint8_t> buf;

  Request(int ha, int target, std::initializer_list<uint8_t> cdb, uint8_t dir, uint32_t len, uint8_t cdbLen = 12);
  uint32_t Send();
  uint8_t Status() const { return LoadSrbStatus(srb); }
  uint8_t Key() const { return srb.SenseArea[2] & 0x0F; }
  uint8_t Asc() const { return srb.SenseArea[12]; }
  uint8_t Ascq() const { return srb.SenseArea[13]; }
  bool SenseUntouched() const;
  bool TailUntouched(uint32_t from) const;  // buffer from byte `from` on and CDB tail
  std::string Text(size_t from, size_t n) const { return std::string(buf.begin() + from, buf.begin() + from + n); }
};

// The tool's command set.
Request Inquiry(int ha, int t, uint8_t alloc = 36, uint32_t len = 36);
Request Tur(int ha, int t);
Request StartStop(int ha, int t, uint8_t control);
Request Prevent(int ha, int t, uint8_t prevent = 1);
Request FlashSize(int ha, int t);
Request DriveInfo(int ha, int t);
Request ReadPage(int ha, int t, uint16_t len = 128, uint16_t page = 7);
Request WritePage(int ha, int t, const std::vector<uint8_t>& data, uint16_t page = 7);
Request WriteFlash(int ha, int t, uint32_t addr, const std::vector<uint8_t>& data);
Request ReadFlash(int ha, int t, uint32_t addr, uint16_t len);
Request Commit(int ha, int t, uint32_t addr, uint32_t len, uint8_t mode);

std::string Trace();
std::vector<uint8_t> Flash(int ha, int t, uint32_t addr, uint32_t len);
std::string Revision(int ha, int t);

class EmuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Configures the layer, failing the test with the layer's message on error.
  void Configure(const std::string& text);
  // Writes the whole range [addr, addr + len) in chunks, every byte = value.
  void Fill(int ha, int t, uint32_t addr, uint32_t len, uint8_t value, uint32_t chunk = 0x8000);
};

// A fresh empty folder under the system's temporary directory.
std::string TempDir(const std::string& tag);

}  // namespace emutest
