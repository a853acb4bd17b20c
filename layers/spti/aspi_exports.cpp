// The two entry points of wnaspi32.dll; everything else stays hidden. No
// exception may cross into the caller: a request the layer could not finish
// ends as SS_ERR, never without a status.
#include "drive/aspi.h"
#include "layers/spti/spti_layer.h"

VARNOK_ASPI_EXPORT uint32_t GetASPI32SupportInfo(void) {
  try {
    return SptiLayer::SupportInfo();
  } catch (...) {
    return uint32_t{SS_ERR} << 8;
  }
}

VARNOK_ASPI_EXPORT uint32_t SendASPI32Command(void* srb) {
  try {
    return SptiLayer::SendCommand(srb);
  } catch (...) {
    auto* header = static_cast<uint8_t*>(srb);
    if (header[0] == SC_EXEC_SCSI_CMD) CompleteSrb(*static_cast<SRB_ExecSCSICmd*>(srb), SS_ERR);
    else header[1] = SS_ERR;
    return SS_ERR;
  }
}
