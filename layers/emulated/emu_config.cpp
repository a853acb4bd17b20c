// Reads the line-based configuration text of the emulated layer (format in README.md).
#include <cerrno>
#include <cstdlib>

#include "layers/emulated/emu_state.h"

namespace emu {

namespace {

// Every new drive starts with this much flash, until a 'set flash-size' line changes it.
// kMaxFlashSize is the largest value that 'set flash-size' accepts.
constexpr uint32_t kDefaultFlashSize = 0x200000;
constexpr uint32_t kMaxFlashSize = 0x4000000;

// Every check in the parser throws this. ParseConfig catches it for each line and puts "line N: "
// in front of the message.
struct BadLine {
  std::string message;
};

// Fail never returns, so helpers such as ModeWord, OnOff and Named can end with it and need no
// return value after it.
[[noreturn]] void Fail(const std::string& message) { throw BadLine{message}; }

// Splits a line into words; "quoted text" is one word, # starts a comment.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  // Spaces, tabs and carriage returns all separate words, so a file with CRLF line endings splits
  // the same way as one with LF endings.
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      i++;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      // A quoted word runs to the next quote, and nothing can be escaped inside it. The quotes are
      // dropped, so "" gives an empty word, and a # inside quotes stays text.
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) Fail("unterminated quote");
      words.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      // An unquoted word ends only at whitespace, so a # or a quote inside it, as in a#b, stays
      // part of the word.
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') end++;
      words.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

uint32_t Number(const std::string& word, uint32_t max, const char* what) {
  // The 0x or 0X prefix selects base 16 only when digits follow it. A word of just "0x" stays base
  // 10 and then fails on the x.
  const int base = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 16 : 10;
  const char* digits = word.c_str() + (base == 16 ? 2 : 0);
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(digits, &end, base);
  // The sign checks stop strtoull from taking "-1" or "+5". The end check rejects a partial parse.
  // errno and max reject values that are too large. For example, "0xFF" with max 0xFF gives 255,
  // while "0x100" fails.
  if (word.empty() || *digits == '\0' || *end != '\0' || *digits == '-' || *digits == '+' || errno || v > max)
    Fail(std::string("bad ") + what + " '" + word + "'");
  return static_cast<uint32_t>(v);
}

uint8_t HexByte(const std::string& text, const char* what) {
  // Only one or two hex digits are allowed, so the strtoul call below cannot fail or give more
  // than 0xFF.
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    Fail(std::string("bad ") + what + " '" + text + "'");
  return static_cast<uint8_t>(std::strtoul(text.c_str(), nullptr, 16));
}

uint8_t Status(const std::string& word) {
  // Named statuses are matched first. Any other word must be a number from 0 to 0xFF.
  if (word == "aborted") return SS_ABORTED;
  if (word == "err") return SS_ERR;
  if (word == "invalid-ha") return SS_INVALID_HA;
  if (word == "no-device") return SS_NO_DEVICE;
  if (word == "invalid-cmd") return SS_INVALID_CMD;
  return static_cast<uint8_t>(Number(word, 0xFF, "status"));
}

// Key/ASC/ASCQ in hex, e.g. 2/3A/00.
Sense SenseTriple(const std::string& word) {
  // a is the first slash and b is the next slash after it. When a is missing, b is searched from
  // npos and is missing too. For 2/3A/00, a=1 and b=4, which gives key 2, ASC 3A and ASCQ 00.
  const size_t a = word.find('/'), b = word.find('/', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) Fail("bad sense '" + word + "', want key/asc/ascq");
  Sense s{HexByte(word.substr(0, a), "sense key"), HexByte(word.substr(a + 1, b - a - 1), "ASC"),
          HexByte(word.substr(b + 1), "ASCQ")};
  // HexByte allows values up to 0xFF, but keys above 0x0F are refused here, so 10/00/00 fails.
  if (s.key > 0x0F) Fail("bad sense key in '" + word + "'");
  return s;
}

// Only the length in bytes is checked. The word comes back unchanged and is not padded to width.
std::string Text(const std::string& word, size_t width, const char* what) {
  if (word.size() > width) Fail(std::string(what) + " '" + word + "' is longer than " + std::to_string(width));
  return word;
}

Kind KindWord(const std::string& word) {
  Kind k;
  if (!KindFromName(word, k)) Fail("unknown command kind '" + word + "'");
  return k;
}

// 'set fallback' passes false, which limits it to boot or safe.
Mode ModeWord(const std::string& word, bool normalAllowed) {
  if (word == "boot") return Mode::Boot;
  if (word == "safe") return Mode::Safe;
  if (word == "normal" && normalAllowed) return Mode::Normal;
  Fail("bad mode '" + word + "'");
}

class Parser {
 public:
  explicit Parser(Config& c) : c_(c) {}

