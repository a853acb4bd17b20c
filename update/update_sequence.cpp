#include "update/update_sequence.h"

// The update itself (gates, transfer, completion) is not built yet: UPDATE
// and the automatic start do nothing so far, and in particular never write.
void RunUpdate(TfrmMain&, QObject*) {}
