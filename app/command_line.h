// What the command line asks for. "/au" and "/verify" are the switches of a
// run; --help, -h and --version answer and end without touching a drive or
// opening a window; anything else is a mistake the person must hear about,
// before anything else happens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class CommandAction { Run, Help, Version, UsageError };

struct CommandLine {
  CommandAction action = CommandAction::Run;
  bool autoMode = false;
  bool verify = false;      // read the written flash back before the commit
  std::string badArgument;  // the first argument refused, for UsageError
};

// Reads the arguments after the program's path (index 0 is the path and is
// skipped). A refused argument wins over --help, --help over --version.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// True when the argument is "/verify" in any mix of ASCII capitals and small
// letters.
bool IsVerifySwitch(const std::string& argument);

// The switch a refused argument most likely meant ("/au" for "-au", "au" or
// "/AU "; "--help" for "/?"), or empty when it is close to none. The
// argument's leading slashes, backslashes and dashes and the blanks around
// it are set aside and its ASCII letters read as small ones; what is left
// must be a switch's word ("au", "verify", "version", "help", "h", "?"),
// or for the words of four letters or more, that word with one letter
// changed, added, left out or two side by side swapped (two for six or more
// letters).
std::string SuggestedSwitch(const std::string& argument);

// The usage text, its exit statuses one a line from the endings table.
// `program` is the name the tool was started by.
std::string UsageText(const std::string& program);

// The tool's version and the release `block` carries. Empty, with `problem`
// set, when the block is not a valid package.
std::string VersionText(const std::string& program, const uint8_t* block, std::string& problem);

// Prints the answer for Help, Version or UsageError on the stream it belongs
// to and returns the exit status: 0, 2 for a usage error, the damaged
// package's status when --version finds the package damaged. A refused
// argument close to a switch gets that switch and the usage's first line;
// any other the whole usage.
int AnswerCommandLine(const CommandLine& commandLine, const std::string& program, const uint8_t* block);
