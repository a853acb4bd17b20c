#include "drive/channel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "drive/discovery.h"

#if !defined(_WIN32)
#include <pthread.h>

#include <csignal>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

alignas(16) uint8_t ChannelDataBuffer[kDataBufferSize];
ChannelState Channel;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kSenseKeyNotReady = 0x02;
constexpr uint8_t kSenseKeyUnitAttention = 0x06;
constexpr uint8_t kAscNotReady = 0x04, kAscqBecomingReady = 0x01;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscPowerOnOrReset = 0x29;  // power on, reset or bus device reset

// The record and data the layer works on. The channel's own CommandBlock and
// DataBuffer are copied in before and out after, so a request given up on
// can stay with the layer: its late answer lands here and nowhere else.
// Only the request's own length of the buffer is ever copied in or out, so
// it is left unset: zeroing it would make all 64 KiB resident at start-up,
// where the commands move a few hundred bytes.
struct LayerRequest {
  SRB_ExecSCSICmd record{};
  alignas(16) uint8_t buffer[kDataBufferSize];
};

// The kept worker thread and its own request. Never destroyed while a layer
// may still hold its request; at exit the process ends it wherever it is.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake, ended;
  bool handed = false;  // a request is waiting for the thread
  bool busy = false;    // handed over and not yet ended
  bool stop = false;
  SendASPI32CommandFn send = nullptr;  // the layer's, taken with the request: the layer may be released meanwhile
  void (*wakeWaiter)() = nullptr;      // set while the caller sleeps in the window's loop
  std::thread thread;
  int processor = -1;  // the one the thread is kept on, or -1
  LayerRequest request;
};

// A direct-path request the caller gave up on stays with the layer until it
// leaves SS_PENDING.
struct DirectRequest {
  LayerRequest request;
  bool givenUp = false;
};

// Requests given up on each keep a record, and a worker thread where they ran
// there; past this many the channel refuses, unsent.
constexpr size_t kMaxWorkers = 4;
constexpr size_t kMaxDirectRequests = 4;

// Completion posts arrive on any thread, possibly after the run's end.
struct Posting {
  std::mutex mutex;
  std::condition_variable posted;
  bool layerPosts = false;  // the layer has posted a completion: no need to poll it
};

struct Requests {
  std::vector<Worker*> workers;
  std::vector<DirectRequest*> direct;
};

// Heap objects, never freed: a layer may post or a worker may return after
// static destruction has begun.
Posting& Posts() {
  static Posting* posting = new Posting;
  return *posting;
}
Requests& Pool() {
  static Requests* pool = new Requests;
  return *pool;
}

void ASPI_CALL OnCompletionPosted(void*) {
  Posting& p = Posts();
  {
    std::lock_guard lock(p.mutex);
    p.layerPosts = true;
  }
  p.posted.notify_all();
}

// A layer that never posted is polled, every millisecond at first and then
// less often, up to every 50 ms. One that posts is checked once a second, in
// case a completion comes without its post.
constexpr auto kFirstPoll = std::chrono::milliseconds(1);
constexpr auto kLastPoll = std::chrono::milliseconds(50);
constexpr auto kPostedCheck = std::chrono::milliseconds(1000);

// True once the request has left SS_PENDING; false at the deadline.
bool AwaitCompletion(const SRB_ExecSCSICmd& record, Clock::time_point deadline) {
  if (LoadSrbStatus(record) != SS_PENDING) return true;
  Posting& p = Posts();
  auto poll = std::chrono::duration_cast<Clock::duration>(kFirstPoll);
  std::unique_lock lock(p.mutex);
  while (LoadSrbStatus(record) == SS_PENDING) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const Clock::duration pause = p.layerPosts ? Clock::duration(kPostedCheck) : poll;
    p.posted.wait_until(lock, deadline - now > pause ? now + pause : deadline);
    poll = std::min<Clock::duration>(poll * 2, kLastPoll);
  }
  return true;
}

Clock::time_point DeadlineOf(const SRB_ExecSCSICmd& record, Clock::time_point start) {
  const bool flash = record.SRB_CDBLen > 0 && record.CDBByte[0] == 0xF3;
  return start + std::chrono::milliseconds(flash ? Channel.FlashRequestBoundMs : Channel.RequestBoundMs);
}

