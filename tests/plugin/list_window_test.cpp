// The list window, drawn directly over a screen filled with '#' so that
// every painted and blanked cell shows.
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

class ListWindowTest : public PluginTest {
 protected:
  // Opens and counts file, then draws from start with lines rows.
  void Draw(const std::string& entries, int16_t start, const std::string& lines = "10") {
    file() = entries;
    host.Setting("View_Lines", lines);
    FillScreen();
    mark_ = static_cast<int>(host.Trace().size());
    host.Call([&] {
      ResetEntryStore();
      ResetSettings();
      ReadSettings();
      OpenEntryFile();
      EntryCounter();
      DrawListWindow(start);
    });
  }

  // Cells the window's row r covers, from column 5 over 70 cells.
  std::string Row(int r) const { return host.Text(kWindowRow + r, kWindowColumn, 70); }
  bool RowUntouched(int r) const { return host.Text(kWindowRow + r, 1, 80) == std::string(80, '#'); }
  int Prints() const {
    int n = 0;
    for (size_t i = mark_; i < host.Trace().size(); ++i) n += host.Trace()[i].rfind("Print", 0) == 0;
    return n;
  }

  int mark_ = 0;
};

std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

TEST_F(ListWindowTest, RowShowsThreeColumnsInItsColour) {
  Draw(Record({"Alpha", "Zelto BBS", "555-1234"}) + Record({"Beta", "Other", "1"}), 1);
  EXPECT_EQ(Row(0), Padded(" Alpha", 25) + Padded(" Zelto BBS", 25) + Padded(" 555-1234", 20));
  EXPECT_EQ(Row(1), Padded(" Beta", 25) + Padded(" Other", 25) + Padded(" 1", 20));
  for (int c = kWindowColumn; c < kWindowColumn + 70; ++c) {
    EXPECT_EQ(host.Colour(kWindowRow, c), kHighColour) << c;
    EXPECT_EQ(host.Colour(kWindowRow + 1, c), kLowColour) << c;
  }
}

