/*
 * Builds the drive's twelve-byte command blocks and hands each to the channel through Send, which
 * fills the shared Channel.CommandBlock with direction, transfer length and block bytes, then
 * executes it. Multi-byte fields go in high byte first. BusyDriveNode reads what the last request
 * left in Channel.DataBuffer, so it only means something right after a failed read.
 */
#include "drive/commands.h"

#include <cstring>
#include <initializer_list>

#include "drive/channel.h"

namespace {

// When PrepareCommand fails, nothing is written to the block and false is returned. Bytes are
// copied in list order from CDBByte[0]. Send only ever sets LongCommandMode and never clears it.
bool Send(uint8_t direction, uint32_t length, std::initializer_list<uint8_t> cdb, bool longCommand = false) {
  if (!PrepareCommand()) return false;
  SRB_ExecSCSICmd& srb = Channel.CommandBlock;
  srb.SRB_Flags = direction;
  srb.SRB_BufLen = length;
  int i = 0;
  for (uint8_t byte : cdb) srb.CDBByte[i++] = byte;
  if (longCommand) Channel.LongCommandMode = true;
  return ExecuteCommand();
}

// Byte(0x1234, 8) is 0x12 and Byte(0x1234, 0) is 0x34; bits above the low eight after the shift
// are dropped.
constexpr uint8_t Byte(uint32_t value, int shift) { return static_cast<uint8_t>(value >> shift); }

// A node name must end in NUL within these bytes, so it has at most 35 characters.
constexpr size_t kLongestNodeName = 36;

}  // namespace

bool Inquiry(uint32_t allocationLength) {
  // Only the low byte of allocationLength reaches block byte 4, while the transfer stays 36 bytes:
  // 300 (0x12C) gives 0x2C.
  return Send(SRB_DIR_IN, 36, {0x12, 0, 0, 0, Byte(allocationLength, 0), 0, 0, 0, 0, 0, 0, 0});
}

bool TestUnitReady() { return Send(0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

bool StartStopUnit(uint32_t control, uint32_t flags) {
  return Send(0, 0, {0x1B, Byte(flags, 0), 0, 0, Byte(control, 0), 0, 0, 0, 0, 0, 0, 0});
}

bool PreventMediumRemoval() { return Send(0, 0, {0x1E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}); }

bool ReadFlashSize() { return Send(SRB_DIR_IN, 4, {0xF3, 0x0E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

bool ReadDriveInfo() { return Send(SRB_DIR_IN, 84, {0xF3, 0x0E, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

bool ReadParameterPage(uint32_t length, uint32_t page) {
  // Length 128 and page 7 give block bytes 5..8 as 0x00, 0x07, 0x00, 0x80.
  return Send(SRB_DIR_IN, length,
              {0xF3, 0x0F, 0x02, 0, 0, Byte(page, 8), Byte(page, 0), Byte(length, 8), Byte(length, 0), 0, 0, 0});
}

bool WriteParameterPage(uint32_t length, uint32_t page) {
  return Send(SRB_DIR_OUT, length,
              {0xF3, 0x0F, 0x01, 0, 0, Byte(page, 8), Byte(page, 0), Byte(length, 8), Byte(length, 0), 0, 0, 0});
}

bool CommitFlash(uint32_t address, uint32_t length, uint32_t mode) {
  return Send(0, 0,
              {0xF3, 0x0F, 0x80, Byte(mode, 0), Byte(address, 24), Byte(address, 16), Byte(address, 8),
               Byte(address, 0), Byte(length, 24), Byte(length, 16), Byte(length, 8), Byte(length, 0)},
              true);
}

bool WriteFlash(uint32_t address, uint32_t length) {
  // Only the low 16 bits of length go into block bytes 8..9, while SRB_BufLen takes the whole
  // value.
  return Send(SRB_DIR_OUT, length,
              {0xF3, 0x0F, 0x82, 0, Byte(address, 24), Byte(address, 16), Byte(address, 8), Byte(address, 0),
               Byte(length, 8), Byte(length, 0), 0, 0},
              true);
}

// Does not switch the channel to its worker path: only a write or a commit
// does that.
bool ReadFlash(uint32_t address, uint32_t length) {
  return Send(SRB_DIR_IN, length,
              {0xF3, 0x0F, 0x81, 0, Byte(address, 24), Byte(address, 16), Byte(address, 8), Byte(address, 0),
               Byte(length, 8), Byte(length, 0), 0, 0});
}

bool DriveWasBusy() {
  return LastOutcome().kind == OutcomeKind::Busy;
}

std::string BusyDriveNode() {
  if (!DriveWasBusy() || !(Channel.CommandBlock.SRB_Flags & SRB_DIR_IN)) return "";
  const char* text = reinterpret_cast<const char*>(Channel.DataBuffer);
  const size_t length = strnlen(text, kLongestNodeName);
  // A length of 36 means no NUL was found within the bound.
  if (length == kLongestNodeName || length < 2 || text[0] != '/') return "";
  for (size_t i = 0; i < length; ++i)
    if (text[i] < 0x21 || text[i] > 0x7E) return "";
  // Every character lies in 0x21..0x7E, so the name has no blanks or control bytes.
  return std::string(text, length);
}