void CopyIn(LayerRequest& r) {
  const SRB_ExecSCSICmd& mine = Channel.CommandBlock;
  r.record = mine;
  if (mine.SRB_BufPointer != nullptr) {
    r.record.SRB_BufPointer = r.buffer;
    std::memcpy(r.buffer, mine.SRB_BufPointer, mine.SRB_BufLen);
  }
  r.record.SRB_Flags |= SRB_POSTING;
  r.record.SRB_PostProc = reinterpret_cast<void*>(&OnCompletionPosted);
  r.record.SRB_Status = SS_PENDING;
}

// Only after the request has left SS_PENDING: the layer is done with it.
void CopyOut(const LayerRequest& r) {
  SRB_ExecSCSICmd& mine = Channel.CommandBlock;
  const SRB_ExecSCSICmd kept = mine;
  const uint8_t status = LoadSrbStatus(r.record);
  mine = r.record;
  mine.SRB_Flags = kept.SRB_Flags;
  mine.SRB_BufPointer = kept.SRB_BufPointer;
  mine.SRB_PostProc = kept.SRB_PostProc;
  if (kept.SRB_BufPointer != nullptr && (kept.SRB_Flags & SRB_DIR_IN) != 0)
    std::memcpy(kept.SRB_BufPointer, r.buffer, kept.SRB_BufLen);
  StoreSrbStatus(mine, status);
}

// A request past its bound ends as aborted, with no sense of its own.
void GiveUp() {
  std::memset(Channel.CommandBlock.SenseArea, 0, kSenseCopySize);
  StoreSrbStatus(Channel.CommandBlock, SS_ABORTED);
}

void ProcessMessages() {
  if (Channel.Hooks.ProcessMessages) Channel.Hooks.ProcessMessages();
}

bool FinishRequest() {
  std::memcpy(Channel.SenseCopy, Channel.CommandBlock.SenseArea, kSenseCopySize);
  return LoadSrbStatus(Channel.CommandBlock) == SS_COMP;
}

DirectRequest* FreeDirectRequest() {
  for (DirectRequest* d : Pool().direct) {
    if (d->givenUp && LoadSrbStatus(d->request.record) == SS_PENDING) continue;
    d->givenUp = false;
    return d;
  }
  if (Pool().direct.size() >= kMaxDirectRequests) return nullptr;
  return Pool().direct.emplace_back(new DirectRequest);
}

bool ExecuteDirect() {
  DirectRequest* d = FreeDirectRequest();
  if (d == nullptr) return false;  // nothing was sent
  Channel.LastRequestSent = true;
  LayerRequest& r = d->request;
  CopyIn(r);
  const Clock::time_point deadline = DeadlineOf(r.record, Clock::now());
  DriveAccess.SendCommand(&r.record);
  if (AwaitCompletion(r.record, deadline)) {
    CopyOut(r);
  } else {
    d->givenUp = true;
    GiveUp();
  }
  ProcessMessages();
  return FinishRequest();
}

// Body of the worker thread: sends each request handed to it and waits for
// its completion, as long as that takes. The caller may have given up on it
// meanwhile; the request stays the worker's until the layer is done.
void CommandWorker(Worker& w) {
  for (;;) {
    SendASPI32CommandFn send;
    {
      std::unique_lock lock(w.mutex);
      w.wake.wait(lock, [&] { return w.handed || w.stop; });
      if (!w.handed) return;
      w.handed = false;
      send = w.send;
    }
    send(&w.request.record);
    AwaitCompletion(w.request.record, Clock::time_point::max());
    {
      std::lock_guard lock(w.mutex);
      w.busy = false;
      // Under the lock: the caller cannot stop waiting, and its loop cannot
      // go away, between this check and the call.
      if (w.wakeWaiter) w.wakeWaiter();
    }
    w.ended.notify_one();
  }
}

// Signals from outside go to the caller's thread, never to a worker waiting
// in the layer: a pass-through call a signal interrupts is given up or sent
// to the drive a second time. A worker starts with them blocked (it inherits
// the mask of the thread that starts it); the faults of the program itself
// stay open.
class SignalsKeptFromWorker {
 public:
  SignalsKeptFromWorker() {
#if !defined(_WIN32)
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
#endif
  }
  ~SignalsKeptFromWorker() {
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
#endif
  }

