// The package this build ships with, placed in the program's initialised data.
#pragma once

#include <cstdint>

extern "C" const uint8_t FirmwarePackageBlock[];
