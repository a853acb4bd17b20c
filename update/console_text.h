// What a run without a display prints: its boxes, and one line per stage of
// the update on stderr. The drive list a run without "/au" ends with is in
// update/drive_list.h.
#pragma once

#include <chrono>
#include <string>

#include "update/progress.h"
#include "update/run.h"

// The line a headless run prints for a box: "CAPTION: TEXT", the text's line
// breaks as blanks; a box without caption prints only its text. Its
// informative text, if any, follows on a second line.
std::string MessageBoxLine(const ShownMessage& message);
void PrintMessageBox(const ShownMessage& message);

// What the progress lines of a headless run have shown so far.
struct HeadlessProgressState {
  Stage Printed = Stage::Idle;  // the stage whose line came last
  int Tenth = -1;               // in a log: the tenth of the writing printed last
  size_t OpenLength = 0;        // at a terminal: the writing line shown, not yet ended
  std::chrono::steady_clock::time_point WritingSince;
};

extern HeadlessProgressState HeadlessProgress;

void ResetHeadlessProgress();

// One line per stage on stderr: "varnok: checking the drive", ...,
// "varnok: result: updated, exit status 0". At a terminal the writing line
// is one line rewritten in place (carriage return) after every chunk, with
// the time left; in a pipe or a log it is printed at most every 10 %, and
// nothing but line ends is printed.
void PrintProgress(const ProgressState& progress, bool terminal);
// The line that says how far the run has come, on request (SIGUSR1):
// "varnok: writing the firmware: 12 of 52 chunks (23 %)", the stage's line,
// the result's line once the run has ended, and "varnok: no update has
// started" before.
std::string ProgressLine(const ProgressState& progress);
// Ends a writing line a terminal shows, so that other lines start on their own.
void EndOpenLine();

// "about 40 s left", "about 3 min left"; empty until a chunk is written and
// once all are.
std::string TimeLeftText(uint32_t written, uint32_t total, std::chrono::steady_clock::duration elapsed);