  // w_ points at the caller's words only during this call. W, N and every helper read through it.
  // The caller never passes an empty vector, so w[0] exists.
  void Line(const std::vector<std::string>& w) {
    w_ = &w;
    const std::string& key = w[0];
    if (key == "adapter") Adapter();
    else if (key == "disk") Disk();
    else if (key == "drive") NewDrive();
    else if (key == "set") Set();
    else if (key == "fault") AddFault();
    else if (key == "support") { Count(2); c_.supportOverride = Status(w[1]); }
    else if (key == "trace") { Count(2); c_.traceOn = OnOff(w[1]); }
    else if (key == "trace-file") { Count(2); c_.traceOn = true; c_.traceFile = w[1]; }
    else if (key == "state") { Count(2); c_.stateDir = w[1]; }
    else Fail("unknown keyword '" + key + "'");
  }

 private:
  const std::string& W(size_t i) const { return (*w_)[i]; }
  size_t N() const { return w_->size(); }
  // n counts the keyword itself, so Count(2) means the keyword takes one value.
  void Count(size_t n) const {
    if (N() != n) Fail("'" + W(0) + "' takes " + std::to_string(n - 1) + " value(s)");
  }
  void Expect(size_t i, const char* word) const {
    // This also fails when word i is missing. Every caller passes i of at least 2, so W(i - 1)
    // exists.
    if (N() <= i || W(i) != word) Fail(std::string("expected '") + word + "' after '" + W(i - 1) + "'");
  }
  static bool OnOff(const std::string& w) {
    if (w == "on") return true;
    if (w == "off") return false;
    Fail("want on or off, not '" + w + "'");
  }

  void Adapter() {
    Count(4);
    // Adapters must be declared as 0, 1, 2 with no gaps, which keeps the index in adapterTargets
    // equal to the adapter number. A second 'adapter 0' line fails too.
    if (Number(W(1), 0xFF, "adapter") != c_.adapterTargets.size())
      Fail("adapters must be numbered 0, 1, ... in order; expected " + std::to_string(c_.adapterTargets.size()));
    Expect(2, "targets");
    c_.adapterTargets.push_back(static_cast<int>(Number(W(3), 0xFF, "target count")));
  }

  // ha target [lun n], starting at word i; returns the index after it.
  size_t Address(size_t i, Device& dev) {
    // The adapter must already be declared. When the lun is omitted, dev.lun keeps the default
    // value from Device, and the duplicate check below compares against that default.
    if (N() < i + 2) Fail("'" + W(0) + "' needs adapter and target");
    dev.ha = static_cast<int>(Number(W(i), 0xFF, "adapter"));
    dev.target = static_cast<int>(Number(W(i + 1), 0xFF, "target"));
    if (dev.ha >= static_cast<int>(c_.adapterTargets.size())) Fail("adapter " + W(i) + " is not declared");
    i += 2;
    if (i < N() && W(i) == "lun") {
      if (i + 1 >= N()) Fail("'lun' needs a number");
      dev.lun = static_cast<int>(Number(W(i + 1), 7, "lun"));
      i += 2;
    }
    // No two devices may share the same adapter, target and lun. A disk and a drive conflict in
    // the same way.
    for (const Device& other : c_.devices)
      if (other.ha == dev.ha && other.target == dev.target && other.lun == dev.lun)
        Fail("a device is already at " + std::to_string(dev.ha) + ":" + std::to_string(dev.target) + " lun " +
             std::to_string(dev.lun));
    return i;
  }

  void RoomForDevice() const {
    // Disks and drives each take a device slot, so kMaxDevices limits the two together.
    if (c_.devices.size() >= kMaxDevices) Fail("more than " + std::to_string(kMaxDevices) + " devices");
  }

  void Disk() {
    RoomForDevice();
    Device dev;
    // Address returns the index after the address, so any extra word makes the line fail. The
    // message names the last word: 'disk 0 1 x y' reports y.
    if (Address(1, dev) != N()) Fail("unexpected '" + W(N() - 1) + "'");
    c_.devices.push_back(dev);
  }

