// The two ASPI entry points of the emulated layer: discovery answers from the
// configured adapters, and execute requests run against the emulated devices,
// completed at once or later from the layer's worker thread, and posted to
// the caller's routine on the completing thread when SRB_POSTING asks for it.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "layers/emulated/emu_state.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace emu {

namespace {

constexpr size_t kSenseSize = 18;

void FillSense(SRB_ExecSCSICmd& srb, const Sense& s) {
  uint8_t sense[kSenseSize] = {};
  sense[0] = 0x70;  // current error, fixed format
  sense[2] = s.key;
  sense[7] = kSenseSize - 8;
  sense[12] = s.asc;
  sense[13] = s.ascq;
  std::memcpy(srb.SenseArea, sense, std::min<size_t>({srb.SRB_SenseLen, kSenseSize, ASPI_SENSE_AREA}));
}

std::string TraceLine(const SRB_ExecSCSICmd& srb, const Outcome& o) {
  static const char digits[] = "0123456789ABCDEF";
  std::string cdb;
  for (size_t i = 0; i < std::min<size_t>(srb.SRB_CDBLen, sizeof srb.CDBByte); i++) {
    cdb += digits[srb.CDBByte[i] >> 4];
    cdb += digits[srb.CDBByte[i] & 15];
  }
  const uint8_t dir = srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  const char* dirName = dir == SRB_DIR_IN ? "IN" : dir == SRB_DIR_OUT ? "OUT" : dir ? "BOTH" : "NONE";
  const Sense s = o.hasSense ? o.sense : Sense{};
  char tail[64];
  std::snprintf(tail, sizeof tail, " %s %u %02X %X/%02X/%02X", dirName, static_cast<unsigned>(srb.SRB_BufLen),
                o.status, s.key, s.asc, s.ascq);
  return std::to_string(srb.SRB_HaId) + ":" + std::to_string(srb.SRB_Target) + " " + cdb + tail;
}

// Appends one trace line to the trace file, a regular file of this user's,
// never through a link. Each line goes out in one write, so that the lines
// of several processes tracing into one file stay whole.
void AppendToTraceFile(const std::string& path, const std::string& line) {
  const std::string text = line + "\n";
#ifdef _WIN32
  if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
    (void)!::write(fd, text.data(), text.size());
  ::close(fd);
#endif
}

// Data, sense and the two status bytes go first; the status byte is the
// caller's signal that everything else is in place.
void Deliver(SRB_ExecSCSICmd& srb, const Outcome& o) {
  if (!o.data.empty()) std::memcpy(srb.SRB_BufPointer, o.data.data(), o.data.size());
  if (o.hasSense) FillSense(srb, o.sense);
  srb.SRB_HaStat = 0;
  srb.SRB_TargStat = o.targStat;
  if (Emu().traceOn) {
    Emu().trace.push_back(TraceLine(srb, o));
    if (!Emu().traceFile.empty()) AppendToTraceFile(Emu().traceFile, Emu().trace.back());
  }
  CompleteSrb(srb, o.status);  // and posts it, when the caller asked for that
}

Outcome Silence(uint8_t status) {
  Outcome o;
  o.status = status;
  return o;
}

void WorkerLoop(uint64_t generation) {
  EmuState& s = Emu();
  std::unique_lock<std::mutex> lk(s.lock);
  while (generation == s.workerGeneration) {
    if (s.delayed.empty()) {
      s.wake.wait(lk);
      continue;
    }
    auto next = s.delayed.begin();
    for (auto it = s.delayed.begin(); it != s.delayed.end(); ++it)
      if (it->due < next->due) next = it;
    if (std::chrono::steady_clock::now() < next->due) {
      s.wake.wait_until(lk, next->due);
      continue;
    }
    Deliver(*next->srb, next->outcome);
    s.delayed.erase(next);
    if (s.delayed.empty()) s.idle.notify_all();
  }
}

// As if sent from outside: to the process, whichever thread takes it.
void RaiseInProcess(int signal) {
#ifdef _WIN32
  std::raise(signal);
#else
  kill(getpid(), signal);
#endif
}

bool Matches(const Fault& f, Kind kind) { return f.kind == Kind::Any || f.kind == kind; }

uint32_t CountFor(const Drive& d, const Fault& f) { return d.counts[static_cast<int>(f.kind)]; }

// A corrupt fault on this flash write: the drive took the write and answered
// good, but its bytes from the fault's offset on went into the flash
// inverted. The range still counts as written, so a commit accepts it.
void CorruptWrite(Drive& d, const uint8_t* cdb) {
  const uint32_t address = (uint32_t{cdb[4]} << 24) | (uint32_t{cdb[5]} << 16) | (uint32_t{cdb[6]} << 8) | cdb[7];
  const uint32_t length = (uint32_t{cdb[8]} << 8) | cdb[9];
  for (const Fault& f : d.faults) {
    if (f.shape != Fault::Shape::Corrupt || f.nth != CountFor(d, f) || f.from >= length) continue;
    std::vector<uint8_t> bytes(length - f.from);
    d.flash.Read(address + f.from, static_cast<uint32_t>(bytes.size()), bytes.data());
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(~b);
    d.flash.Write(address + f.from, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
}

// Runs a request on a drive with its faults and restart state. Returns false
// when the request hangs; otherwise sets the outcome and any delay.
bool RunOnDrive(Drive& d, SRB_ExecSCSICmd& srb, const uint8_t* cdb, Outcome& o, uint32_t& delayMs) {
  const Kind kind = KindOfCdb(cdb, srb.SRB_CDBLen);
  if (kind != Kind::Other) d.counts[static_cast<int>(kind)]++;
  d.counts[static_cast<int>(Kind::Any)]++;

  for (const Fault& f : d.faults)
    if (f.shape == Fault::Shape::Signal && Matches(f, kind) && f.nth == CountFor(d, f)) RaiseInProcess(f.signal);
  for (const Fault& f : d.faults)
    if (f.shape == Fault::Shape::Hang && Matches(f, kind) && (f.nth == 0 || f.nth == CountFor(d, f))) return false;
  for (const Fault& f : d.faults)
    if (f.shape == Fault::Shape::Delay && Matches(f, kind)) delayMs = std::max(delayMs, f.ms);

  for (const Fault& f : d.faults) {
    if (f.shape == Fault::Shape::Fail && Matches(f, kind) && f.nth == CountFor(d, f)) {
      o = f.hasSense ? CheckCondition(f.sense.key, f.sense.asc, f.sense.ascq) : Silence(f.status);
      o.status = f.status;
      return true;
    }
  }
  if (d.silentLeft > 0) {
    d.silentLeft--;
    o = Silence(d.silentStatus);
    return true;
  }
  if (d.uaLeft > 0) {
    d.uaLeft--;
    o = CheckCondition(0x06, 0x29, 0x00);  // power on or reset occurred
    return true;
  }
  for (Fault& f : d.faults) {
    const bool notReady = f.shape == Fault::Shape::NotReady, noMedium = f.shape == Fault::Shape::NoMedium;
    if ((notReady || noMedium) && Matches(f, kind) && f.count > 0) {
      f.count--;
      o = notReady ? CheckCondition(0x02, 0x04, 0x01) : CheckCondition(0x02, 0x3A, 0x00);
      return true;
    }
  }
  // The first flash write after a commit is saved at once, so that a run
  // killed mid-update (a power cut) leaves a drive that starts in its
  // fallback mode.
  const bool firstWrite = kind == Kind::WriteFlash && !d.flash.AnyWritten();
  o = ExecuteOnDrive(d, srb, cdb);
  if (kind == Kind::WriteFlash && o.status == SS_COMP) CorruptWrite(d, cdb);
  const bool changed = o.status == SS_COMP && (kind == Kind::WritePage || kind == Kind::Commit || firstWrite);
  if (changed && !Emu().stateDir.empty()) SaveDrive(Emu().stateDir, d);
  return true;
}

uint32_t Execute(SRB_ExecSCSICmd& srb) {
  EmuState& s = Emu();
  std::lock_guard<std::mutex> guard(s.lock);
  EnsureLoaded();
  StoreSrbStatus(srb, SS_PENDING);

  uint8_t cdb[16] = {};
  std::memcpy(cdb, srb.CDBByte, std::min<size_t>(srb.SRB_CDBLen, sizeof cdb));
  Outcome o;
  uint32_t delayMs = 0;
  const Device* dev = nullptr;
  for (const Device& candidate : s.devices)
    if (candidate.ha == srb.SRB_HaId && candidate.target == srb.SRB_Target && candidate.lun == srb.SRB_Lun)
      dev = &candidate;

  if (srb.SRB_HaId >= s.adapterTargets.size()) {
    o = Silence(SS_INVALID_HA);
  } else if (srb.SRB_CDBLen == 0 || srb.SRB_CDBLen > sizeof cdb) {
    o = Silence(SS_INVALID_CMD);
  } else if (!dev) {
    o = Silence(SS_NO_DEVICE);
  } else if (dev->drive < 0) {
    o = ExecuteOnDisk(srb, cdb);
  } else if (!RunOnDrive(s.drives[dev->drive], srb, cdb, o, delayMs)) {
    s.hung.push_back({&srb, Silence(SS_ABORTED), {}});
    return SS_PENDING;
  }

  if (delayMs > 0) {
    // The worker first: if it cannot start, nothing is left queued behind the caller's back.
    if (!s.worker.joinable()) s.worker = std::thread(WorkerLoop, s.workerGeneration);
    s.delayed.push_back({&srb, std::move(o), std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs)});
    s.wake.notify_all();
    return SS_PENDING;
  }
  Deliver(srb, o);
  return o.status;
}

uint32_t HaInquiry(SRB_HAInquiry& srb) {
  EmuState& s = Emu();
  std::lock_guard<std::mutex> guard(s.lock);
  EnsureLoaded();
  if (srb.SRB_HaId >= s.adapterTargets.size()) {
    srb.SRB_Status = SS_INVALID_HA;
    return SS_INVALID_HA;
  }
  srb.HA_Count = static_cast<uint8_t>(s.adapterTargets.size());
  srb.HA_SCSI_ID = 7;
  std::memcpy(srb.HA_ManagerId, "VARNOK EMU ASPI ", 16);
  std::memcpy(srb.HA_Identifier, "EMULATED HA     ", 16);
  std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
  srb.HA_Unique[3] = static_cast<uint8_t>(s.adapterTargets[srb.SRB_HaId]);
  srb.SRB_Status = SS_COMP;
  return SS_COMP;
}

uint32_t DeviceType(SRB_GDEVBlock& srb) {
  EmuState& s = Emu();
  std::lock_guard<std::mutex> guard(s.lock);
  EnsureLoaded();
  uint8_t status = SS_NO_DEVICE;
  if (srb.SRB_HaId >= s.adapterTargets.size()) {
    status = SS_INVALID_HA;
  } else {
    for (const Device& d : s.devices) {
      if (d.ha == srb.SRB_HaId && d.target == srb.SRB_Target && d.lun == srb.SRB_Lun) {
        srb.SRB_DeviceType = d.type;
        status = SS_COMP;
      }
    }
  }
  srb.SRB_Status = status;
  return status;
}

}  // namespace

std::string WhatWentWrong(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
  return e.what();
}

void ReportEscape(const char* entry) {
  std::string what = "unknown error";
  try {
    throw;
  } catch (const std::exception& e) {
    what = WhatWentWrong(e);
  } catch (...) {
  }
  std::fprintf(stderr, "varnok emulated layer: %s failed: %s\n", entry, what.c_str());
}

EmuState::~EmuState() {
  AbortPending();
  std::lock_guard<std::mutex> guard(lock);
  SaveAll();
}

EmuState& Emu() {
  static EmuState state;
  return state;
}

void SaveAll() {
  EmuState& s = Emu();
  if (s.stateDir.empty()) return;
  for (const Drive& d : s.drives)
    if (!SaveDrive(s.stateDir, d))
      std::fprintf(stderr, "varnok emulated layer: cannot save drive %s in %s\n", d.name.c_str(), s.stateDir.c_str());
}

void AbortPending() {
  EmuState& s = Emu();
  std::thread worker;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    for (Pending& p : s.delayed) Deliver(*p.srb, Silence(SS_ABORTED));
    for (Pending& p : s.hung) Deliver(*p.srb, Silence(SS_ABORTED));
    s.delayed.clear();
    s.hung.clear();
    s.workerGeneration++;
    worker = std::move(s.worker);
    s.wake.notify_all();
    s.idle.notify_all();
  }
  if (worker.joinable()) worker.join();
}

