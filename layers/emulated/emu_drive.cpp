// The RPX-650 as it answers one command: a switch on the operation code that
// checks lengths and preconditions, then changes the drive's state.
#include <algorithm>
#include <cstring>

#include "layers/emulated/emu_state.h"

namespace emu {

namespace {

// Sense key for every rejection made through Illegal; the three ASC values below say which rule
// the command broke.
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscInvalidField = 0x24;

// Big-endian field readers for CDB bytes: Be32 on the bytes 00 01 02 03 gives 0x00010203.
uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }

// Only the two direction bits count; neither set means no data phase, and both set fails every
// Fits check below.
uint8_t Direction(const SRB_ExecSCSICmd& srb) { return srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT); }

Outcome Illegal(uint8_t asc) { return CheckCondition(kIllegalRequest, asc, 0); }

Outcome Good(std::vector<uint8_t> data = {}) {
  Outcome o;
  o.data = std::move(data);
  return o;
}

// Blank-padded fixed-width text field.
void PutText(uint8_t* dst, const std::string& text, size_t width) {
  // Pads the whole width with blanks first, then copies at most width bytes, so longer text is cut
  // and no NUL is written.
  std::memset(dst, ' ', width);
  std::memcpy(dst, text.data(), std::min(text.size(), width));
}

// Does the caller's request carry the data phase the command needs?
bool FitsIn(const SRB_ExecSCSICmd& srb, uint32_t len) {
  // A read may offer a larger buffer than it needs, while a write below must match its length
  // exactly. A null buffer passes only when no bytes move.
  return Direction(srb) == SRB_DIR_IN && srb.SRB_BufLen >= len && (len == 0 || srb.SRB_BufPointer);
}
bool FitsOut(const SRB_ExecSCSICmd& srb, uint32_t len) {
  return Direction(srb) == SRB_DIR_OUT && srb.SRB_BufLen == len && (len == 0 || srb.SRB_BufPointer);
}
bool FitsNone(const SRB_ExecSCSICmd& srb) { return Direction(srb) == 0; }

bool InFlash(const Drive& d, uint32_t addr, uint32_t len) {
  return d.flash.InRange(addr, len);
}

// Bit 1 of byte 4 moves the tray and bit 0 says start: 0x03 closes the tray and spins up, 0x02
// opens it unless prevented, 0x00 only stops the spindle. A refused eject changes nothing.
Outcome StartStop(Drive& d, const uint8_t* cdb) {
  const bool loej = cdb[4] & 0x02, start = cdb[4] & 0x01;
  if (loej && !start && d.prevent) return CheckCondition(kIllegalRequest, 0x53, 0x02);
  if (loej) d.trayOpen = !start;
  d.spinning = start;
  return Good();
}

// Only page 7 exists; the length in bytes 7-8 must be from 1 to kPageSize, and the first len bytes
// of the page are returned.
Outcome ReadPage(const Drive& d, const SRB_ExecSCSICmd& srb, const uint8_t* cdb) {
  const uint32_t page = Be16(cdb + 5), len = Be16(cdb + 7);
  if (page != 7 || len == 0 || len > kPageSize) return Illegal(kAscInvalidField);
  if (!FitsIn(srb, len)) return Illegal(kAscInvalidField);
  return Good(std::vector<uint8_t>(d.page.begin(), d.page.begin() + len));
}

// Same checks as ReadPage, but the buffer length must equal len; bytes of the page past len keep
// their old values.
Outcome WritePage(Drive& d, const SRB_ExecSCSICmd& srb, const uint8_t* cdb) {
  const uint32_t page = Be16(cdb + 5), len = Be16(cdb + 7);
  if (page != 7 || len == 0 || len > kPageSize) return Illegal(kAscInvalidField);
  if (!FitsOut(srb, len)) return Illegal(kAscInvalidField);
  std::memcpy(d.page.data(), srb.SRB_BufPointer, len);
  return Good();
}

// Address is four bytes from byte 4 and length two bytes from byte 8, so one read moves at most
// 65535 bytes. Field checks come first, so a bad buffer reports an invalid field even when the
// range is also out.
Outcome ReadFlash(const Drive& d, const SRB_ExecSCSICmd& srb, const uint8_t* cdb) {
  const uint32_t addr = Be32(cdb + 4), len = Be16(cdb + 8);
  if (len == 0 || !FitsIn(srb, len)) return Illegal(kAscInvalidField);
  if (!InFlash(d, addr, len)) return Illegal(kAscLbaOutOfRange);
  std::vector<uint8_t> data(len);
  d.flash.Read(addr, len, data.data());
  return Good(std::move(data));
}

