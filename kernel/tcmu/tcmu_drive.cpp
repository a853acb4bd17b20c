// A user-space SCSI device for the kernel's target (target_core_user): every
// command the kernel queues on the TCMU ring is answered by an ASPI layer,
// here the emulated RPX-650 (build/emu/wnaspi32.so, configured by
// VARNOK_EMU_CONFIG), at adapter 0, target 0. With tcm_loop in front the
// drive appears to the machine as a local SCSI device with its own sg node.
//
//   tcmu_drive UIO_NAME LAYER.so LOG
//
// UIO_NAME is a part of the name of the UIO device that the kernel made for
// the backstore (/sys/class/uio/uioN/name). Resets the ring through the
// backstore's configfs actions, then prints "ready" once it serves the ring;
// writes one line per command to LOG.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "drive/aspi.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kStatusBusy = 0x08;

// The shared area of a TCMU device, as the kernel lays it out (TCMU 2.0):
// a mailbox, the command ring at cmdr_off, then the data. Fields are read and
// written at their byte offsets (the records are packed).
namespace ring {
constexpr size_t kCmdrOff = 4, kCmdrSize = 8, kCmdHead = 12, kCmdTail = 64;  // mailbox
constexpr size_t kLenOp = 0, kUflags = 7;                                   // entry header
constexpr size_t kIovCnt = 8, kCdbOff = 24, kIov = 48;                      // request
constexpr size_t kScsiStatus = 8, kSense = 16, kSenseSize = 96;             // response
constexpr size_t kResponseSize = 104;  // status, padding, read length, sense
constexpr uint32_t kOpMask = 0x7, kOpPad = 0, kOpCmd = 1;
constexpr uint8_t kUnknownOp = 0x1;

template <typename T>
T Get(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
template <typename T>
void Put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}
}  // namespace ring

struct Piece {
  uint64_t offset, length;  // in the shared area
};

SendASPI32CommandFn sendCommand;
FILE* logFile;

// How many CDB bytes the kernel's target copies for an operation code: it
// knows nothing but the group, so a vendor command (0xC0-0xFF) gets 10.
size_t KernelCdbLength(uint8_t opcode) {
  static const size_t kGroup[8] = {6, 10, 10, 12, 16, 12, 10, 10};
  return kGroup[opcode >> 5];
}

