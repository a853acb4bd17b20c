// The update sequence that UPDATE, or the automatic start, runs: the gates,
// the transfer of the image by drive family, and the completion. Each of its
// endings ends the program.
#pragma once

#include <cstdint>
#include <string>

#include "package/transfer_plan.h"  // TransferPlan
#include "update/endings.h"        // StageEnd, RunEnd

// How many times the sequence asks again before it gives up on a drive that
// keeps refusing to stop (then the run ends) or keeps reporting UNIT
// ATTENTION after the commit (then the identification read decides).
constexpr int kHoldAndStopAttempts = 60;
constexpr int kUnitAttentionAttempts = 60;
// How many times in a row a flash write, a flash read or the commit that the
// drive met with a reset's unit attention is sent again before it is judged.
constexpr int kResetResends = 3;


struct UpdateSequenceState {
  int Starts = 0;                  // how often the sequence was entered this run
  uint8_t DriveVersionNumber = 0;  // of the drive being updated, once read
};

extern UpdateSequenceState UpdateSequence;

void ResetUpdateSequence();

// The click handler's body, and the automatic start's. Runs at most once
// per run; its one ending is shown through FinishRun. An exception ends the
// run as "unexpected error" rather than leaving the drive in an unknown
// state without a word.
void RunUpdate();

// The automatic start of the update: at once when the evaluation is over,
// otherwise as soon as it is.
void StartUpdateWhenEvaluated();
// The host's tick of the countdown (update/run_clock.h): its third starts
// an unattended run's update.
void CountdownTicked();

// Stages after the gates. Each returns the ending it reached, or nullopt to
// go on; CompleteUpdate always ends the run. TransferImage writes and
// commits what the plan says; the plan has a procedure.
StageEnd TransferImage(const TransferPlan& plan);
RunEnd CompleteUpdate();

// True when INQUIRY data (36 bytes) report the release's label as their
// revision. After a run on a drive in boot or safe mode only the last three
// characters count, and the drive must have left that mode.
bool RunsRelease(const uint8_t* inquiry, const std::string& label, bool bootMode);