struct ShapeCase {
  const char* name;
  int entries;
  int16_t start;
  const char* lines;
  std::vector<std::string> rows;  // Names on the drawn rows
  bool row_below_blanked;
  // gtest shows the case by its name rather than as raw bytes.
  friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class ListWindowShapes : public ListWindowTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ListWindowShapes, DrawsTheseRows) {
  const ShapeCase& c = GetParam();
  std::string entries;
  for (int i = 1; i <= c.entries; ++i) entries += Record({"E" + std::to_string(i)});
  Draw(entries, c.start, c.lines);
  const int drawn = static_cast<int>(c.rows.size());
  for (int r = 0; r < drawn; ++r) EXPECT_EQ(WindowName(r), c.rows[r]) << "row " << r;
  if (c.row_below_blanked) {
    // The window's full width, in the normal colour.
    EXPECT_EQ(host.Text(kWindowRow + drawn, 1, 80),
              std::string(4, '#') + std::string(70, ' ') + std::string(6, '#'));
    for (int col = kWindowColumn; col < kWindowColumn + 70; ++col)
      EXPECT_EQ(host.Colour(kWindowRow + drawn, col), kLowColour) << col;
  } else {
    EXPECT_TRUE(RowUntouched(drawn));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ListWindowShapes,
    ::testing::Values(
        ShapeCase{"FullWindow", 12, 2, "3", {"E2", "E3", "E4"}, false},
        ShapeCase{"ExactlyToTheLast", 5, 3, "3", {"E3", "E4", "E5"}, false},
        ShapeCase{"FewerEntriesThanRows", 5, 3, "10", {"E3", "E4", "E5"}, true},
        ShapeCase{"StartOnTheLast", 5, 5, "2", {"E5"}, true},
        ShapeCase{"OnePastTheLastBlanksTheFirstRow", 5, 6, "4", {}, true},
        ShapeCase{"NoLines", 5, 1, "0", {}, false},
        ShapeCase{"NegativeLines", 5, 1, "-2", {}, false}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST_F(ListWindowTest, SingleRowLeavesTheNormalColourInForce) {
  // Whatever comes next (a wipe, the sign-off) paints in the colour in force:
  // never the highlight of a single row.
  Draw(Entries({"A", "B"}), 2);
  EXPECT_EQ(host.Colour(kWindowRow, kWindowColumn), kHighColour);
  EXPECT_EQ(host.Lines("SetColour").back(), "SetColour " + std::to_string(kLowColour));
}

TEST_F(PluginTest, AMoveLeavesNoCharacterOfALongNumberBelowTheWindow) {
  // Ten entries with Numbers of 19 characters, as the sample board allows:
  // after Down the window is one row shorter, and its old last row goes
  // blank over the whole width, the Number's last cell included.
  for (int i = 1; i <= 10; ++i) file() += Record({"E" + std::to_string(i), "S", std::string(19, '9')});
  host.Keys(Key::Down);
  host.Run();
  EXPECT_EQ(WindowName(0), "E2");
  EXPECT_EQ(host.Text(kWindowRow + 9, kWindowColumn, 70), std::string(70, ' '));
}

TEST_F(ListWindowTest, EmptyListDrawsNothingAndLeavesTheFileAlone) {
  Draw("", 1);
  EXPECT_EQ(Prints(), 0);
  EXPECT_EQ(host.Count("SeekFile 0 0"), 0);
}

TEST_F(ListWindowTest, StartOutsideTheListDrawsNothing) {
  for (int16_t start : {int16_t{0}, int16_t{-4}, int16_t{5}, int16_t{300}}) {
    Draw(Entries({"A", "B", "C"}), start);
    EXPECT_EQ(Prints(), 0) << start;
    EXPECT_TRUE(RowUntouched(0)) << start;
  }
}

TEST_F(ListWindowTest, RowWhoseReadFailsShowsEmptyFields) {
  file() = Entries({"A", "B", "C"});
  // Reads: three for the count, then the window's rows.
  host.Fail(Op::Read, 5);
  Draw(file(), 1);
  EXPECT_EQ(WindowName(0), "A");
  EXPECT_EQ(Row(1), std::string(70, ' '));
  EXPECT_EQ(WindowName(2), "C");
}

TEST_F(ListWindowTest, LongFieldsAreCutAtTheirColumnsEdge) {
  const std::string number = "0123456789012345678901234";
  Draw(Record({std::string(30, 'N'), std::string(30, 'S'), number}), 1);
  EXPECT_EQ(host.Text(kWindowRow, kWindowColumn, 25), " " + std::string(24, 'N'));
  EXPECT_EQ(host.Text(kWindowRow, kWindowColumn + 25, 25), " " + std::string(24, 'S'));
  // The Number stops at the window's right edge: the frame beyond keeps its
  // cells, and nothing wraps onto the next row.
  EXPECT_EQ(host.Text(kWindowRow, kWindowColumn + 50, 21), " " + number.substr(0, 19) + "#");
  EXPECT_EQ(host.Count("Print  " + number.substr(0, 19)), 1);
  EXPECT_EQ(host.Count("Print  " + number.substr(0, 20)), 0);
  // Only the screen is cut: the record keeps its text.
  EXPECT_EQ(test_host::Field(file(), 1, 2), number);
}

TEST_F(ListWindowTest, FieldWithoutZeroShowsOnlyWhatItsColumnHolds) {
  std::string record = Record({"", "Skizzo", "Number"});
  record.replace(0, 80, std::string(80, 'N'));
  Draw(record, 1);
  EXPECT_EQ(host.Count("Print  " + std::string(24, 'N')), 1);
  EXPECT_EQ(WindowName(0), std::string(24, 'N'));
  EXPECT_EQ(host.Text(kWindowRow, kWindowColumn + 25, 8), " Skizzo ");
}

TEST_F(ListWindowTest, ClearBlanksSeventyCellsPerRow) {
  host.Setting("View_Lines", "3");
  FillScreen();
  host.Call([] {
    ResetSettings();
    ReadSettings();
    ClearListWindow();
  });
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(host.Text(kWindowRow + r, 1, 80), std::string(4, '#') + std::string(70, ' ') + std::string(6, '#'));
  EXPECT_TRUE(RowUntouched(3));
}

}  // namespace
}  // namespace plugin_test