Outcome WriteFlash(Drive& d, const SRB_ExecSCSICmd& srb, const uint8_t* cdb) {
  const uint32_t addr = Be32(cdb + 4), len = Be16(cdb + 8);
  if (len == 0 || !FitsOut(srb, len)) return Illegal(kAscInvalidField);
  if (!InFlash(d, addr, len)) return Illegal(kAscLbaOutOfRange);
  // Flash::Write also marks the range as written, which is what a later Commit checks.
  d.flash.Write(addr, srb.SRB_BufPointer, len);
  return Good();
}

// The drive takes the committed range and restarts: new code when every byte
// of the range arrived since the last commit, the boot loader otherwise.
Outcome Commit(Drive& d, const uint8_t* cdb) {
  // Unlike the flash reads and writes, the commit length is four bytes wide; only modes 0 and 2
  // are accepted.
  const uint8_t mode = cdb[3];
  const uint32_t addr = Be32(cdb + 4), len = Be32(cdb + 8);
  if ((mode != 0 && mode != 2) || len == 0) return Illegal(kAscInvalidField);
  if (!InFlash(d, addr, len)) return Illegal(kAscLbaOutOfRange);
  // Example: writes covering 0x0000-0x7FFF, then a commit of address 0 and length 0x8000, restart
  // into restartMode and take newRevision if one is set; if any byte of that range was not
  // written, the drive drops to its fallback mode.
  if (d.flash.AllWritten(addr, len)) {
    d.mode = d.restartMode;
    if (!d.newRevision.empty()) d.revision = d.newRevision;
  } else {
    d.mode = d.fallback;
  }
  // Every accepted commit clears the written map, so the next one needs fresh writes, and re-arms
  // the silent and unit-attention counts as a restart would; the spindle stops and the prevent
  // lock is released.
  d.flash.ForgetWritten();
  d.commits++;
  d.silentLeft = d.silent;
  d.uaLeft = d.unitAttentions;
  d.spinning = false;
  d.prevent = false;
  return Good();
}

// Byte 0 comes from the drive's info0 and every other byte holds its own index, so info[5] is 5.
std::vector<uint8_t> DriveInfo(const Drive& d) {
  std::vector<uint8_t> info(kDriveInfoSize);
  info[0] = d.info0;
  for (size_t i = 1; i < info.size(); i++) info[i] = static_cast<uint8_t>(i);
  return info;
}

}  // namespace

// A failed command: SS_ERR with check-condition target status and the given sense triple for the
// caller's sense area.
Outcome CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  Outcome o;
  o.status = SS_ERR;
  o.targStat = STATUS_CHKCOND;
  o.hasSense = true;
  o.sense = {key, asc, ascq};
  return o;
}

// Boot mode hides the stored revision; an accepted Commit can replace that revision.
std::string ReportedRevision(const Drive& d) {
  return d.mode == Mode::Boot ? std::string("BOOT") : d.revision;
}

// Byte 4 is the additional length, the bytes after the first five. In safe mode "SAFE" overwrites
// product bytes 4-7 after the product name is placed.
std::array<uint8_t, kInquirySize> InquiryData(const Drive& d) {
  std::array<uint8_t, kInquirySize> q{};
  q[0] = DTYPE_CDROM;
  q[1] = 0x80;  // removable medium
  q[2] = 0x02;
  q[3] = 0x02;
  q[4] = kInquirySize - 5;
  PutText(&q[8], d.vendor, 8);
  PutText(&q[16], d.product, 16);
  if (d.mode == Mode::Safe) std::memcpy(&q[20], "SAFE", 4);
  PutText(&q[32], ReportedRevision(d), 4);
  return q;
}

