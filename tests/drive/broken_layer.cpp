// A layer that exports only one of the two entry points.
#include "drive/aspi.h"

VARNOK_ASPI_EXPORT uint32_t GetASPI32SupportInfo(void) { return (SS_COMP << 8) | 1; }