bool Install(Config&& c, std::string& err) {
  EmuState& s = Emu();
  s.adapterTargets = std::move(c.adapterTargets);
  s.devices = std::move(c.devices);
  s.drives = std::move(c.drives);
  s.supportOverride = c.supportOverride;
  s.traceOn = c.traceOn;
  s.trace.clear();
  s.traceFile = std::move(c.traceFile);
  s.stateDir = std::move(c.stateDir);
  s.configured = true;
  if (s.stateDir.empty()) return true;
  std::error_code ec;
  // A folder made here is this user's alone, whatever the umask would give.
  if (std::filesystem::create_directories(s.stateDir, ec))
    std::filesystem::permissions(s.stateDir, std::filesystem::perms::owner_all, ec);
  if (!CheckStateFolder(s.stateDir, err)) {
    std::string none;
    Install(Config{}, none);
    return false;
  }
  for (Drive& d : s.drives) {
    if (LoadDrive(s.stateDir, d, err) == LoadResult::Damaged) {
      // Nothing of this configuration stays, and the damaged file is kept as it is.
      std::string none;
      Install(Config{}, none);
      return false;
    }
  }
  return true;
}

namespace {

bool IsFolder(const char* path) {
#ifdef _WIN32
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
#else
  // stat, not std::filesystem: its code is one more stretch of the C++
  // library paged in at start-up.
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// The whole file, or false when it cannot be opened or read to its end.
bool ReadWholeFile(const char* path, std::string& text) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  const bool read = !std::ferror(file);
  std::fclose(file);
  return read;
}

}  // namespace

