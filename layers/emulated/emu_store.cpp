// Keeps a drive's state in the state folder across runs: a few text lines,
// then the flash contents as raw bytes. Written to a temporary file and
// renamed, so a crash leaves either the old file or the new one.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "layers/emulated/emu_state.h"

namespace emu {

namespace {

constexpr const char* kMagic = "varnok-emu-drive 1";

std::string FileOf(const std::string& dir, const Drive& d) {
  std::string name = std::to_string(d.ha) + "_" + std::to_string(d.target);
  if (d.lun != 0) name += "_" + std::to_string(d.lun);
  return dir + "/" + name + ".state";
}

const char* ModeName(Mode m) { return m == Mode::Boot ? "boot" : m == Mode::Safe ? "safe" : "normal"; }

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace

bool SaveDrive(const std::string& dir, const Drive& d) {
  std::ostringstream head;
  head << kMagic << "\n";
  head << "revision " << d.revision << "\n";
  head << "mode " << ModeName(d.mode) << "\n";
  head << "restart " << d.silentLeft << " " << d.uaLeft << "\n";
  head << "page " << Hex(d.page.data(), d.page.size()) << "\n";
  for (size_t i = 0; i < d.written.size();) {
    if (!d.written[i]) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < d.written.size() && d.written[end]) end++;
    head << "written " << i << " " << end - i << "\n";
    i = end;
  }
  head << "flash " << d.flash.size() << "\n";

  const std::string path = FileOf(dir, d), temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    const std::string text = head.str();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.write(reinterpret_cast<const char*>(d.flash.data()), static_cast<std::streamsize>(d.flash.size()));
    if (!out.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool LoadDrive(const std::string& dir, Drive& d) {
  std::ifstream in(FileOf(dir, d), std::ios::binary);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return false;

  Drive next = d;
  std::fill(next.written.begin(), next.written.end(), false);
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "revision") {
      words >> next.revision;
      if (next.revision.size() > 4) return false;
    } else if (key == "mode") {
      std::string m;
      words >> m;
      next.mode = m == "boot" ? Mode::Boot : m == "safe" ? Mode::Safe : Mode::Normal;
    } else if (key == "restart") {
      words >> next.silentLeft >> next.uaLeft;
    } else if (key == "page") {
      std::string hex;
      words >> hex;
      if (hex.size() != 2 * kPageSize || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        return false;
      for (size_t i = 0; i < kPageSize; i++) next.page[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    } else if (key == "written") {
      size_t start = 0, len = 0;
      words >> start >> len;
      if (!words || start + len > next.written.size()) return false;
      std::fill(next.written.begin() + start, next.written.begin() + start + len, true);
    } else if (key == "flash") {
      size_t size = 0;
      words >> size;
      // A flash of another size belongs to another configuration: start afresh.
      if (!words || size != next.flash.size()) return false;
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() != size) return false;
      next.flash = std::move(bytes);
      // Flash writes with no commit after them: the run that made them
      // stopped mid-update (a failed write, a power cut). The drive powers up
      // as after a commit of a half-written image, in its fallback mode.
      if (next.mode == Mode::Normal && std::find(next.written.begin(), next.written.end(), true) != next.written.end())
        next.mode = next.fallback;
      d = std::move(next);
      return true;
    } else {
      return false;
    }
    if (words.fail()) return false;
  }
  return false;
}

}  // namespace emu
