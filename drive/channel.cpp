#include "drive/channel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "drive/discovery.h"

ChannelState Channel;

namespace {
void StopWorker();
}

void ResetChannel() {
  StopWorker();
  const ChannelHooks hooks = Channel.Hooks;
  Channel.CommandBlock = SRB_ExecSCSICmd{};
  std::memset(Channel.DataBuffer, 0, sizeof Channel.DataBuffer);
  std::memset(Channel.SenseCopy, 0, sizeof Channel.SenseCopy);
  Channel.LongCommandMode = 0;
  Channel.RequestInFlight = false;
  Channel.LastRequestSent = false;
  Channel.WorkerSliceMs = 1000;
  Channel.FailNextWorkerStart = false;
  Channel.WorkerStarts = 0;
  Channel.Hooks = hooks;
}

void ClearCommandBlock(SRB_ExecSCSICmd& record) {
  std::memset(&record, 0, offsetof(SRB_ExecSCSICmd, SenseArea));
}

bool PrepareCommand() {
  if (Channel.RequestInFlight) return false;
  Channel.LastRequestSent = false;
  if (DriveAccess.SendCommand == nullptr || DriveAccess.ReleasePending) return false;
  if (DriveAccess.CurrentDrive >= DriveAccess.DriveCount) return false;
  const uint32_t entry = DriveAccess.DriveTable[DriveAccess.CurrentDrive];
  SRB_ExecSCSICmd& srb = Channel.CommandBlock;
  ClearCommandBlock(srb);
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = (entry >> 8) & 0xFF;
  srb.SRB_Target = entry & 0xFF;
  srb.SRB_Lun = 0;
  srb.SRB_BufPointer = Channel.DataBuffer;
  srb.SRB_SenseLen = kSenseCopySize;
  srb.SRB_CDBLen = 12;
  return true;
}

namespace {

// The layer may finish the request on another thread. Spin briefly, since
// most requests are already done, then back off so a slow drive does not
// keep a core busy: every 200 µs for the first 20 ms, every 2 ms after.
// The counts stop at their limits, so a request that never ends cannot
// overflow them.
void WaitWhilePending(const SRB_ExecSCSICmd& srb) {
  constexpr unsigned kSpins = 4096, kShortSleeps = 100;
  for (unsigned spins = 0; spins < kSpins && LoadSrbStatus(srb) == SS_PENDING; ++spins) {
  }
  for (unsigned sleeps = 0; sleeps < kShortSleeps && LoadSrbStatus(srb) == SS_PENDING; ++sleeps)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  while (LoadSrbStatus(srb) == SS_PENDING) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void SendAndWait() {
  DriveAccess.SendCommand(&Channel.CommandBlock);
  WaitWhilePending(Channel.CommandBlock);
}

void ProcessMessages() {
  if (Channel.Hooks.ProcessMessages) Channel.Hooks.ProcessMessages();
}

bool FinishRequest() {
  std::memcpy(Channel.SenseCopy, Channel.CommandBlock.SenseArea, kSenseCopySize);
  return LoadSrbStatus(Channel.CommandBlock) == SS_COMP;
}

bool ExecuteDirect() {
  Channel.LastRequestSent = true;
  SendAndWait();
  ProcessMessages();
  return FinishRequest();
}

// The thread that sends long requests: started by the first one and kept
// for the run, since starting a thread costs more than a quick request. It
// is never destroyed: at exit it may still be inside a layer whose request
// never ended, and the process ends it there.
//
// Requests come back to back during an update, so each side spins briefly
// before it sleeps: a hand-over then needs no wake-up of a sleeping thread,
// which on a busy machine can take longer than the request.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake, ended;
  std::thread thread;
  std::atomic<bool> request{false};  // handed over, not yet taken
  std::atomic<bool> busy{false};     // handed over, not yet ended
  bool stop = false;
};

constexpr auto kWorkerSpin = std::chrono::microseconds(200);  // for the next request
constexpr auto kCallerSpin = std::chrono::microseconds(100);  // for the request's end

Worker& TheWorker() {
  static Worker* worker = new Worker;
  return *worker;
}

// Spins until the flag holds `wanted` or the time is up.
bool SpinFor(const std::atomic<bool>& flag, bool wanted, std::chrono::microseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    if (flag.load(std::memory_order_acquire) == wanted) return true;
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= end) return false;
  }
}

void WorkerLoop(Worker& w) {
  for (;;) {
    if (!SpinFor(w.request, true, kWorkerSpin)) {
      std::unique_lock lock(w.mutex);
      w.wake.wait(lock, [&] { return w.request.load() || w.stop; });
      if (!w.request.load()) return;
    }
    w.request.store(false);
    CommandWorker(1);
    {
      std::lock_guard lock(w.mutex);
      w.busy.store(false, std::memory_order_release);
    }
    w.ended.notify_one();
  }
}

bool StartWorker(Worker& w) {
  if (w.thread.joinable()) return true;
  try {
    if (Channel.FailNextWorkerStart) {
      Channel.FailNextWorkerStart = false;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    w.stop = false;
    w.thread = std::thread(WorkerLoop, std::ref(w));
  } catch (const std::system_error&) {
    return false;
  }
  Channel.WorkerStarts++;
  return true;
}

// Ends an idle worker; one still inside a request is left to it.
void StopWorker() {
  Worker& w = TheWorker();
  if (!w.thread.joinable()) return;
  {
    std::lock_guard lock(w.mutex);
    if (w.busy.load()) return;
    w.stop = true;
  }
  w.wake.notify_one();
  w.thread.join();
}

bool ExecuteOnWorker() {
  Worker& w = TheWorker();
  if (!StartWorker(w)) return false;  // nothing was sent
  Channel.LastRequestSent = true;
  {
    std::lock_guard lock(w.mutex);
    w.busy.store(true);
    w.request.store(true, std::memory_order_release);
  }
  w.wake.notify_one();

  if (!SpinFor(w.busy, false, kCallerSpin)) {
    std::unique_lock lock(w.mutex);
    while (!w.ended.wait_for(lock, std::chrono::milliseconds(Channel.WorkerSliceMs), [&] { return !w.busy.load(); })) {
      lock.unlock();
      if (Channel.Hooks.StepProgress) Channel.Hooks.StepProgress();
      ProcessMessages();
      lock.lock();
    }
  }
  return FinishRequest();
}

}  // namespace

uint32_t CommandWorker(uintptr_t) {
  SendAndWait();
  return 0;
}

bool ExecuteCommand() {
  if (Channel.RequestInFlight) return false;
  Channel.LastRequestSent = false;
  if (DriveAccess.SendCommand == nullptr) return false;
  Channel.RequestInFlight = true;
  const bool ok = Channel.LongCommandMode ? ExecuteOnWorker() : ExecuteDirect();
  Channel.RequestInFlight = false;
  if (DriveAccess.ReleasePending) ReleaseAspi();
  return ok;
}

void CopyBytes(const uint8_t* source, int32_t offset, uint32_t count, uint8_t* destination) {
  std::memmove(destination, source + offset, count);
  destination[count] = 0;
}