namespace {

// Says on stderr why the configuration leaves no adapters, and keeps the
// reason for VarnokLayerProblem.
bool NoAdapters(const std::string& why) {
  Emu().problem = why;
  std::fprintf(stderr, "varnok emulated layer: %s: no adapters\n", why.c_str());
  return false;
}

}  // namespace

bool LoadEnvConfig() {
  std::string err;
  Install(Config{}, err);
  Emu().problem.clear();
  const char* path = std::getenv("VARNOK_EMU_CONFIG");
  if (!path || !*path) return true;
  try {
    if (IsFolder(path)) return NoAdapters(std::string(path) + " is a folder, not a configuration file");
    // Plain stdio: the first C++ stream would set up its locales, which
    // costs the whole program memory for a few lines of text.
    std::string text;
    if (!ReadWholeFile(path, text)) return NoAdapters(std::string("cannot read ") + path);
    Config c;
    if (!ParseConfig(text, c, err)) return NoAdapters(std::string(path) + ": " + err);
    if (!Install(std::move(c), err)) {
      const bool folder = err.rfind("state folder ", 0) == 0;
      return NoAdapters(std::string(path) + ": " + (folder ? "" : "damaged state file ") + err);
    }
    return true;
  } catch (const std::exception& e) {
    Install(Config{}, err);
    return NoAdapters(std::string("cannot load ") + path + ": " + WhatWentWrong(e));
  }
}

