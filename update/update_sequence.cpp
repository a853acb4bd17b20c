#include "update/update_sequence.h"

UpdateSequenceState UpdateSequence;

void ResetUpdateSequence() { UpdateSequence = UpdateSequenceState{}; }

// The gates, the transfer and the completion are not built yet: entering the
// sequence is only counted, and nothing is sent to a drive.
void RunUpdate(TfrmMain&, QObject*) { ++UpdateSequence.Starts; }
