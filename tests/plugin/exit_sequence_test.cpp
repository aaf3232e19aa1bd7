// The sign-off after a quit key.
#include <string>

#include "fixture.h"

namespace plugin_test {
namespace {

class ExitTest : public PluginTest {
 protected:
  void SetUp() override {
    file() = Entries({"Alpha"});
    // The sign-off's wipe clears row by row from the bottom (effect 0).
    host.At("CloseFile", 1, [&] { host.RandomValues({0}); });
  }
};

TEST_F(ExitTest, EndsWithTheFarewellAfterItsPauses) {
  int64_t closed_at = -1;
  host.At("CloseFile", 1, [&] { closed_at = host.ClockMs(); });
  host.Keys(kQuit, "abc");  // keys typed during the sign-off are never read
  EXPECT_EQ(host.Run(), 0);
  EXPECT_FALSE(host.ScriptRanOut());
  EXPECT_EQ(host.Count("Key 0x61"), 0);
  EXPECT_EQ(host.Text(1, 1, 3), "<< ");
  EXPECT_EQ(host.Colour(1, 1), 11);
  EXPECT_EQ(host.Colour(1, 2), 11);
  EXPECT_EQ(host.Text(1, 4, 32), "Terminatin' .. i WILL be back ..");
  EXPECT_EQ(host.Colour(1, 4), 8);
  EXPECT_EQ(host.ClockMs() - closed_at, 1200 + 5800);  // the wipe, then the sign-off
  EXPECT_EQ(host.Trace().back(), "Delay 1500");
}

TEST_F(ExitTest, CreditLineNamesTheProgramItsVersionAndAuthors) {
  std::string credit;
  host.At("Delay 1500", 1, [&] { credit = host.Text(1, 1, 40); });
  host.Keys(kQuit);
  host.Run();
  EXPECT_EQ(credit.substr(0, 3), ">> ");
  EXPECT_NE(credit.find("Zelto"), std::string::npos);
  EXPECT_NE(credit.find("v1.00"), std::string::npos);
  EXPECT_NE(credit.find("authors"), std::string::npos);
  EXPECT_EQ(host.Lines("SetColour")[host.Count("SetColour") - 1], "SetColour 8");
}

TEST_F(ExitTest, FreewareStandsBrightThenWareFadesBack) {
  std::string row;
  int free_colour = -1, ware_colour = -1;
  // The pause of step 11 is the eighth 200 ms pause.
  host.At("Delay 200", 8, [&] {
    row = host.Text(1, 1, 12);
    free_colour = host.Colour(1, 4);
    ware_colour = host.Colour(1, 8);
  });
  host.Keys(kQuit);
  host.Run();
  EXPECT_EQ(row, ">> FREEware ");
  EXPECT_EQ(free_colour, 15);
  EXPECT_EQ(ware_colour, 8);
}

TEST_F(ExitTest, SpinnerSecondFrameWritesOneColumn) {
  std::string frames;
  // Pauses of 50 ms after the wipe's own: the first four are the first run.
  int seen = 0;
  host.At("CloseFile", 1, [&] {
    host.At("Delay 50", 24 + 1, [&] { frames += host.Text(1, 1, 2) + ","; ++seen; });
    host.At("Delay 50", 24 + 2, [&] { frames += host.Text(1, 1, 2) + ","; ++seen; });
    host.At("Delay 50", 24 + 3, [&] { frames += host.Text(1, 1, 2) + ","; ++seen; });
    host.At("Delay 50", 24 + 4, [&] { frames += host.Text(1, 1, 2); ++seen; });
  });
  host.Keys(kQuit);
  host.Run();
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(frames, "||,\\|,--,//");
}

}  // namespace
}  // namespace plugin_test
