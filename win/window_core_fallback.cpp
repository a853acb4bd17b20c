// The history file in the window's own build of the update core: none yet.
// The run says on stderr that its line was not written, as on a full disk.
#include <string>

#include "platform/history_file.h"

std::string HistoryPath() { return {}; }

bool AppendWhole(const std::string&, const std::string&, std::string& problem) {
  problem = "no history file in this build";
  return false;
}
