// A separate process that loads the emulated layer by path, so tests can see
// what a fresh load reads from VARNOK_EMU_CONFIG and the state folder.
// Usage: emu_probe <layer> <step>...; each step prints one line:
//   info                      support info as 0xSSCC
//   rev:<ha>:<t>              INQUIRY revision, or the status in hex on failure
//   tur:<ha>:<t>              status and sense key of TEST UNIT READY
//   write:<ha>:<t>:<addr>:<len>:<byte>   write flash, print status
//   commit:<ha>:<t>:<addr>:<len>         commit mode 0, print status
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "drive/aspi.h"
#include "platform/windows_services.h"

namespace {

SendASPI32CommandFn Send;

std::vector<uint32_t> Fields(const std::string& step) {
  std::vector<uint32_t> v;
  std::stringstream in(step.substr(step.find(':') + 1));
  std::string item;
  while (std::getline(in, item, ':')) v.push_back(static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 0)));
  return v;
}

uint8_t Run(uint32_t ha, uint32_t t, std::vector<uint8_t> cdb, uint8_t dir, std::vector<uint8_t>& buf, uint8_t* key) {
  SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = static_cast<uint8_t>(ha);
  srb.SRB_Target = static_cast<uint8_t>(t);
  srb.SRB_Flags = dir;
  srb.SRB_BufLen = static_cast<uint32_t>(buf.size());
  srb.SRB_BufPointer = buf.data();
  srb.SRB_SenseLen = 18;
  srb.SRB_CDBLen = 12;
  std::memcpy(srb.CDBByte, cdb.data(), cdb.size());
  Send(&srb);
  while (LoadSrbStatus(srb) == SS_PENDING) {
  }
  if (key) *key = srb.SenseArea[2] & 0x0F;
  return LoadSrbStatus(srb);
}

uint8_t B(uint32_t v, int shift) { return static_cast<uint8_t>(v >> shift); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const HMODULE layer = LoadLibraryA(argv[1]);
  if (!layer) return 3;
  auto info = reinterpret_cast<GetASPI32SupportInfoFn>(GetProcAddress(layer, "GetASPI32SupportInfo"));
  Send = reinterpret_cast<SendASPI32CommandFn>(GetProcAddress(layer, "SendASPI32Command"));
  if (!info || !Send) return 4;
  for (int i = 2; i < argc; i++) {
    const std::string step = argv[i];
    const auto f = Fields(step);
    std::vector<uint8_t> none;
    if (step == "info") {
      std::printf("0x%04X\n", info());
    } else if (step.rfind("rev:", 0) == 0) {
      std::vector<uint8_t> buf(36);
      const uint8_t status = Run(f[0], f[1], {0x12, 0, 0, 0, 36}, SRB_DIR_IN, buf, nullptr);
      if (status == SS_COMP) std::printf("%.4s\n", reinterpret_cast<char*>(&buf[32]));
      else std::printf("%02X\n", status);
    } else if (step.rfind("tur:", 0) == 0) {
      uint8_t key = 0;
      const uint8_t status = Run(f[0], f[1], {0x00}, 0, none, &key);
      std::printf("%02X %X\n", status, key);
    } else if (step.rfind("write:", 0) == 0) {
      std::vector<uint8_t> data(f[3], static_cast<uint8_t>(f[4]));
      const uint32_t a = f[2], n = f[3];
      std::printf("%02X\n", Run(f[0], f[1], {0xF3, 0x0F, 0x82, 0, B(a, 24), B(a, 16), B(a, 8), B(a, 0), B(n, 8), B(n, 0)},
                                SRB_DIR_OUT, data, nullptr));
    } else if (step.rfind("commit:", 0) == 0) {
      const uint32_t a = f[2], n = f[3];
      std::printf("%02X\n", Run(f[0], f[1],
                                {0xF3, 0x0F, 0x80, 0, B(a, 24), B(a, 16), B(a, 8), B(a, 0), B(n, 24), B(n, 16), B(n, 8),
                                 B(n, 0)},
                                0, none, nullptr));
    } else {
      return 5;
    }
  }
  std::fflush(stdout);
  FreeLibrary(layer);
  return 0;
}
