// Screen wipes: which effect, and what each effect clears in which order.
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

using Rows = std::vector<int>;

// The rows cleared (GotoXY 0 r, ClearEol) and the pauses, in order.
struct Steps {
  Rows rows;
  std::vector<int> pauses;
};

Steps WipeSteps(const TestHost& host) {
  Steps steps;
  for (const std::string& line : host.Trace()) {
    int column = 0, row = 0, ms = 0;
    if (std::sscanf(line.c_str(), "GotoXY %d %d", &column, &row) == 2 && column == 0) steps.rows.push_back(row);
    if (std::sscanf(line.c_str(), "Delay %d", &ms) == 1) steps.pauses.push_back(ms);
  }
  return steps;
}

Rows Range(int from, int to) {
  Rows rows;
  for (int r = from; from <= to ? r <= to : r >= to; r += from <= to ? 1 : -1) rows.push_back(r);
  return rows;
}

struct EffectCase {
  int16_t random;
  Rows rows;
  int pause;
};

// A case in the test's name: the random number that picks the effect.
void PrintTo(const EffectCase& c, std::ostream* os) { *os << "random " << c.random; }

class WipeEffects : public ::testing::TestWithParam<EffectCase> {};

TEST_P(WipeEffects, ClearRowsInOrder) {
  TestHost host;
  host.RandomValues({GetParam().random});
  host.Call([] { ScreenWipe(); });
  const Steps steps = WipeSteps(host);
  EXPECT_EQ(steps.rows, GetParam().rows);
  const size_t pairs = GetParam().pause == 100 ? 2 : 1;
  EXPECT_EQ(steps.pauses, std::vector<int>(steps.rows.size() / pairs, GetParam().pause));
}

Rows EdgesToMiddle() {
  Rows rows;
  for (int i = 1; i <= 12; ++i) rows.insert(rows.end(), {i, 25 - i});
  return rows;
}

Rows MiddleToEdges() {
  Rows rows;
  for (int i = 0; i <= 12; ++i) rows.insert(rows.end(), {12 - i, 12 + i});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Screens, WipeEffects,
                         ::testing::Values(EffectCase{0, Range(24, 1), 50}, EffectCase{6, Range(24, 1), 50},
                                           EffectCase{1, Range(24, 1), 50}, EffectCase{2, Range(1, 24), 50},
                                           EffectCase{3, EdgesToMiddle(), 100},
                                           EffectCase{4, MiddleToEdges(), 100}));

TEST(ScreenWipe, CellEffectBlanksEveryCellColumnByColumn) {
  TestHost host;
  host.RandomValues({5});
  host.Call([] {
    HostGotoXY(1, 25);
    HostPrint("#");
    ScreenWipe();
  });
  const std::vector<std::string> gotos = host.Lines("GotoXY");
  ASSERT_EQ(gotos.size(), 1u + 1920u);
  EXPECT_EQ(gotos[1], "GotoXY 1 1");
  EXPECT_EQ(gotos[24], "GotoXY 1 24");
  EXPECT_EQ(gotos[25], "GotoXY 2 1");
  EXPECT_EQ(gotos.back(), "GotoXY 80 24");
  EXPECT_EQ(host.Count("Print  "), 1920);
  EXPECT_EQ(host.Count("Delay 2"), 1920);
  EXPECT_EQ(host.ClockMs(), 3840);
  EXPECT_EQ(host.Text(25, 1, 1), "#");  // row 25 is not the wipe's
}

TEST(ScreenWipe, RowEffectsClearRowsOneToTwentyFour) {
  for (int16_t effect = 0; effect < 5; ++effect) {
    TestHost host;
    host.RandomValues({effect});
    host.Call([] {
      for (int16_t row = 1; row <= 25; ++row) {
        HostGotoXY(1, row);
        HostPrint("##########");
      }
      ScreenWipe();
    });
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(host.Text(row, 1, 10), std::string(10, ' ')) << effect;
    EXPECT_EQ(host.Text(25, 1, 10), std::string(10, '#'));
  }
}

TEST(PickWipeEffect, SeedsWithTheLowBitsOfTheTime) {
  TestHost host;
  host.StartTime(0x12345678);
  host.Call([] { PickWipeEffect(); });
  EXPECT_EQ(host.Lines("SeedRandom"), std::vector<std::string>{"SeedRandom " + std::to_string(0x5678)});
}

TEST(PickWipeEffect, SameTimeGivesTheSameEffect) {
  for (int32_t time : {0, 17, 99999, 0x7FFF0000}) {
    TestHost host;
    host.StartTime(time);
    int16_t first = -1, second = -2;
    host.Call([&] {
      first = PickWipeEffect();
      second = PickWipeEffect();
    });
    EXPECT_EQ(first, second) << time;
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 5);
  }
}

}  // namespace
}  // namespace plugin_test
