// A layer that must never be loaded: on load it leaves a file where
// VARNOK_PLANTED_MARK says, so a test can tell that it was.
// With VARNOK_PLANTED_ANSWER set it answers like a real layer instead: one
// host adapter that names itself "LINUX SG", a CD/DVD drive at target 0,
// and every drive request failed; each request it receives is appended to
// the mark file as a line ("adapter-inquiry", "device-type", "execute <op>").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/aspi.h"

namespace {

__attribute__((constructor)) void MarkLoaded() {
  if (const char* mark = std::getenv("VARNOK_PLANTED_MARK"))
    if (FILE* file = std::fopen(mark, "w")) std::fclose(file);
}

bool Answering() { return std::getenv("VARNOK_PLANTED_ANSWER") != nullptr; }

void Note(const char* line) {
  if (const char* mark = std::getenv("VARNOK_PLANTED_MARK"))
    if (FILE* file = std::fopen(mark, "a")) {
      std::fprintf(file, "%s\n", line);
      std::fclose(file);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned GetASPI32SupportInfo() {
  return Answering() ? (SS_COMP << 8) | 1 : 0;
}

extern "C" __attribute__((visibility("default"))) unsigned SendASPI32Command(void* request) {
  if (!Answering() || request == nullptr) return 0;
  auto* header = static_cast<SRB_HAInquiry*>(request);
  switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY:
      Note("adapter-inquiry");
      std::memcpy(header->HA_ManagerId, "LINUX SG        ", 16);
      std::memcpy(header->HA_Identifier, "host0           ", 16);
      header->HA_Unique[3] = 1;
      header->SRB_Status = SS_COMP;
      return SS_COMP;
    case SC_GET_DEV_TYPE: {
      Note("device-type");
      auto* device = static_cast<SRB_GDEVBlock*>(request);
      device->SRB_DeviceType = DTYPE_CDROM;
      device->SRB_Status = SS_COMP;
      return SS_COMP;
    }
    case SC_EXEC_SCSI_CMD: {
      auto* exec = static_cast<SRB_ExecSCSICmd*>(request);
      char line[32];
      std::snprintf(line, sizeof line, "execute %02X", exec->CDBByte[0]);
      Note(line);
      StoreSrbStatus(*exec, SS_ERR);
      return SS_ERR;
    }
    default:
      return SS_INVALID_CMD;
  }
}