 private:
#if !defined(_WIN32)
  sigset_t previous_;
#endif
};

bool StartWorker(Worker& w) {
  const SignalsKeptFromWorker keptFromWorker;
  try {
    if (Channel.FailNextWorkerStart) {
      Channel.FailNextWorkerStart = false;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    w.thread = std::thread(CommandWorker, std::ref(w));
  } catch (const std::system_error&) {
    return false;
  }
  Channel.WorkerStarts++;
  return true;
}

// The caller only sleeps while its worker runs, so both can share one
// processor: each hand-over is then a switch between two threads where they
// are, not a wake-up of an idle processor (slow in a virtual machine) or a
// wait for a busy one. The worker is kept on the caller's processor of the
// moment, and moved when the caller has moved; the caller is never tied.
void KeepBesideCaller(Worker& w) {
#if defined(__linux__)
  const int processor = sched_getcpu();
  if (processor < 0 || processor >= CPU_SETSIZE || processor == w.processor) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  // Refused (a processor just taken away): the worker runs wherever it may.
  if (pthread_setaffinity_np(w.thread.native_handle(), sizeof set, &set) == 0) w.processor = processor;
#else
  (void)w;
#endif
}

// An idle worker, started if there is none; null when none can be had.
Worker* FreeWorker() {
  for (Worker* w : Pool().workers) {
    std::lock_guard lock(w->mutex);
    if (!w->busy) return w;
  }
  if (Pool().workers.size() >= kMaxWorkers) return nullptr;
  auto* w = new Worker;
  if (!StartWorker(*w)) {
    delete w;
    return nullptr;
  }
  return Pool().workers.emplace_back(w);
}

// Waits for the worker to end the request, handling window messages as they
// come (or every kMessagePumpMs where the window has no loop to sleep in) and
// stepping the bar once per full step period. False at the deadline, with
// the request left to the worker.
bool WaitForWorker(Worker& w, Clock::time_point start, Clock::time_point deadline) {
  const auto period = std::chrono::milliseconds(std::max(Channel.WorkerSliceMs, 1));
  const ChannelHooks hooks = Channel.Hooks;
  const bool sleepInLoop = hooks.WaitForMessages != nullptr && hooks.WakeWaiter != nullptr;
  int steps = 0;
  std::unique_lock lock(w.mutex);
  if (sleepInLoop) w.wakeWaiter = hooks.WakeWaiter;
  const auto leave = [&](bool ended) {
    w.wakeWaiter = nullptr;
    return ended;
  };
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!w.busy) return leave(true);
    if (now >= deadline) return leave(false);
    Clock::time_point until = deadline;
    if (hooks.StepProgress) until = std::min(until, start + period * (steps + 1));
    if (sleepInLoop) {
      lock.unlock();
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      hooks.WaitForMessages(static_cast<int>(std::clamp<decltype(left)>(left, 1, 1000)));
    } else {
      if (hooks.ProcessMessages) until = std::min(until, now + std::chrono::milliseconds(kMessagePumpMs));
      if (w.ended.wait_until(lock, until, [&] { return !w.busy; })) return leave(true);
      lock.unlock();
    }
    if (hooks.StepProgress && Clock::now() >= start + period * (steps + 1)) {
      steps = static_cast<int>((Clock::now() - start) / period);
      hooks.StepProgress();
    }
    if (!sleepInLoop) ProcessMessages();
    lock.lock();
  }
}

bool ExecuteOnWorker() {
  Worker* w = FreeWorker();
  if (w == nullptr) return false;  // nothing was sent
  Channel.LastRequestSent = true;
  CopyIn(w->request);
  KeepBesideCaller(*w);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = DeadlineOf(w->request.record, start);
  {
    std::lock_guard lock(w->mutex);
    w->busy = true;
    w->handed = true;
    w->send = DriveAccess.SendCommand;
  }
  w->wake.notify_one();
  if (WaitForWorker(*w, start, deadline))
    CopyOut(w->request);
  else
    GiveUp();
  return FinishRequest();
}