  void NewDrive() {
    if (N() < 2) Fail("'drive' needs a name");
    if (c_.drives.size() >= kMaxDrives) Fail("more than " + std::to_string(kMaxDrives) + " drives");
    RoomForDevice();
    // The new drive will take kDefaultFlashSize, so the current total plus that amount must stay
    // within the limit.
    FlashFits(kDefaultFlashSize, 0);
    for (const Drive& d : c_.drives)
      if (d.name == W(1)) Fail("drive '" + W(1) + "' is declared twice");
    Device dev;
    dev.type = DTYPE_CDROM;
    // After the address, i points at the rest of the line. The remaining words are read as
    // key/value pairs through SetText.
    size_t i = Address(2, dev);
    Drive d;
    d.name = W(1);
    d.ha = dev.ha, d.target = dev.target, d.lun = dev.lun;
    // These are the default bytes at page positions 122 to 127, the same six bytes that 'set
    // triplet' overwrites.
    d.page[122] = 0x41, d.page[123] = 0xBE, d.page[124] = 0x02;
    d.page[125] = 0xFD, d.page[126] = 0x01, d.page[127] = 0xFE;
    d.flash.Erase(kDefaultFlashSize);
    for (; i < N(); i += 2) {
      if (i + 1 >= N()) Fail("'" + W(i) + "' needs a value");
      SetText(d, W(i), W(i + 1));
    }
    // dev.drive is the index the drive receives in c_.drives. It is set just before both pushes,
    // so the device and the drive stay paired.
    dev.drive = static_cast<int>(c_.drives.size());
    c_.drives.push_back(std::move(d));
    c_.devices.push_back(dev);
  }

  bool SetText(Drive& d, const std::string& key, const std::string& value) {
    if (key == "vendor") d.vendor = Text(value, 8, "vendor");
    else if (key == "product") d.product = Text(value, 16, "product");
    else if (key == "revision") d.revision = Text(value, 4, "revision");
    else if (key == "new-revision") d.newRevision = Text(value, 4, "new revision");
    else Fail("unknown drive setting '" + key + "'");
    // Unknown keys throw, so this only ever returns true.
    return true;
  }

  // The flash of every drive together stays within kMaxTotalFlash when one
  // drive's flash of size `was` becomes `size`.
  void FlashFits(uint64_t size, uint64_t was) const {
    // The arithmetic is unsigned. When size is less than was, the subtraction wraps around, and
    // the loop adds the drive's current size back, which cancels the wrap. Example: one drive
    // shrinking from 4 MiB to 1 MiB computes 1 minus 4, which wraps, then adds 4, for a total of 1
    // MiB.
    uint64_t total = size - was;
    for (const Drive& d : c_.drives) total += d.flash.size();
    if (total > kMaxTotalFlash)
      Fail("the flash of all drives would take " + std::to_string(total >> 20) + " MiB, more than " +
           std::to_string(kMaxTotalFlash >> 20));
  }

  // The reference points into c_.drives. Adding another drive to the vector can move it.
  Drive& Named(size_t i) {
    if (N() <= i) Fail("'" + W(0) + "' needs a drive name");
    for (Drive& d : c_.drives)
      if (d.name == W(i)) return d;
    Fail("no drive named '" + W(i) + "'");
  }

  void Set() {
    // Named runs before the length check, so an unknown drive is reported before a missing value
    // is.
    Drive& d = Named(1);
    if (N() < 4) Fail("'set' needs a drive, a setting and a value");
    const std::string& key = W(2);
    if (key == "page") {
      Count(5);
      // The index is bounded by kPageSize - 1 and the byte by 0xFF.
      d.page[Number(W(3), kPageSize - 1, "page index")] = static_cast<uint8_t>(Number(W(4), 0xFF, "byte"));
      return;
    }
    if (key == "silent") {
      if (N() != 4 && N() != 5) Fail("'set silent' takes a count and an optional status");
      d.silent = Number(W(3), kMaxRestartCount, "count");
      // When the status is left out, the drive keeps its existing silentStatus.
      if (N() == 5) d.silentStatus = Status(W(4));
      return;
    }
    Count(4);
    const std::string& v = W(3);
    if (key == "triplet") {
      if (v.size() != 12) Fail("triplet wants 12 hex digits, not '" + v + "'");
      // The pair of digits at offset 2k goes to page[122 + k]. For example, digits 4 and 5 go to
      // page[124].
      for (size_t k = 0; k < 6; k++) d.page[122 + k] = HexByte(v.substr(2 * k, 2), "triplet");
    } else if (key == "info0") {
      d.info0 = static_cast<uint8_t>(Number(v, 0xFF, "byte"));
    } else if (key == "flash-size") {
      const uint32_t size = Number(v, kMaxFlashSize, "flash size");
      if (size == 0) Fail("flash size must not be 0");
      // FlashFits runs before Erase, so a size that is refused leaves the old flash untouched.
      FlashFits(size, d.flash.size());
      d.flash.Erase(size);
    } else if (key == "mode") {
      d.mode = ModeWord(v, true);
    } else if (key == "fallback") {
      d.fallback = ModeWord(v, false);
    } else if (key == "restart-mode") {
      d.restartMode = ModeWord(v, true);
    } else if (key == "unit-attentions") {
      d.unitAttentions = Number(v, kMaxRestartCount, "count");
    } else {
      // Every other key goes to SetText, which throws on names it does not know.
      SetText(d, key, v);
    }
  }

