/*
 * Turns the program's arguments into a CommandLine and answers the requests that need no drive:
 * help, version and a bad argument. ParseCommandLine sets the /au and /verify switches, stops at
 * the first unknown argument, and ranks help above version. AnswerCommandLine then prints the
 * matching text to stdout or stderr and returns an exit status; for a bad argument,
 * SuggestedSwitch offers the nearest known switch, found by an edit distance that also counts
 * swapped neighbours. A Run action returns 0 and leaves the update to the caller.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstdio>

#include "app/application.h"
#include "update/endings.h"
#include "update/history.h"
#include "package/package.h"

#ifndef VARNOK_VERSION
#error "VARNOK_VERSION names the tool's version"
#endif

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  bool help = false, version = false;
  // Index 0 is the program's own path and is skipped.
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (IsAutoSwitch(argument)) {
      result.autoMode = true;
    } else if (IsVerifySwitch(argument)) {
      result.verify = true;
    } else if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else {
      // A mistyped switch ("-au", "au", "--au") must not pass for a run
      // that did what was asked.
      result.action = CommandAction::UsageError;
      result.badArgument = argument;
      // Later arguments are not read, so "--help x" ends as a usage error and prints no help.
      return result;
    }
  }
  // Help outranks version: "--version --help" prints the help.
  if (help)
    result.action = CommandAction::Help;
  else if (version)
    result.action = CommandAction::Version;
  return result;
}

// ASCII only: a locale's own lower-casing could turn the capital I into
// something else (a dotless i), and the switch would be refused.
bool IsVerifySwitch(const std::string& argument) {
  static constexpr char kSwitch[] = "/verify";
  // sizeof counts the terminating zero, so the required length is 7.
  if (argument.size() != sizeof kSwitch - 1) return false;
  for (size_t i = 0; i < argument.size(); ++i) {
    const char c = argument[i];
    // Only A to Z are lowered, so "/VERIFY" matches and any other byte must match exactly.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kSwitch[i]) return false;
  }
  return true;
}

namespace {

// Edits that turn `a` into `b`: a letter changed, added or left out, or two
// side by side swapped, each counts one.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b; row and column
  // 0 count pure insertions or deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Two neighbours swapped: for "ua" against "au", d[2][2] becomes d[0][0] + 1 = 1 rather than
      // 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string SuggestedSwitch(const std::string& argument) {
  static constexpr struct {
    const char* word;
    const char* meant;
  } kSwitches[] = {{"au", "/au"},       {"verify", "/verify"}, {"version", "--version"},
                   {"help", "--help"}, {"h", "--help"},       {"?", "--help"}};
  // Leading blanks, slashes, backslashes and hyphens and trailing blanks are cut, so "--Verify "
  // leaves "Verify"; an argument made only of those gives no suggestion.
  const size_t first = argument.find_first_not_of(" \t/\\-");
  const size_t last = argument.find_last_not_of(" \t");
  if (first == std::string::npos || last < first) return {};
  std::string word = argument.substr(first, last - first + 1);
  // Longer than "version" and two more letters, it is close to nothing.
  if (word.size() > 9) return {};
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const char* best = nullptr;
  size_t bestDistance = 0;
  for (const auto& candidate : kSwitches) {
    const size_t length = std::char_traits<char>::length(candidate.word);
    // Seven- and six-letter words allow two edits, "help" one, and "au", "h" and "?" must match
    // exactly; "verfy" is 1 from "verify", so "/verify" is suggested.
    const size_t allowed = length >= 6 ? 2 : length >= 4 ? 1 : 0;
    const size_t distance = EditDistance(word, candidate.word);
    // The comparison is strict, so at equal distance the earlier table entry is kept.
    if (distance <= allowed && (best == nullptr || distance < bestDistance)) {
      best = candidate.meant;
      bestDistance = distance;
    }
  }
  return best ? best : "";
}

std::string UsageText(const std::string& program) {
  // The first line alone is what a near miss prints.
  std::string text = "Usage: " + program + " [/au] [/verify]\n       " + program + " --help | -h | --version\n\n";
  text +=
      "Rewrites the firmware of an RPX-650 CD/DVD drive with the release this program carries.\n"
      "Without /au the window opens and UPDATE starts the update; without a display the\n"
      "drive list is printed and nothing is written.\n\n"
      "  /au          update by itself three seconds after start, without the boxes that only\n"
      "               inform; failures are still shown (printed without a display)\n"
      "  /verify      read every written chunk back from the drive before the commit; a chunk\n"
      "               that differs, or a read the drive refuses, ends the run uncommitted (25)\n"
      "  --help, -h   this text\n"
      "  --version    the program's version and the release it carries\n\n";
  text += "Every update attempt adds a line to the history, for this run " + HistoryPath() +
#ifdef _WIN32
          "\n(%ProgramData%\\varnok\\history; VARNOK_HISTORY_FILE names another file).\n\n";
#else
          "\n(root: /var/lib/varnok/history; others: $XDG_STATE_HOME/varnok/history, by default\n"
          "~/.local/state/varnok/history; VARNOK_HISTORY_FILE names another file).\n\n";
#endif
  text +=
      "After a status from 20 to 29, run varnok /au again with the same rights (the line under\n"
      "the message names it with its path): it takes the drive in whatever state the failure\n"
      "left, its old firmware, boot or safe mode, or the new firmware. varnok-recovery does the\n"
      "same for a drive in boot or safe mode only.\n\n";
  text += "Exit statuses:\n";
  int count = 0;
  const EndingRow* table = EndingTable(count);
  std::vector<const EndingRow*> rows;
  for (int i = 0; i < count; ++i) rows.push_back(&table[i]);
  // Rows that share an exit status keep their table order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const EndingRow* a, const EndingRow* b) { return a->exitStatus < b->exitStatus; });
  for (const EndingRow* row : rows) {
    const std::string status = std::to_string(row->exitStatus);
    // Right-aligned in four columns: status 25 becomes "  25"; a longer number gets no padding.
    text += std::string(4 - std::min<size_t>(status.size(), 4), ' ') + status + "  " + row->name + "\n";
  }
  return text;
}

std::string VersionText(const std::string& program, const uint8_t* block, std::string& problem) {
  // A null block counts as a problem; any non-empty problem text stops here, before UsePackage.
  problem = block ? CheckPackage(block) : "no firmware package";
  if (!problem.empty()) return {};
  UsePackage(block);
  const char* demonstration = CarriesStandinImage(block) ? " (demonstration image, for emulated drives only)" : "";
  // VARNOK_VERSION is a string literal and joins " " at compile time.
  return program + " " VARNOK_VERSION "\nRelease " + VersionLabelText() + " for " + TargetModel() + demonstration +
         "\n";
}

int AnswerCommandLine(const CommandLine& commandLine, const std::string& program, const uint8_t* block) {
  switch (commandLine.action) {
    case CommandAction::Help:
      std::fputs(UsageText(program).c_str(), stdout);
      return 0;
    case CommandAction::Version: {
      std::string problem;
      const std::string text = VersionText(program, block, problem);
      if (!problem.empty()) {
        std::fprintf(stderr, "%s " VARNOK_VERSION ": the firmware package of this program is damaged (%s)\n",
                     program.c_str(), problem.c_str());
        return EndingOf(Ending::DamagedPackage).exitStatus;
      }
      std::fputs(text.c_str(), stdout);
      return 0;
    }
    case CommandAction::UsageError: {
      const std::string meant = SuggestedSwitch(commandLine.badArgument);
      const std::string usage = UsageText(program);
      if (meant.empty()) {
        std::fprintf(stderr, "%s: unknown argument '%s'\n\n%s", program.c_str(), commandLine.badArgument.c_str(),
                     usage.c_str());
      } else {
        // A near miss needs the switch, not forty lines to find it in.
        std::fprintf(stderr, "%s: unknown argument '%s'; did you mean %s?\n%s", program.c_str(),
                     commandLine.badArgument.c_str(), meant.c_str(), usage.substr(0, usage.find('\n') + 1).c_str());
      }
      return EndingOf(Ending::UsageError).exitStatus;
    }
    case CommandAction::Run:
      break;
  }
  // Run breaks out of the switch to here, so the caller goes on with the update.
  return 0;
}
