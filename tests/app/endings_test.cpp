// The table of endings: one row per ending in order, distinct statuses for
// the failures, and the same statuses and names in the page of endings
// (docs/endings.md, which the README links).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "update/endings.h"

TEST(EndingTable, RowsFollowTheEndingsAndFailuresHaveStatusesOfTheirOwn) {
  int count = 0;
  const EndingRow* rows = EndingTable(count);
  std::set<int> failureStatuses;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(static_cast<int>(rows[i].ending), i);
    if (rows[i].exitStatus == 0) continue;
    EXPECT_TRUE(failureStatuses.insert(rows[i].exitStatus).second) << "status used twice";
    EXPECT_FALSE(rows[i].informational);  // a failure box is shown in AutoMode too
  }
  EXPECT_EQ(EndingOf(Ending::Updated).exitStatus, 0);
  EXPECT_EQ(EndingOf(Ending::AlreadyCurrent).exitStatus, 0);
}

TEST(EndingTable, ReadmeListsEveryEndingWithItsStatus) {
  std::ifstream file(VARNOK_README);
  ASSERT_TRUE(file) << VARNOK_README;
  std::stringstream text;
  text << file.rdbuf();
  int count = 0;
  const EndingRow* rows = EndingTable(count);
  for (int i = 0; i < count; ++i) {
    const std::string line = "\n| " + std::to_string(rows[i].exitStatus) + " | " + rows[i].name + " |";
    EXPECT_NE(text.str().find(line), std::string::npos) << "README lacks the row" << line;
  }
}
