// What the layers for real drives share at their entry points: the support
// word GetASPI32SupportInfo answers, and SendASPI32Command handing each
// request record to the handler of its command code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "drive/aspi.h"

// Status in the second byte, the adapter count (at most 255) in the first.
inline uint32_t SupportWord(size_t adapters) {
  if (adapters == 0) return uint32_t{SS_NO_ADAPTERS} << 8;
  return uint32_t{SS_COMP} << 8 | static_cast<uint32_t>(std::min<size_t>(adapters, 0xFF));
}

// An unknown command code is refused in the record's status byte.
template <class Inquiry, class DeviceType, class Execute>
uint32_t DispatchSrb(void* srb, Inquiry inquiry, DeviceType deviceType, Execute execute) {
  if (srb == nullptr) return SS_INVALID_CMD;
  auto* header = static_cast<uint8_t*>(srb);
  switch (header[0]) {
    case SC_HA_INQUIRY: {
      auto& r = *static_cast<SRB_HAInquiry*>(srb);
      return r.SRB_Status = inquiry(r);
    }
    case SC_GET_DEV_TYPE: {
      auto& r = *static_cast<SRB_GDEVBlock*>(srb);
      return r.SRB_Status = deviceType(r);
    }
    case SC_EXEC_SCSI_CMD:
      return execute(*static_cast<SRB_ExecSCSICmd*>(srb));
    default:
      header[1] = SS_INVALID_CMD;
      return SS_INVALID_CMD;
  }
}
