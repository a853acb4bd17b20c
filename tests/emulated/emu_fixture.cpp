/*
 * Holds the shared test plumbing for the emulated layer. The layer is loaded once per process, and
 * tests reach it through Api(). Request builds an execute-SCSI block and guards the buffer tail,
 * the unused CDB bytes and the sense area with marker bytes, so a test can prove the layer wrote
 * nothing it should not. The command builders pack addresses and lengths big-endian into the CDB.
 * EmuTest resets the layer before and after every test.
 */
#include "tests/emulated/emu_fixture.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/child_process.h"

namespace emutest {

// The function-local statics load the library and resolve its entry points only on the first call.
// While loading has failed, each later call records a non-fatal test failure and still returns the
// same object.
EmuApi& Api() {
  static EmuApi api;
  static const HMODULE layer = LoadLibraryA(EmuLayerPath().c_str());
  static const bool loaded =
      layer != nullptr && api.Load([](const char* name) { return GetProcAddress(layer, name); });
  if (!loaded) ADD_FAILURE() << "cannot load " << EmuLayerPath();
  return api;
}

// The buffer is len plus kSlack bytes, all set to kGuard, so a transfer that runs past len shows
// up in TailUntouched.
Request::Request(int ha, int target, std::initializer_list<uint8_t> cdb, uint8_t dir, uint32_t len, uint8_t cdbLen)
    : buf(len + kSlack, kGuard) {
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = static_cast<uint8_t>(ha);
  srb.SRB_Target = static_cast<uint8_t>(target);
  srb.SRB_Flags = dir;
  srb.SRB_BufLen = len;
  srb.SRB_SenseLen = 18;
  srb.SRB_CDBLen = cdbLen;
  // The order matters: the whole CDB is guarded, then the first cdbLen bytes are zeroed, then the
  // given bytes are copied in. For Tur, {0x00} with cdbLen 12 gives twelve zero bytes followed by
  // 0xCC guards.
  std::fill(std::begin(srb.CDBByte), std::end(srb.CDBByte), kCdbGuard);
  std::fill(srb.CDBByte, srb.CDBByte + cdbLen, 0);
  std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
  std::fill(std::begin(srb.SenseArea), std::end(srb.SenseArea), kSenseGuard);
}

uint32_t Request::Send() {
  // The pointer is taken at send time rather than in the constructor, so a Request that was copied
  // or moved points at its own buffer.
  srb.SRB_BufPointer = buf.data();
  return Api().SendASPI32Command(&srb);
}

bool Request::SenseUntouched() const {
  return std::all_of(std::begin(srb.SenseArea), std::end(srb.SenseArea), [](uint8_t b) { return b == kSenseGuard; });
}

// `from` is the first byte past the expected transfer. After a 36-byte Inquiry, TailUntouched(36)
// checks the 64 slack bytes.
bool Request::TailUntouched(uint32_t from) const {
  const bool buffer = std::all_of(buf.begin() + from, buf.end(), [](uint8_t b) { return b == kGuard; });
  const bool cdb = std::all_of(srb.CDBByte + srb.SRB_CDBLen, std::end(srb.CDBByte), [](uint8_t b) { return b == kCdbGuard; });
  return buffer && cdb;
}

namespace {
// Returns the byte of v starting at bit `shift`; for example, B(0x1A0000, 16) is 0x1A.
uint8_t B(uint32_t v, int shift) { return static_cast<uint8_t>(v >> shift); }
}  // namespace

Request Inquiry(int ha, int t, uint8_t alloc, uint32_t len) {
  return Request(ha, t, {0x12, 0, 0, 0, alloc}, SRB_DIR_IN, len);
}
Request Tur(int ha, int t) { return Request(ha, t, {0x00}, 0, 0); }
Request StartStop(int ha, int t, uint8_t control) { return Request(ha, t, {0x1B, 0, 0, 0, control}, 0, 0); }
Request Prevent(int ha, int t, uint8_t prevent) { return Request(ha, t, {0x1E, 0, 0, 0, prevent}, 0, 0); }
Request FlashSize(int ha, int t) { return Request(ha, t, {0xF3, 0x0E, 0x10}, SRB_DIR_IN, 4); }
Request DriveInfo(int ha, int t) { return Request(ha, t, {0xF3, 0x0E, 0x02}, SRB_DIR_IN, 84); }

Request ReadPage(int ha, int t, uint16_t len, uint16_t page) {
  // The page number goes in CDB bytes 5-6 and the length in bytes 7-8, both big-endian. The
  // defaults (len 128, page 7) give 00 07 00 80.
  return Request(ha, t, {0xF3, 0x0F, 0x02, 0, 0, B(page, 8), B(page, 0), B(len, 8), B(len, 0)}, SRB_DIR_IN, len);
}

Request WritePage(int ha, int t, const std::vector<uint8_t>& data, uint16_t page) {
  const uint32_t len = static_cast<uint32_t>(data.size());
  Request r(ha, t, {0xF3, 0x0F, 0x01, 0, 0, B(page, 8), B(page, 0), B(len, 8), B(len, 0)}, SRB_DIR_OUT, len);
  // The data fills the start of the buffer, and the kSlack guard bytes after it stay in place.
  std::copy(data.begin(), data.end(), r.buf.begin());
  return r;
}

Request WriteFlash(int ha, int t, uint32_t addr, const std::vector<uint8_t>& data) {
  const uint32_t len = static_cast<uint32_t>(data.size());
  // The 32-bit address goes in CDB bytes 4-7 and the 16-bit length in bytes 8-9.
  Request r(ha, t, {0xF3, 0x0F, 0x82, 0, B(addr, 24), B(addr, 16), B(addr, 8), B(addr, 0), B(len, 8), B(len, 0)},
            SRB_DIR_OUT, len);
  std::copy(data.begin(), data.end(), r.buf.begin());
  return r;
}

Request ReadFlash(int ha, int t, uint32_t addr, uint16_t len) {
  return Request(ha, t, {0xF3, 0x0F, 0x81, 0, B(addr, 24), B(addr, 16), B(addr, 8), B(addr, 0), B(len, 8), B(len, 0)},
                 SRB_DIR_IN, len);
}

Request Commit(int ha, int t, uint32_t addr, uint32_t len, uint8_t mode) {
  return Request(ha, t,
                 {0xF3, 0x0F, 0x80, mode, B(addr, 24), B(addr, 16), B(addr, 8), B(addr, 0), B(len, 24), B(len, 16),
                  B(len, 8), B(len, 0)},
                 0, 0);
}

std::string Trace() {
  // The first call, with no buffer, only reports the size. The second call fills a string of
  // exactly that size.
  std::string text(Api().Trace(nullptr, 0), '\0');
  Api().Trace(text.data(), text.size());
  return text;
}

std::vector<uint8_t> Flash(int ha, int t, uint32_t addr, uint32_t len) {
  std::vector<uint8_t> out(len);
  EXPECT_EQ(0, Api().ReadFlash(ha, t, addr, out.data(), len));
  return out;
}

std::string Revision(int ha, int t) {
  char rev[5] = {};
  if (Api().Revision(ha, t, rev) != 0) return "<none>";
  return rev;
}

void EmuTest::SetUp() {
  // ASSERT stops the test here if the layer's Reset was never resolved. TearDown checks the same
  // pointer before calling it.
  ASSERT_NE(Api().Reset, nullptr);
  Api().Reset();
}

void EmuTest::TearDown() {
  if (Api().Reset) Api().Reset();
}

void EmuTest::Configure(const std::string& text) {
  // The buffer starts as "unset", so a failure the layer leaves unexplained still prints
  // something.
  char err[256] = "unset";
  ASSERT_EQ(0, Api().Configure(text.c_str(), err, sizeof err)) << err;
}

void EmuTest::Fill(int ha, int t, uint32_t addr, uint32_t len, uint8_t value, uint32_t chunk) {
  // Each pass writes min(chunk, remaining) bytes, so the last chunk may be shorter. For example,
  // len 0x1A0000 with the default chunk 0x8000 gives 52 writes. A failed ASSERT ends the loop at
  // the first failing chunk.
  for (uint32_t done = 0; done < len; done += chunk) {
    Request w = WriteFlash(ha, t, addr + done, std::vector<uint8_t>(std::min(chunk, len - done), value));
    ASSERT_EQ(SS_COMP, w.Send()) << "chunk at " << addr + done;
  }
}

std::string TempDir(const std::string& tag) {
  namespace fs = std::filesystem;
  static int counter = 0;
  // The process id and a per-process counter keep folders apart across concurrent test processes
  // and repeated calls. remove_all clears anything left from an earlier run under the same name.
  const fs::path dir = fs::temp_directory_path() /
                       ("varnok-emu-" + tag + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

}  // namespace emutest
