// The drive list a run without a display and without "/au" ends with.
#pragma once

#include <string>

// One line per drive of the DriveTable: position, identification, revision,
// and whether this release may go to it and why not. Asks each drive for its
// identification again, and reads (never writes) the parameter page of the
// drive an update would take. Call after the start-up evaluation.
std::string DriveListText();
