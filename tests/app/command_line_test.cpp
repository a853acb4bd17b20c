#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/application.h"

struct ArgumentCase {
  std::vector<std::string> arguments;
  bool autoMode;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) *out << '[' << argument << ']';
}

class CommandLineTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CommandLineTest, SelectsAutoModeOnlyForTheWholeSwitch) {
  EXPECT_EQ(ScanAutoMode(GetParam().arguments), GetParam().autoMode);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(ArgumentCase{{"varnok"}, false}, ArgumentCase{{"varnok", "/au"}, true},
                      ArgumentCase{{"varnok", "/AU"}, true}, ArgumentCase{{"varnok", "/aU"}, true},
                      ArgumentCase{{"varnok", "/auto"}, false}, ArgumentCase{{"varnok", "au"}, false},
                      ArgumentCase{{"varnok", "-au"}, false}, ArgumentCase{{"varnok", " /au"}, false},
                      ArgumentCase{{"varnok", "/au", "/AU"}, true},
                      ArgumentCase{{"varnok", "x", "/au", "--platform=offscreen"}, true},
                      ArgumentCase{{"/au"}, true},  // the program's own path takes part too
                      ArgumentCase{{}, false}));
