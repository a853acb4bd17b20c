// State of the emulated adapters, devices and RPX-650 drives, shared by the
// files of the emulated layer. Everything here is guarded by Emu().lock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <istream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drive/aspi.h"
#include "layers/emulated/emu_flash.h"

namespace emu {

// Command kinds that faults and counters name. Other is any unknown command.
enum class Kind : uint8_t {
  Inquiry, Tur, StartStop, Prevent, FlashSize, DriveInfo,
  ReadPage, WritePage, WriteFlash, Commit, ReadFlash, Other, Any
};
constexpr int kKindCount = static_cast<int>(Kind::Any) + 1;

// Name used in configuration text, or nullptr for Other.
const char* KindName(Kind k);
bool KindFromName(const std::string& name, Kind& out);
Kind KindOfCdb(const uint8_t* cdb, uint8_t cdbLen);

enum class Mode : uint8_t { Normal, Boot, Safe };

struct Sense {
  uint8_t key = 0, asc = 0, ascq = 0;
};

// What a request ends with; data is what goes into the caller's buffer.
struct Outcome {
  uint8_t status = SS_COMP;
  uint8_t targStat = STATUS_GOOD;
  bool hasSense = false;
  Sense sense;
  std::vector<uint8_t> data;
};

struct Fault {
  enum class Shape : uint8_t { Fail, NotReady, NoMedium, Delay, Hang, Signal, Corrupt } shape;
  Kind kind = Kind::Any;
  uint32_t nth = 0;        // Fail, Hang, Signal, Corrupt: 1-based request number; Hang 0 = every request
  uint8_t status = SS_ERR; // Fail
  bool hasSense = false;   // Fail
  Sense sense;             // Fail
  uint32_t count = 0;      // NotReady, NoMedium: answers left
  uint32_t ms = 0;         // Delay
  int signal = 0;          // Signal: raised in the process at request nth
  uint32_t from = 0;       // Corrupt: the flash write's bytes from this offset on are stored inverted
};

constexpr size_t kPageSize = 128;
constexpr uint32_t kMaxRestartCount = 1000000;  // silent answers or unit attentions per restart
// Limits of one configuration: the tool uses 8 drives at most; these keep a
// damaged or hostile file from exhausting memory.
constexpr size_t kMaxDrives = 32;
constexpr size_t kMaxDevices = 64;
constexpr uint64_t kMaxTotalFlash = 256u << 20;
constexpr size_t kDriveInfoSize = 84;
constexpr size_t kInquirySize = 36;

struct Drive {
  std::string name;
  int ha = 0, target = 0, lun = 0;
  std::string vendor = "VEM";             // 8, blank-padded on output
  std::string product = "RPX-650 DVD-RW"; // 16
  std::string revision = "RA6K";          // 4
  std::string newRevision;                // empty: keep the revision after a good commit
  Mode mode = Mode::Normal;
  Mode fallback = Mode::Boot;             // mode after a commit of a range not fully written
  Mode restartMode = Mode::Normal;        // mode after a good commit (not Normal: new code that does not start)
  uint8_t info0 = 0;
  std::array<uint8_t, kPageSize> page{};
  Flash flash;                            // with the bytes written since the last commit
  uint32_t unitAttentions = 1;            // answers after each restart
  uint32_t silent = 0;                    // unanswered requests after each restart
  uint8_t silentStatus = SS_ABORTED;
  // Running state.
  uint32_t uaLeft = 0, silentLeft = 0;
  bool spinning = true, trayOpen = false, prevent = false;
  int commits = 0;
  std::array<uint32_t, kKindCount> counts{};
  std::vector<Fault> faults;
};

struct Device {
  int ha = 0, target = 0, lun = 0;
  uint8_t type = DTYPE_DASD;
  int drive = -1;  // index into EmuState::drives for a drive
};

// A request whose answer is still owed: delayed (due set) or hung.
struct Pending {
  SRB_ExecSCSICmd* srb = nullptr;
  Outcome outcome;
  std::chrono::steady_clock::time_point due;
};

struct EmuState {
  std::mutex lock;
  bool configured = false;          // configuration text or environment read
  std::vector<int> adapterTargets;  // announced target count per adapter
  std::vector<Device> devices;
  std::vector<Drive> drives;
  int supportOverride = -1;         // status byte forced into the support info
  bool traceOn = false;
  std::vector<std::string> trace;
  std::string traceFile;            // each trace line is appended here too
  std::string stateDir;
  // Why the configuration file left no adapters (VarnokLayerProblem).
  std::string problem;

  std::deque<Pending> delayed;
  std::vector<Pending> hung;
  std::thread worker;
  uint64_t workerGeneration = 0;    // a worker runs while this matches its own
  std::condition_variable wake;     // worker: new delayed request or stop
  std::condition_variable idle;     // EmuWaitIdle: delayed queue emptied

  ~EmuState();
};

EmuState& Emu();

// emu_config.cpp: parses text into a fresh configuration. On error returns
// false with "line N: ..." in err and leaves out untouched.
struct Config {
  std::vector<int> adapterTargets;
  std::vector<Device> devices;
  std::vector<Drive> drives;
  int supportOverride = -1;
  bool traceOn = false;
  std::string traceFile;
  std::string stateDir;
};
bool ParseConfig(const std::string& text, Config& out, std::string& err);

// emu_drive.cpp: runs one command on a drive (faults excluded) and changes its state.
Outcome ExecuteOnDrive(Drive& d, const SRB_ExecSCSICmd& srb, const uint8_t* cdb);
Outcome ExecuteOnDisk(const SRB_ExecSCSICmd& srb, const uint8_t* cdb);
Outcome CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq);
std::array<uint8_t, kInquirySize> InquiryData(const Drive& d);
std::string ReportedRevision(const Drive& d);

// emu_layer.cpp: no exception leaves an exported entry point. ReportEscape,
// called inside a catch block, says on stderr which entry point failed and why.
std::string WhatWentWrong(const std::exception& e);  // "out of memory" for std::bad_alloc
void ReportEscape(const char* entry);
template <typename T, typename Body>
T Guarded(const char* entry, T failed, Body body) {
  try {
    return body();
  } catch (...) {
    ReportEscape(entry);
    return failed;
  }
}

// emu_layer.cpp, all called with Emu().lock held unless said otherwise.
void EnsureLoaded();                     // reads VARNOK_EMU_CONFIG once per load
// Replaces the configuration and loads saved drives. A damaged state file
// leaves no adapters and returns false with its file and line in err; so
// does a state folder that is not this run's own, with "state folder <dir> ..."
// in err.
bool Install(Config&& c, std::string& err);
void SaveAll();                          // saves every drive to the state folder, if any
void AbortPending();                     // lock NOT held: aborts delayed and hung requests, joins the worker
bool LoadEnvConfig();                    // installs the file's configuration, or none with a message on stderr
Drive* FindDrive(int ha, int target);

// emu_store.cpp: one file per drive in the state folder. Load leaves the
// drive as configured unless it returns Loaded; Damaged comes with
// "<file>: line N: ..." in err.
enum class LoadResult { Loaded, NoFile, Stale, Damaged };
bool SaveDrive(const std::string& dir, const Drive& d);
// False, with the reason naming the folder, when the folder is a link, is
// owned by another user, or its group or others may write to it and it has
// no sticky bit.
bool CheckStateFolder(const std::string& dir, std::string& err);
LoadResult LoadDrive(const std::string& dir, Drive& d, std::string& err);
// The same over a file's contents already open; path is for messages.
LoadResult LoadDriveFrom(std::istream& in, const std::string& path, Drive& d, std::string& err);

}  // namespace emu
