// Drives an ASPI layer from a script: loads the library named by the first
// argument once, then reads one request per line on standard input and prints
// one line per answer. The kernel test uses it to send every request kind
// through the real sg layer inside the virtual machine; a drive that goes away
// between two lines shows what the layer answers about a device it scanned.
//
//   support                         GetASPI32SupportInfo
//   inquiry HA                      host adapter inquiry
//   type HA TARGET LUN              device type
//   exec HA TARGET LUN DIR LEN CDB [SENSELEN]
//                                   DIR in|out|none, CDB in hex; an out
//                                   buffer holds bytes i & 0xFF
//   kind N                          a request of kind N (an unknown one)
//   scan                            every adapter, every announced target,
//                                   luns 0 and 1, as the tool's scan does
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drive/aspi.h"

namespace {

GetASPI32SupportInfoFn supportInfo;
SendASPI32CommandFn sendCommand;

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string Field(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  for (char& c : s)
    if (c == ' ') c = '_';
  return s.empty() ? "-" : s;
}

uint8_t Inquiry(unsigned ha, SRB_HAInquiry& srb) {
  srb = {};
  srb.SRB_Cmd = SC_HA_INQUIRY;
  srb.SRB_HaId = static_cast<uint8_t>(ha);
  return static_cast<uint8_t>(sendCommand(&srb));
}

uint8_t DeviceType(unsigned ha, unsigned target, unsigned lun, uint8_t& type) {
  SRB_GDEVBlock srb{};
  srb.SRB_Cmd = SC_GET_DEV_TYPE;
  srb.SRB_HaId = static_cast<uint8_t>(ha);
  srb.SRB_Target = static_cast<uint8_t>(target);
  srb.SRB_Lun = static_cast<uint8_t>(lun);
  srb.SRB_DeviceType = 0xEE;
  uint8_t status = static_cast<uint8_t>(sendCommand(&srb));
  type = srb.SRB_DeviceType;
  return status;
}

void Exec(std::istringstream& in) {
  unsigned ha = 0, target = 0, lun = 0, len = 0, senseLen = 18;
  std::string dir, cdbHex;
  in >> ha >> target >> lun >> dir >> len >> cdbHex;
  in >> senseLen;
  std::vector<uint8_t> buffer(len + 1);
  for (unsigned i = 0; i < len; ++i) buffer[i] = static_cast<uint8_t>(i);
  SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = static_cast<uint8_t>(ha);
  srb.SRB_Target = static_cast<uint8_t>(target);
  srb.SRB_Lun = static_cast<uint8_t>(lun);
  srb.SRB_Flags = dir == "in" ? SRB_DIR_IN : dir == "out" ? SRB_DIR_OUT : dir == "both" ? SRB_DIR_IN | SRB_DIR_OUT : 0;
  srb.SRB_BufLen = len;
  srb.SRB_BufPointer = buffer.data();
  srb.SRB_SenseLen = static_cast<uint8_t>(senseLen);
  srb.SRB_CDBLen = static_cast<uint8_t>(cdbHex.size() / 2);
  for (size_t i = 0; i < cdbHex.size() / 2 && i < sizeof srb.CDBByte; ++i)
    srb.CDBByte[i] = static_cast<uint8_t>(std::stoul(cdbHex.substr(2 * i, 2), nullptr, 16));
  if (dir == "in") std::memset(buffer.data(), 0xEE, len);
  sendCommand(&srb);
  // A layer may finish later; wait for the status byte as a caller does.
  while (LoadSrbStatus(srb) == SS_PENDING) std::this_thread::yield();
  std::printf("status=%02x hastat=%02x targstat=%02x sense=%s data=%s\n", LoadSrbStatus(srb), srb.SRB_HaStat,
              srb.SRB_TargStat, Hex(srb.SenseArea, 18).c_str(),
              dir == "in" ? Hex(buffer.data(), len < 96 ? len : 96).c_str() : "-");
}

void Scan() {
  const uint32_t info = supportInfo();
  const unsigned count = info & 0xFF;
  std::printf("support count=%u status=%02x\n", count, (info >> 8) & 0xFF);
  for (unsigned ha = 0; ha < count; ++ha) {
    SRB_HAInquiry srb;
    uint8_t status = Inquiry(ha, srb);
    std::printf("adapter %u status=%02x name=%s manager=%s targets=%u count=%u\n", ha, status,
                Field(srb.HA_Identifier, 16).c_str(), Field(srb.HA_ManagerId, 16).c_str(), srb.HA_Unique[3],
                srb.HA_Count);
    if (status != SS_COMP) continue;
    for (unsigned target = 0; target < srb.HA_Unique[3]; ++target) {
      for (unsigned lun = 0; lun < 2; ++lun) {
        uint8_t type = 0;
        if (DeviceType(ha, target, lun, type) == SS_COMP) std::printf("device %u:%u:%u type=%u\n", ha, target, lun, type);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LAYER.so < requests\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  supportInfo = reinterpret_cast<GetASPI32SupportInfoFn>(dlsym(lib, "GetASPI32SupportInfo"));
  sendCommand = reinterpret_cast<SendASPI32CommandFn>(dlsym(lib, "SendASPI32Command"));
  if (!supportInfo || !sendCommand) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "support") {
      const uint32_t info = supportInfo();
      std::printf("support count=%u status=%02x\n", info & 0xFF, (info >> 8) & 0xFF);
    } else if (what == "inquiry") {
      unsigned ha = 0;
      in >> ha;
      SRB_HAInquiry srb;
      uint8_t status = Inquiry(ha, srb);
      std::printf("status=%02x name=%s targets=%u count=%u\n", status, Field(srb.HA_Identifier, 16).c_str(),
                  srb.HA_Unique[3], srb.HA_Count);
    } else if (what == "type") {
      unsigned ha = 0, target = 0, lun = 0;
      in >> ha >> target >> lun;
      uint8_t type = 0;
      uint8_t status = DeviceType(ha, target, lun, type);
      std::printf("status=%02x type=%u\n", status, type);
    } else if (what == "exec") {
      Exec(in);
    } else if (what == "kind") {
      unsigned kind = 0;
      in >> kind;
      uint8_t srb[64] = {static_cast<uint8_t>(kind)};
      uint8_t status = static_cast<uint8_t>(sendCommand(srb));
      std::printf("status=%02x stored=%02x\n", status, srb[1]);
    } else if (what == "scan") {
      Scan();
    } else if (!what.empty()) {
      std::printf("unknown request '%s'\n", what.c_str());
    }
  }
  dlclose(lib);
  return 0;
}
