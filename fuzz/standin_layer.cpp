// The stand-in ASPI layer of the evaluation fuzz target: the tool loads it by
// path like any layer, and it hands every call to the fuzz program, which
// answers from the fuzz input.
#include "drive/aspi.h"

extern "C" uint32_t FuzzLayerSupportInfo(void);
extern "C" uint32_t FuzzLayerSend(void* request);

VARNOK_ASPI_EXPORT uint32_t GetASPI32SupportInfo(void) { return FuzzLayerSupportInfo(); }
VARNOK_ASPI_EXPORT uint32_t SendASPI32Command(void* request) { return FuzzLayerSend(request); }