void EnsureLoaded() {
  if (!Emu().configured) LoadEnvConfig();
}

Drive* FindDrive(int ha, int target) {
  Drive* found = nullptr;
  for (Drive& d : Emu().drives)
    if (d.ha == ha && d.target == target && (!found || d.lun < found->lun)) found = &d;
  return found;
}

}  // namespace emu

VARNOK_ASPI_EXPORT uint32_t GetASPI32SupportInfo(void) {
  return emu::Guarded("GetASPI32SupportInfo", uint32_t{SS_ERR} << 8, [] {
    emu::EmuState& s = emu::Emu();
    std::lock_guard<std::mutex> guard(s.lock);
    emu::EnsureLoaded();
    const uint32_t count = static_cast<uint32_t>(s.adapterTargets.size());
    const uint32_t status = s.supportOverride >= 0 ? uint32_t(s.supportOverride) : count ? SS_COMP : SS_NO_ADAPTERS;
    return (status << 8) | count;
  });
}

VARNOK_ASPI_EXPORT const char* VarnokLayerProblem(void) {
  return emu::Guarded("VarnokLayerProblem", "", [] {
    emu::EmuState& s = emu::Emu();
    std::lock_guard<std::mutex> guard(s.lock);
    emu::EnsureLoaded();
    return s.problem.c_str();
  });
}

VARNOK_ASPI_EXPORT uint32_t SendASPI32Command(void* request) {
  if (!request) return SS_INVALID_CMD;
  try {
    switch (static_cast<uint8_t*>(request)[0]) {
      case SC_HA_INQUIRY: return emu::HaInquiry(*static_cast<SRB_HAInquiry*>(request));
      case SC_GET_DEV_TYPE: return emu::DeviceType(*static_cast<SRB_GDEVBlock*>(request));
      case SC_EXEC_SCSI_CMD: return emu::Execute(*static_cast<SRB_ExecSCSICmd*>(request));
      default:
        static_cast<uint8_t*>(request)[1] = SS_INVALID_CMD;
        return SS_INVALID_CMD;
    }
  } catch (...) {
    emu::ReportEscape("SendASPI32Command");
    // The request still ends: the caller waits on its status byte. Nothing
    // of it was queued, since queueing is the last step that can fail.
    if (static_cast<uint8_t*>(request)[0] == SC_EXEC_SCSI_CMD)
      CompleteSrb(*static_cast<SRB_ExecSCSICmd*>(request), SS_ERR);
    else
      static_cast<uint8_t*>(request)[1] = SS_ERR;
    return SS_ERR;
  }
}