// Ends the idle workers, and those whose request has just completed; one
// whose request the layer still holds is left to it.
void StopIdleWorkers() {
  std::vector<Worker*>& workers = Pool().workers;
  for (auto it = workers.begin(); it != workers.end();) {
    Worker* w = *it;
    {
      std::unique_lock lock(w->mutex);
      if (w->busy && LoadSrbStatus(w->request.record) != SS_PENDING) w->ended.wait(lock, [&] { return !w->busy; });
      if (w->busy) {
        ++it;
        continue;
      }
      w->stop = true;
    }
    w->wake.notify_one();
    w->thread.join();
    delete w;
    it = workers.erase(it);
  }
}

}  // namespace

void ResetChannel() {
  StopIdleWorkers();
  {
    std::lock_guard lock(Posts().mutex);
    Posts().layerPosts = false;
  }
  const ChannelHooks hooks = Channel.Hooks;
  Channel.CommandBlock = SRB_ExecSCSICmd{};
  std::memset(Channel.DataBuffer, 0, sizeof Channel.DataBuffer);
  std::memset(Channel.SenseCopy, 0, sizeof Channel.SenseCopy);
  Channel.LongCommandMode = false;
  Channel.RequestInFlight = false;
  Channel.LastRequestSent = false;
  Channel.WorkerSliceMs = 1000;
  Channel.RequestBoundMs = kRequestBoundMs;
  Channel.FlashRequestBoundMs = kFlashRequestBoundMs;
  Channel.FailNextWorkerStart = false;
  Channel.WorkerStarts = 0;
  Channel.Hooks = hooks;
}

namespace {

SenseReport ReportOfSense(const uint8_t* sense) {
  const uint8_t key = sense[2] & 0x0F, asc = sense[12], ascq = sense[13];
  if (key == kSenseKeyNotReady) {
    if (asc == kAscMediumNotPresent) return SenseReport::NoMedium;
    if (asc == kAscNotReady && ascq == kAscqBecomingReady) return SenseReport::BecomingReady;
    return SenseReport::NotReady;
  }
  if (sense[2] == kSenseKeyUnitAttention) return SenseReport::UnitAttention;
  return SenseReport::Other;
}

}  // namespace

RequestOutcome LastOutcome() {
  RequestOutcome outcome;
  if (!Channel.LastRequestSent) return outcome;
  const uint8_t status = LoadSrbStatus(Channel.CommandBlock);
  const uint8_t targetStatus = Channel.CommandBlock.SRB_TargStat;
  if (status == SS_COMP) {
    outcome.kind = OutcomeKind::Good;
    return outcome;
  }
  outcome.sense = ReportOfSense(Channel.SenseCopy);
  if (status == SS_ABORTED || status == SS_INVALID_HA)
    outcome.kind = OutcomeKind::Unreachable;
  // Only a CHECK CONDITION brings sense of its own: after any other failure
  // the copy still holds an earlier request's.
  else if (status == SS_ERR && targetStatus == STATUS_CHKCOND && (Channel.SenseCopy[2] & 0x0F) == kSenseKeyUnitAttention &&
           Channel.SenseCopy[12] == kAscPowerOnOrReset)
    outcome.kind = OutcomeKind::ResetAttention;
  else if (status == SS_ERR && targetStatus == kScsiStatusBusy)
    outcome.kind = OutcomeKind::Busy;
  else
    outcome.kind = OutcomeKind::Sense;
  return outcome;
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

bool ExecuteCommand() {
  if (Channel.RequestInFlight) return false;
  Channel.LastRequestSent = false;
  if (DriveAccess.SendCommand == nullptr) return false;
  if (Channel.CommandBlock.SRB_BufLen > kDataBufferSize) return false;  // more than the layer's copy holds
  Channel.RequestInFlight = true;
  const bool ok = Channel.LongCommandMode ? ExecuteOnWorker() : ExecuteDirect();
  Channel.RequestInFlight = false;
  if (DriveAccess.ReleasePending) ReleaseAspi();
  return ok;
}

bool LayerHoldsARequest() {
  for (DirectRequest* d : Pool().direct)
    if (d->givenUp && LoadSrbStatus(d->request.record) == SS_PENDING) return true;
  for (Worker* w : Pool().workers) {
    std::lock_guard lock(w->mutex);
    if (w->busy) return true;
  }
  return false;
}

void CopyBytes(const uint8_t* source, int32_t offset, uint32_t count, uint8_t* destination) {
  std::memmove(destination, source + offset, count);
  destination[count] = 0;
}
