// Where tests load the emulated layer from.
#pragma once

#include <string>

#include "platform/windows_services.h"

// The layer's path as the build gives it (VARNOK_EMU_LAYER); a bare file name
// means the copy beside the test program, where the tool itself looks for its
// layer, so that the tests and the tool's loader share one loaded instance.
inline std::string EmuLayerPath() {
  const std::string built = VARNOK_EMU_LAYER;
  if (built.find_first_of("/\\") != std::string::npos) return built;
  return ExecutableDirectory() + kPathSeparator + built;
}
