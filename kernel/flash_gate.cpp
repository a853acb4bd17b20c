// Holds the tool at a flash write, for the kernel test: preloaded into the
// tool (LD_PRELOAD), it stands in front of the C library's ioctl. When
// VARNOK_FLASH_GATE names a folder, the N-th SG_IO whose CDB is a flash
// write (F3 0F 82; N is VARNOK_FLASH_GATE_AT, 1 without it) waits before it
// goes to the kernel: it writes a line into the FIFO DIR/ready, then reads
// DIR/go until the test writes a line there. By then the sg layer has opened
// the drive's node for the write, so the test can look at the drive as
// another program sees it during the update, or do to the drive what it
// means to (reset it, take it away), for as long as it needs, while the
// drive itself is idle and the kernel's polling goes on. Where DIR/sent
// exists, each SG_IO that came back appends its number there, so the test
// can tell how many requests the tool had made at a given moment.
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <string>

namespace {

std::atomic<long> flashWrites{0};

bool GatedFlashWrite(unsigned long request, void* arg) {
  if (request != SG_IO || arg == nullptr) return false;
  const auto* hdr = static_cast<const sg_io_hdr_t*>(arg);
  if (hdr->cmdp == nullptr || hdr->cmd_len < 3) return false;
  const unsigned char* cdb = hdr->cmdp;
  if (cdb[0] != 0xF3 || cdb[1] != 0x0F || cdb[2] != 0x82) return false;
  const char* at = std::getenv("VARNOK_FLASH_GATE_AT");
  const long gateAt = at != nullptr && *at != 0 ? std::atol(at) : 1;
  return ++flashWrites == gateAt;
}

void Wait(const std::string& dir) {
  if (int fd = ::open((dir + "/ready").c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
    (void)!::write(fd, "ready\n", 6);
    ::close(fd);
  }
  if (int fd = ::open((dir + "/go").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
    }
    ::close(fd);
  }
}

std::atomic<long> requestsSent{0};

void NoteSent(const std::string& dir) {
  const int fd = ::open((dir + "/sent").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  const std::string line = std::to_string(++requestsSent) + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  using IoctlFn = int (*)(int, unsigned long, ...);
  static const auto real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  const char* dir = std::getenv("VARNOK_FLASH_GATE");
  if (dir != nullptr && *dir != 0 && GatedFlashWrite(request, arg)) Wait(dir);
  const int result = real(fd, request, arg);
  if (dir != nullptr && *dir != 0 && request == SG_IO) NoteSent(dir);
  return result;
}
