// The emulated layer, loaded by path as the tool loads it. The test keeps its
// own handle, so the layer stays loaded while the tool loads and releases it.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "drive/discovery.h"
#include "layers/emulated/emu_control.h"
#include "tests/support/layer_path.h"

inline std::string EmuLayerDirectory() {
  const std::string path = EmuLayerPath();
  return path.substr(0, path.find_last_of("/\\"));
}

inline EmuApi& Emu() {
  static EmuApi api = [] {
    EmuApi loaded;
    const HMODULE layer = LoadLibraryA(EmuLayerPath().c_str());
    if (layer == nullptr || !loaded.Load([&](const char* name) { return GetProcAddress(layer, name); }))
      ADD_FAILURE() << "cannot load the emulated layer " << EmuLayerPath();
    return loaded;
  }();
  return api;
}

// Replaces the emulated devices; trace on unless the text says otherwise.
inline void ConfigureDrives(const std::string& text, bool trace = true) {
  char error[256] = {};
  const std::string full = (trace ? std::string("trace on\n") : std::string()) + text;
  ASSERT_EQ(Emu().Configure(full.c_str(), error, sizeof error), 0) << error;
}

inline std::vector<std::string> TraceLines() {
  std::string text(Emu().Trace(nullptr, 0) + 1, '\0');
  Emu().Trace(text.data(), text.size());
  text.resize(text.size() - 1);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The CDB column of every traced request, in order.
inline std::vector<std::string> TracedCdbs() {
  std::vector<std::string> cdbs;
  for (const std::string& line : TraceLines()) {
    std::istringstream in(line);
    std::string address, cdb;
    in >> address >> cdb;
    cdbs.push_back(address + " " + cdb);
  }
  return cdbs;
}