// Each kind checks its data phase first and answers with an illegal request when the direction or
// buffer does not fit, before any drive state changes.
Outcome ExecuteOnDrive(Drive& d, const SRB_ExecSCSICmd& srb, const uint8_t* cdb) {
  switch (KindOfCdb(cdb, srb.SRB_CDBLen)) {
    case Kind::Inquiry: {
      if (cdb[1] & 0x01) return Illegal(kAscInvalidField);  // no vital product data pages
      // A zero-length buffer may be null and then gets an empty answer.
      if (Direction(srb) != SRB_DIR_IN || (srb.SRB_BufLen && !srb.SRB_BufPointer)) return Illegal(kAscInvalidField);
      const auto q = InquiryData(d);
      // The answer is cut to the smallest of the allocation length in byte 4, the buffer and the
      // full data, so an allocation length of 8 with a larger buffer returns 8 bytes.
      const size_t n = std::min<size_t>({cdb[4], srb.SRB_BufLen, q.size()});
      return Good(std::vector<uint8_t>(q.begin(), q.begin() + n));
    }
    case Kind::Tur:
      return FitsNone(srb) ? Good() : Illegal(kAscInvalidField);
    case Kind::StartStop:
      return FitsNone(srb) ? StartStop(d, cdb) : Illegal(kAscInvalidField);
    case Kind::Prevent:
      if (!FitsNone(srb)) return Illegal(kAscInvalidField);
      d.prevent = cdb[4] & 0x01;
      return Good();
    case Kind::FlashSize: {
      if (!FitsIn(srb, 4)) return Illegal(kAscInvalidField);
      const uint32_t n = d.flash.size();
      return Good({uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    }
    case Kind::DriveInfo:
      return FitsIn(srb, kDriveInfoSize) ? Good(DriveInfo(d)) : Illegal(kAscInvalidField);
    case Kind::ReadPage:
      return ReadPage(d, srb, cdb);
    case Kind::WritePage:
      return WritePage(d, srb, cdb);
    case Kind::ReadFlash:
      return ReadFlash(d, srb, cdb);
    case Kind::WriteFlash:
      return WriteFlash(d, srb, cdb);
    case Kind::Commit:
      return FitsNone(srb) ? Commit(d, cdb) : Illegal(kAscInvalidField);
    // Kinds with no handler fall through to the rejection after the switch.
    case Kind::Other:
    case Kind::Any:
      break;
  }
  // 0xF3 with a sub-command the drive does not know is a bad field, not a bad opcode.
  return Illegal(cdb[0] == 0xF3 ? kAscInvalidField : kAscInvalidOpcode);
}

Outcome ExecuteOnDisk(const SRB_ExecSCSICmd& srb, const uint8_t* cdb) {
  // A device with no drive answers only TEST UNIT READY and INQUIRY, the latter from fixed disk
  // data; anything else, or a CDB shorter than six bytes, is an invalid opcode.
  if (cdb[0] == 0x00 && srb.SRB_CDBLen >= 6) return FitsNone(srb) ? Good() : Illegal(kAscInvalidField);
  if (cdb[0] != 0x12 || srb.SRB_CDBLen < 6) return Illegal(kAscInvalidOpcode);
  if (Direction(srb) != SRB_DIR_IN || (srb.SRB_BufLen && !srb.SRB_BufPointer)) return Illegal(kAscInvalidField);
  std::array<uint8_t, kInquirySize> q{};
  q[0] = DTYPE_DASD;
  q[2] = 0x02;
  q[3] = 0x02;
  q[4] = kInquirySize - 5;
  PutText(&q[8], "VEM", 8);
  PutText(&q[16], "EMULATED DISK", 16);
  PutText(&q[32], "1.00", 4);
  const size_t n = std::min<size_t>({cdb[4], srb.SRB_BufLen, q.size()});
  return Good(std::vector<uint8_t>(q.begin(), q.begin() + n));
}

const char* KindName(Kind k) {
  // Indexed by the Kind value, so the order must follow the enum; a null entry has no name, and
  // KindFromName skips it.
  static const char* const names[kKindCount] = {
      "inquiry", "tur", "startstop", "prevent", "flash-size", "drive-info", "read-page",
      "write-page", "write-flash", "commit", "read-flash", nullptr, "any"};
  return names[static_cast<int>(k)];
}

// Linear search over every kind; out is left untouched when no name matches.
bool KindFromName(const std::string& name, Kind& out) {
  for (int i = 0; i < kKindCount; i++) {
    const char* n = KindName(static_cast<Kind>(i));
    if (n && name == n) {
      out = static_cast<Kind>(i);
      return true;
    }
  }
  return false;
}

// Standard 6-byte opcodes need six CDB bytes; the 0xF3 family needs twelve and is told apart by
// bytes 1 and 2, so F3 0F 80 is Commit. Any other opcode or shorter CDB is Other.
Kind KindOfCdb(const uint8_t* cdb, uint8_t cdbLen) {
  if (cdbLen >= 6) {
    switch (cdb[0]) {
      case 0x12: return Kind::Inquiry;
      case 0x00: return Kind::Tur;
      case 0x1B: return Kind::StartStop;
      case 0x1E: return Kind::Prevent;
      default: break;
    }
  }
  if (cdbLen < 12 || cdb[0] != 0xF3) return Kind::Other;
  if (cdb[1] == 0x0E && cdb[2] == 0x10) return Kind::FlashSize;
  if (cdb[1] == 0x0E && cdb[2] == 0x02) return Kind::DriveInfo;
  if (cdb[1] == 0x0F) {
    switch (cdb[2]) {
      case 0x02: return Kind::ReadPage;
      case 0x01: return Kind::WritePage;
      case 0x82: return Kind::WriteFlash;
      case 0x80: return Kind::Commit;
      case 0x81: return Kind::ReadFlash;
      default: break;
    }
  }
  return Kind::Other;
}

}  // namespace emu
