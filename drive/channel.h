// The command channel: one request record, one data buffer and one copy of
// the last sense data, shared by every command the tool sends.
#pragma once

#include <cstdint>

#include "drive/aspi.h"

constexpr uint32_t kDataBufferSize = 65536;
constexpr uint32_t kSenseCopySize = 18;

// How long the channel waits for a layer that has not completed a request:
// longer than any layer's own time-out (the sg layer: 60 s, 300 s for 0xF3).
constexpr int kRequestBoundMs = 90000;
constexpr int kFlashRequestBoundMs = 330000;  // operation code 0xF3
// While a worker-path request runs, window messages are handled this often.
constexpr int kMessagePumpMs = 50;

struct ChannelHooks {
  // Called on the GUI thread once per full step period a worker-path request has run.
  void (*StepProgress)() = nullptr;
  // Handles the window messages that are waiting.
  void (*ProcessMessages)() = nullptr;
  // Where both are set, a worker-path request is waited for in the window's
  // own loop instead: WaitForMessages handles messages as they come and
  // returns after at most timeoutMs, or at once after WakeWaiter, which any
  // thread may call. The GUI thread then sleeps between messages.
  void (*WaitForMessages)(int timeoutMs) = nullptr;
  void (*WakeWaiter)() = nullptr;
};

// The data buffer behind Channel.DataBuffer. It lies apart from the rest of
// the state, in memory that starts zeroed rather than in the program's
// initialised data: its pages are only made when a request fills them.
extern uint8_t ChannelDataBuffer[kDataBufferSize];

struct ChannelState {
  SRB_ExecSCSICmd CommandBlock{};
  uint8_t (&DataBuffer)[kDataBufferSize] = ChannelDataBuffer;
  uint8_t SenseCopy[kSenseCopySize] = {};
  bool LongCommandMode = false;
  bool RequestInFlight = false;
  // Whether the last request reached the layer. A refused one (channel busy,
  // no layer, no such drive, no worker thread) leaves the previous request's
  // status and sense in place, and no caller may judge it by them.
  bool LastRequestSent = false;
  ChannelHooks Hooks;
  int WorkerSliceMs = 1000;  // step period of the bar; tests change it
  // A request the layer has not completed within its bound is given up:
  // SS_ABORTED, no sense. Tests shorten the bounds.
  int RequestBoundMs = kRequestBoundMs;
  int FlashRequestBoundMs = kFlashRequestBoundMs;
  bool FailNextWorkerStart = false;  // tests: the next worker thread cannot be created
  int WorkerStarts = 0;              // worker threads started since the reset
};

extern ChannelState Channel;

// Back to the start state, keeping the hooks, with the worker thread ended
// unless a request still holds it. For tests.
void ResetChannel();

// Clears the record and addresses it to CurrentDrive. False, with nothing
// touched, while another request is unfinished, when no layer is loaded, or
// when CurrentDrive lies outside the DriveTable.
bool PrepareCommand();
// Sets every field of the record to zero but the sense area.
void ClearCommandBlock(SRB_ExecSCSICmd& record);
// Sends the prepared request and waits for it; true only for SS_COMP. The
// status stays in the record, the sense bytes in SenseCopy. The layer gets a
// copy of the record and of the data, asked to post its completion; a
// request it leaves pending without posting is polled.
bool ExecuteCommand();
// True while a request given up on is still with the layer: its code must
// stay loaded.
bool LayerHoldsARequest();
// How the last request ended, sorted in one place: callers branch on these
// categories, never on the status or sense bytes.
enum class OutcomeKind : uint8_t {
  NotSent,  // it never reached the layer: it says nothing of the drive
  Good,     // SS_COMP
  Sense,    // the drive or layer reported a failure; see RequestOutcome::sense
  // CHECK CONDITION with a unit attention of a power-on or reset (key 6,
  // ASC 0x29, any ASCQ): the drive met the request with it and did not
  // carry the request out, so the same request may be sent again.
  ResetAttention,
  Unreachable,  // aborted (given up, or by the layer) or the adapter is gone
  // SCSI status BUSY: another program holds the drive's node.
  Busy,
};

// What the sense bytes say of a request that reached the layer and failed,
// read from SenseCopy as the request left it. A failure without CHECK
// CONDITION brings no sense of its own, so the copy may still hold an
// earlier request's; the waits that read it take it as it stands.
enum class SenseReport : uint8_t {
  None,           // the request succeeded, or never reached the layer
  NoMedium,       // NOT READY, medium not present (key 2, ASC 0x3A, any ASCQ)
  BecomingReady,  // NOT READY, becoming ready (key 2, ASC 0x04, ASCQ 0x01)
  NotReady,       // key 2 with any other ASC or ASCQ
  // Sense byte 2 is the bare key 6, no flag bits: a drive reporting more
  // than that has left the unit-attention state as far as a wait goes.
  UnitAttention,
  Other,          // any other sense, flag bits on key 6 among them
};

struct RequestOutcome {
  OutcomeKind kind = OutcomeKind::NotSent;
  SenseReport sense = SenseReport::None;
};

// Of the last request, from LastRequestSent, the record and SenseCopy.
RequestOutcome LastOutcome();

// Copies count bytes from source + offset to destination[0..count) and puts
// a zero byte at destination[count].
void CopyBytes(const uint8_t* source, int32_t offset, uint32_t count, uint8_t* destination);
