// The two entry points of wnaspi32.so; everything else stays hidden.
#include "drive/aspi.h"
#include "layers/sg/sg_layer.h"

VARNOK_ASPI_EXPORT uint32_t GetASPI32SupportInfo(void) { return SgLayer::SupportInfo(); }

VARNOK_ASPI_EXPORT uint32_t SendASPI32Command(void* srb) { return SgLayer::SendCommand(srb); }