  void AddFault() {
    Drive& d = Named(1);
    if (N() < 4) Fail("'fault' needs a drive, a shape and a command kind");
    Fault f{};
    const std::string& shape = W(2);
    // The kind is checked before the shape, so an unknown kind is reported even when the shape is
    // also wrong.
    f.kind = KindWord(W(3));
    // The form is: fail KIND nth N status S [sense K/A/Q]. The line must have exactly 8 or 10
    // words.
    if (shape == "fail") {
      Expect(4, "nth");
      if (N() < 6) Fail("'nth' needs a number");
      f.shape = Fault::Shape::Fail;
      f.nth = Number(W(5), 0xFFFFFFFF, "request number");
      Expect(6, "status");
      if (N() < 8) Fail("'status' needs a value");
      f.status = Status(W(7));
      // SS_PENDING and SS_COMP are refused as fault statuses.
      if (f.status == SS_PENDING || f.status == SS_COMP) Fail("a failed request needs a failure status");
      if (N() == 10 && W(8) == "sense") {
        f.hasSense = true;
        f.sense = SenseTriple(W(9));
      } else if (N() != 8) {
        Fail("expected 'sense key/asc/ascq' or nothing after the status");
      }
      if (f.nth == 0) Fail("requests are counted from 1");
    } else if (shape == "not-ready" || shape == "no-medium") {
      Count(5);
      f.shape = shape == "not-ready" ? Fault::Shape::NotReady : Fault::Shape::NoMedium;
      // The count may be anything up to 0xFFFFFFFF, and 0 is accepted here.
      f.count = Number(W(4), 0xFFFFFFFF, "count");
    } else if (shape == "delay") {
      Count(5);
      f.shape = Fault::Shape::Delay;
      f.ms = Number(W(4), 3600000, "delay");
    } else if (shape == "hang") {
      f.shape = Fault::Shape::Hang;
      // A 'hang' without 'nth' leaves nth at 0, the value from the zeroed Fault.
      if (N() == 6) {
        Expect(4, "nth");
        f.nth = Number(W(5), 0xFFFFFFFF, "request number");
        if (f.nth == 0) Fail("requests are counted from 1");
      } else if (N() != 4) {
        Fail("'hang' takes a command kind and an optional 'nth n'");
      }
    } else if (shape == "signal") {
      Count(7);
      Expect(4, "nth");
      f.shape = Fault::Shape::Signal;
      f.nth = Number(W(5), 0xFFFFFFFF, "request number");
      if (f.nth == 0) Fail("requests are counted from 1");
      // The signal number must be from 1 to 64.
      f.signal = static_cast<int>(Number(W(6), 64, "signal number"));
      if (f.signal == 0) Fail("signal 0 is no signal");
    } else if (shape == "corrupt") {
      if (f.kind != Kind::WriteFlash) Fail("'corrupt' applies to write-flash only");
      if (N() != 6 && N() != 8) Fail("'corrupt' takes write-flash, 'nth n' and an optional 'from offset'");
      Expect(4, "nth");
      f.shape = Fault::Shape::Corrupt;
      f.nth = Number(W(5), 0xFFFFFFFF, "request number");
      if (f.nth == 0) Fail("requests are counted from 1");
      // The 'from' offset is optional and at most 0xFFFF. Without it, f.from stays 0.
      if (N() == 8) {
        Expect(6, "from");
        f.from = Number(W(7), 0xFFFF, "offset");
      }
    } else {
      Fail("unknown fault shape '" + shape + "'");
    }
    d.faults.push_back(f);
  }

  Config& c_;
  const std::vector<std::string>* w_ = nullptr;
};

}  // namespace

// The text is parsed into a local Config, which is moved into out only after every line passes. On
// failure, out is untouched and err holds "line N: message" for the first bad line.
bool ParseConfig(const std::string& text, Config& out, std::string& err) {
  Config c;
  Parser parser(c);
  int number = 0;
  // Lines end in '\n'; a last line without one still counts, an empty tail
  // after the last '\n' does not.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    number++;
    try {
      const auto words = Words(line);
      if (!words.empty()) parser.Line(words);
    } catch (const BadLine& bad) {
      err = "line " + std::to_string(number) + ": " + bad.message;
      return false;
    }
  }
  out = std::move(c);
  return true;
}

}  // namespace emu
