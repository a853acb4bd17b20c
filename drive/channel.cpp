#include "drive/channel.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "drive/discovery.h"

ChannelState Channel;

void ResetChannel() {
  const ChannelHooks hooks = Channel.Hooks;
  Channel.CommandBlock = SRB_ExecSCSICmd{};
  std::memset(Channel.DataBuffer, 0, sizeof Channel.DataBuffer);
  std::memset(Channel.SenseCopy, 0, sizeof Channel.SenseCopy);
  Channel.LongCommandMode = 0;
  Channel.RequestInFlight = false;
  Channel.LastRequestSent = false;
  Channel.WorkerSliceMs = 1000;
  Channel.FailNextWorkerStart = false;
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

bool ExecuteOnWorker() {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread worker;
  try {
    if (Channel.FailNextWorkerStart) {
      Channel.FailNextWorkerStart = false;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    worker = std::thread([&] {
      CommandWorker(1);
      std::lock_guard lock(mutex);
      done = true;
      ended.notify_one();
    });
  } catch (const std::system_error&) {
    return false;  // nothing was sent
  }
  Channel.LastRequestSent = true;

  std::unique_lock lock(mutex);
  while (!ended.wait_for(lock, std::chrono::milliseconds(Channel.WorkerSliceMs), [&] { return done; })) {
    lock.unlock();
    if (Channel.Hooks.StepProgress) Channel.Hooks.StepProgress();
    ProcessMessages();
    lock.lock();
  }
  lock.unlock();
  worker.join();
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
