// Colour codes in texts: what reaches the terminal, as PutChar and SetColour
// calls in order.
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

struct ColourCase {
  const char* name;
  const char* text;
  std::vector<std::string> calls;
  // gtest shows the case by its name rather than as raw bytes.
  friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }
};

class ColourCodes : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourCodes, ReachTheTerminalAs) {
  TestHost host;
  host.Call([] { ColourText(GetParam().text); });
  EXPECT_EQ(host.Trace(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ColourCodes,
    ::testing::Values(
        ColourCase{"CapitalHex", "@B||", {"SetColour 11", "PutChar |", "PutChar |"}},
        ColourCase{"Digit", "@8FREE", {"SetColour 8", "PutChar F", "PutChar R", "PutChar E", "PutChar E"}},
        ColourCase{"CapitalF", "@Fa", {"SetColour 15", "PutChar a"}},
        ColourCase{"DoubleAtPrintsOne", "@@x", {"PutChar @", "PutChar x"}},
        ColourCase{"CodeAfterCode", "@7@F", {"SetColour 7", "SetColour 15"}},
        ColourCase{"LowercaseIsNotHex", "@a", {"SetColour 42"}},
        ColourCase{"CapitalG", "@G", {"SetColour 16"}},
        ColourCase{"BlankCode", "@ z", {"SetColour 233", "PutChar z"}},  // -23
        ColourCase{"HighByteIsUnsigned", "\xE9", {"PutChar \xE9"}},
        ColourCase{"Empty", "", {}},
        ColourCase{"AtLastTakesTheZero", "ab@", {"PutChar a", "PutChar b", "SetColour 201"}}),  // -55
    [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

}  // namespace
}  // namespace plugin_test
