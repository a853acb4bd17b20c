// The few host services the tool was written against: the version query, the
// system directory and the dynamic loader. On Windows they are the system's
// own; elsewhere stand-ins of the same names. The build chooses the host's
// header and its one implementation file.
#pragma once

#include <string>

#include "host_services.h"

// Folder of the running executable, without a trailing separator; empty if unknown.
std::string ExecutableDirectory();

// Path separator and the file name of an ASPI layer on this host.
extern const char kPathSeparator;
extern const char* const kAspiLibraryName;
