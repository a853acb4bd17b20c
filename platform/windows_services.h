// The few host services the tool was written against: the version query, the
// system directory and the dynamic loader. On Windows they are the system's
// own; elsewhere stand-ins of the same names. The build chooses the host's
// header and its one implementation file.
#pragma once

#include <string>
#include <vector>

#include "host_services.h"

// The running executable's path, and its folder without a trailing
// separator; empty if unknown.
std::string ExecutablePath();
std::string ExecutableDirectory();
// The file name of the program that updates an RPX-650 in whatever state
// an update left it ("varnok"; on Windows "varnok.exe").
extern const char* const kUpdateProgramName;
// The file of the installed program's own that says how a release for real
// drives is made, found from the program's folder `programDirectory`: on
// Linux <prefix>/share/doc/varnok/README.release for a program in
// <prefix>/lib/varnok, on Windows README.txt beside the program (the zip's).
// Empty where there is no such file (a build tree).
std::string ReleaseGuidePath(const std::string& programDirectory);
// A path as one word of a command a person types at this host's prompt:
// as it is where it holds nothing the shell or cmd would take apart,
// otherwise quoted.
std::string CommandWord(const std::string& path);

// Path separator and the file name of an ASPI layer on this host.
extern const char kPathSeparator;
extern const char* const kAspiLibraryName;

// Why the last LoadLibraryA of this thread failed, as the system words it;
// empty when it does not say. Call right after the failure.
std::string LastLoadError();

// The nodes of this machine's CD/DVD drives that this user may not open for
// reading and writing (on Linux the sg nodes, e.g. "/dev/sg1"), found in
// `deviceClass` (one entry per node, its device type in device/type) and
// `deviceFolder`. Empty where the system has no such nodes.
std::vector<std::string> DriveNodesWithoutAccess(const std::string& deviceClass, const std::string& deviceFolder);
// The places the running system keeps them in.
extern const char* const kDriveNodeClass;
extern const char* const kDriveNodeFolder;