// The ring does not say which way the data goes, only how much there is: the
// commands that carry data to the drive are named here, all others read.
uint8_t Direction(const uint8_t* cdb, size_t length) {
  if (length == 0) return 0;
  switch (cdb[0]) {
    case 0x0A: case 0x2A: case 0xAA: case 0x8A: case 0x2E:  // writes
    case 0x15: case 0x55:                                    // MODE SELECT
    case 0x3B: case 0x1D:                                    // WRITE BUFFER, SEND DIAGNOSTIC
      return SRB_DIR_OUT;
    case 0xF3:  // the drive's own: parameter page write, flash write
      return cdb[1] == 0x0F && (cdb[2] == 0x01 || cdb[2] == 0x82) ? SRB_DIR_OUT : SRB_DIR_IN;
    default:
      return SRB_DIR_IN;
  }
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Answers one command entry in place.
void Serve(uint8_t* map, uint8_t* entry) {
  // Request and response share the entry: read everything first.
  const uint8_t* kernelCdb = map + ring::Get<uint64_t>(entry + ring::kCdbOff);
  const size_t cdbLength = KernelCdbLength(kernelCdb[0]);
  std::vector<Piece> iov(ring::Get<uint32_t>(entry + ring::kIovCnt));
  size_t length = 0;
  for (size_t i = 0; i < iov.size(); ++i) {
    iov[i] = ring::Get<Piece>(entry + ring::kIov + i * sizeof(Piece));
    length += iov[i].length;
  }

  std::vector<uint8_t> buffer(length + 1, 0);
  SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_Flags = Direction(kernelCdb, length);
  srb.SRB_BufLen = static_cast<uint32_t>(length);
  srb.SRB_BufPointer = buffer.data();
  srb.SRB_SenseLen = 18;
  // To the drive as the tool sends its commands: 12 bytes (16 for a 16-byte
  // command). Bytes the kernel did not copy stay zero.
  srb.SRB_CDBLen = cdbLength > 12 ? 16 : 12;
  std::memcpy(srb.CDBByte, kernelCdb, cdbLength);
  if (srb.SRB_Flags == SRB_DIR_OUT) {
    size_t at = 0;
    for (const Piece& v : iov) {
      std::memcpy(buffer.data() + at, map + v.offset, v.length);
      at += v.length;
    }
  }

  sendCommand(&srb);
  while (LoadSrbStatus(srb) == SS_PENDING) std::this_thread::yield();
  const uint8_t status = LoadSrbStatus(srb);

  if (status == SS_COMP && srb.SRB_Flags == SRB_DIR_IN) {
    size_t at = 0;
    for (const Piece& v : iov) {
      std::memcpy(map + v.offset, buffer.data() + at, v.length);
      at += v.length;
    }
  }
  uint8_t scsiStatus = STATUS_GOOD;
  if (status == SS_ERR) {
    scsiStatus = srb.SRB_TargStat;
  } else if (status != SS_COMP) {
    scsiStatus = kStatusBusy;  // no answer from the drive (restarting): try again
  }
  std::memset(entry + 8, 0, ring::kResponseSize);
  entry[ring::kScsiStatus] = scsiStatus;
  static_assert(18 <= ring::kSenseSize, "the response's sense area holds the drive's 18 bytes");
  if (scsiStatus == STATUS_CHKCOND) std::memcpy(entry + ring::kSense, srb.SenseArea, 18);

  std::fprintf(logFile, "cdb=%s len=%zu dir=%s aspi=%02x scsi=%02x sense=%x/%02x/%02x%s%s\n",
               Hex(kernelCdb, cdbLength).c_str(), length,
               srb.SRB_Flags == SRB_DIR_IN ? "in" : srb.SRB_Flags == SRB_DIR_OUT ? "out" : "none", status,
               scsiStatus, scsiStatus == STATUS_CHKCOND ? srb.SenseArea[2] & 0x0F : 0,
               scsiStatus == STATUS_CHKCOND ? srb.SenseArea[12] : 0,
               scsiStatus == STATUS_CHKCOND ? srb.SenseArea[13] : 0, status == SS_COMP && length ? " data=" : "",
               status == SS_COMP && length && srb.SRB_Flags == SRB_DIR_IN
                   ? Hex(buffer.data(), std::min<size_t>(length, 40)).c_str()
                   : "");
  std::fflush(logFile);
}

std::string FindUio(const std::string& part, size_t& mapSize, std::string& name) {
  for (const auto& entry : fs::directory_iterator("/sys/class/uio")) {
    std::getline(std::ifstream(entry.path() / "name"), name);
    if (name.find(part) == std::string::npos) continue;
    std::string size;
    std::getline(std::ifstream(entry.path() / "maps/map0/size"), size);
    mapSize = std::stoul(size, nullptr, 0);
    return "/dev/" + entry.path().filename().string();
  }
  return {};
}

// The backstore's folder in configfs, from its UIO device's name
// "tcm-user/HBA/NAME/CONFIG"; empty for a name of another shape.
std::string BackstoreFolder(const std::string& uioName) {
  const size_t hba = uioName.find('/');
  const size_t name = hba == std::string::npos ? hba : uioName.find('/', hba + 1);
  const size_t config = name == std::string::npos ? name : uioName.find('/', name + 1);
  if (config == std::string::npos) return {};
  return "/sys/kernel/config/target/core/user_" + uioName.substr(hba + 1, name - hba - 1) + "/" +
         uioName.substr(name + 1, config - name - 1);
}

bool Act(const std::string& backstore, const char* action, const char* value) {
  const int fd = ::open((backstore + "/action/" + action).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, value, std::strlen(value)) == static_cast<ssize_t>(std::strlen(value));
  ::close(fd);
  return done;
}

// Empties the ring before serving it. A handler that ended while commands
// were on the ring (killed, or between answering one and moving the tail
// past it) left them there, and the next one would carry them out again,
// a flash write among them. The kernel fails them with BUSY instead, for the
// initiator to send anew, and starts the ring from its beginning.
bool ResetRing(const std::string& backstore) {
  if (backstore.empty() || !Act(backstore, "block_dev", "1")) return false;
  const bool reset = Act(backstore, "reset_ring", "1");
  return Act(backstore, "block_dev", "0") && reset;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s UIO_NAME LAYER.so LOG\n", argv[0]);
    return 2;
  }
  size_t mapSize = 0;
  std::string uioName;
  const std::string node = FindUio(argv[1], mapSize, uioName);
  void* lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (node.empty() || !lib) {
    std::fprintf(stderr, "tcmu_drive: %s\n", node.empty() ? "no such UIO device" : dlerror());
    return 1;
  }
  sendCommand = reinterpret_cast<SendASPI32CommandFn>(dlsym(lib, "SendASPI32Command"));
  auto supportInfo = reinterpret_cast<GetASPI32SupportInfoFn>(dlsym(lib, "GetASPI32SupportInfo"));
  logFile = std::fopen(argv[3], "a");
  const int fd = ::open(node.c_str(), O_RDWR);
  if (!sendCommand || !supportInfo || !logFile || fd < 0) return 1;
  auto* map = static_cast<uint8_t*>(mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (map == MAP_FAILED) return 1;
  const uint32_t cmdrOff = ring::Get<uint32_t>(map + ring::kCmdrOff);
  const uint32_t cmdrSize = ring::Get<uint32_t>(map + ring::kCmdrSize);
  auto* headAt = reinterpret_cast<uint32_t*>(map + ring::kCmdHead);
  auto* tailAt = reinterpret_cast<uint32_t*>(map + ring::kCmdTail);
  const uint32_t headBefore = __atomic_load_n(headAt, __ATOMIC_ACQUIRE), tailBefore = *tailAt;
  const bool reset = ResetRing(BackstoreFolder(uioName));
  std::fprintf(logFile, "uio=%s map=%zu mailbox version=%u ring=%u+%u layer support=%08x\n", node.c_str(), mapSize,
               ring::Get<uint16_t>(map), cmdrOff, cmdrSize, supportInfo());
  std::fprintf(logFile, "ring %s: head %u tail %u, now head %u tail %u\n", reset ? "reset" : "NOT RESET", headBefore,
               tailBefore, __atomic_load_n(headAt, __ATOMIC_ACQUIRE), *tailAt);
  std::fflush(logFile);
  if (!reset) {
    std::fprintf(stderr, "tcmu_drive: the ring of %s could not be reset\n", uioName.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    uint32_t events = 0;
    if (::read(fd, &events, sizeof events) != sizeof events) break;  // waits for the kernel
    uint32_t head = __atomic_load_n(headAt, __ATOMIC_ACQUIRE);
    uint32_t tail = *tailAt;
    while (tail != head) {
      uint8_t* entry = map + cmdrOff + tail;
      const uint32_t lenOp = ring::Get<uint32_t>(entry + ring::kLenOp);
      const uint32_t op = lenOp & ring::kOpMask;
      if (op == ring::kOpCmd)
        Serve(map, entry);
      else if (op != ring::kOpPad)
        entry[ring::kUflags] |= ring::kUnknownOp;
      tail = (tail + (lenOp & ~ring::kOpMask)) % cmdrSize;
      __atomic_store_n(tailAt, tail, __ATOMIC_RELEASE);
      head = __atomic_load_n(headAt, __ATOMIC_ACQUIRE);
    }
    uint32_t poke = 0;
    if (::write(fd, &poke, sizeof poke) != sizeof poke) break;  // tells the kernel
  }
  return 0;
}
