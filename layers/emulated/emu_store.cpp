// Keeps a drive's state in the state folder across runs: a few text lines,
// then the flash contents as raw bytes. Written to a temporary file and
// renamed, so a crash leaves either the old file or the new one.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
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
  for (uint32_t i = 0; d.flash.AnyWritten() && i < d.flash.size();) {
    if (!d.flash.IsWritten(i)) {
      i++;
      continue;
    }
    uint32_t end = i;
    while (end < d.flash.size() && d.flash.IsWritten(end)) end++;
    head << "written " << i << " " << end - i << "\n";
    i = end;
  }
  head << "flash " << d.flash.size() << "\n";

  const std::string path = FileOf(dir, d), temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    const std::string text = head.str();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    d.flash.SaveTo(out);
    if (!out.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code error;  // replaces an existing file on every host, unlike std::rename on Windows
  std::filesystem::rename(temp, path, error);
  return !error;
}

namespace {

struct Damage {
  std::string message;
};

[[noreturn]] void Damaged(const std::string& message) { throw Damage{message}; }

// A decimal count no larger than max; anything else marks the file damaged.
uint64_t Count(std::istringstream& words, uint64_t max, const char* what) {
  std::string word;
  words >> word;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || v > max)
    Damaged(std::string("bad ") + what + " '" + word + "'");
  return v;
}

}  // namespace

LoadResult LoadDrive(const std::string& dir, Drive& d, std::string& err) {
  const std::string path = FileOf(dir, d);
  std::ifstream in(path, std::ios::binary);
  if (!in) return LoadResult::NoFile;
  return LoadDriveFrom(in, path, d, err);
}

LoadResult LoadDriveFrom(std::istream& in, const std::string& path, Drive& d, std::string& err) {
  std::string line;
  int number = 1;
  try {
    if (!std::getline(in, line) || line != kMagic) Damaged("not a drive state file");
    Drive next = d;
    next.flash.ForgetWritten();
    while (std::getline(in, line)) {
      number++;
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "revision") {
        // The rest of the line, as written: a revision may hold blanks.
        if (line.rfind("revision", 0) != 0) Damaged("blank before 'revision'");
        next.revision = line.substr(std::min<size_t>(line.size(), 9));
        if (next.revision.size() > 4) Damaged("bad revision '" + next.revision + "'");
        continue;
      } else if (key == "mode") {
        std::string m;
        words >> m;
        if (m != "boot" && m != "safe" && m != "normal") Damaged("bad mode '" + m + "'");
        next.mode = m == "boot" ? Mode::Boot : m == "safe" ? Mode::Safe : Mode::Normal;
      } else if (key == "restart") {
        // What is left of a restart's silence and unit attentions; never more
        // than a restart of this drive gives.
        next.silentLeft = static_cast<uint32_t>(Count(words, kMaxRestartCount, "silent count"));
        next.uaLeft = static_cast<uint32_t>(Count(words, kMaxRestartCount, "unit attention count"));
        next.silentLeft = std::min(next.silentLeft, next.silent);
        next.uaLeft = std::min(next.uaLeft, next.unitAttentions);
      } else if (key == "page") {
        std::string hex;
        words >> hex;
        if (hex.size() != 2 * kPageSize || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
          Damaged("bad page");
        for (size_t i = 0; i < kPageSize; i++)
          next.page[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
      } else if (key == "written") {
        const uint64_t size = next.flash.size();
        const uint64_t start = Count(words, size, "written start");
        const uint64_t len = Count(words, size - start, "written length");
        next.flash.MarkWritten(static_cast<uint32_t>(start), static_cast<uint32_t>(len));
      } else if (key == "flash") {
        const uint64_t size = Count(words, UINT64_MAX, "flash size");
        // A flash of another size belongs to another configuration: start afresh.
        if (size != next.flash.size()) return LoadResult::Stale;
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() != size)
          Damaged(std::to_string(bytes.size()) + " flash bytes, want " + std::to_string(size));
        next.flash.Load(std::move(bytes));
        // Flash writes with no commit after them: the run that made them
        // stopped mid-update (a failed write, a power cut). The drive powers up
        // as after a commit of a half-written image, in its fallback mode.
        if (next.mode == Mode::Normal && next.flash.AnyWritten())
          next.mode = next.fallback;
        d = std::move(next);
        return LoadResult::Loaded;
      } else {
        Damaged("unknown line '" + key + "'");
      }
      std::string extra;
      if (words >> extra) Damaged("unexpected '" + extra + "'");
    }
    number++;
    Damaged("no flash contents");
  } catch (const Damage& damage) {
    err = path + ": line " + std::to_string(number) + ": " + damage.message;
    return LoadResult::Damaged;
  }
}

}  // namespace emu
