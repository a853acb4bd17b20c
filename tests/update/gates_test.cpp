// The revision gate the update and the headless list share: the letter is
// judged before the version, and only a strictly newer release passes.
#include <gtest/gtest.h>

#include "update/gates.h"

TEST(RevisionGateTest, LetterFirstThenStrictlyNewer) {
  const RevisionLetters release{'R', 'A', 90};
  const struct {
    uint8_t letter;
    uint8_t version;
    RevisionGate expected;
  } cases[] = {
      {'A', 89, RevisionGate::Passes},
      {'A', 90, RevisionGate::NotNewer},
      {'A', 91, RevisionGate::NotNewer},
      {'B', 10, RevisionGate::WrongLetter},   // older, but another line
      {'B', 95, RevisionGate::WrongLetter},
      {'a', 10, RevisionGate::WrongLetter},   // the drive's letter is taken as reported
  };
  for (const auto& c : cases)
    EXPECT_EQ(JudgeRevision(release, c.letter, c.version), c.expected) << c.letter << " " << int(c.version);
}
