// The update sequence started by UPDATE or by the automatic start.
#pragma once

class QObject;
class TfrmMain;

struct UpdateSequenceState {
  int Starts = 0;  // how often the sequence was entered this run
};

extern UpdateSequenceState UpdateSequence;

void ResetUpdateSequence();

void RunUpdate(TfrmMain& form, QObject* sender);
