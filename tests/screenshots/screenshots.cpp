// zelto_screenshots OUT_DIR: a short visit to the sample board in the tests'
// terminal emulator, with the screen written out at six moments as ANSI
// files for ansilove to draw in the VGA font: list.ans (the list),
// help.ans (its keys), find.ans (a find being typed), detail.ans (an entry
// in full), add.ans (the add form being filled in) and signoff.ans (the
// screen the caller is left with). scripts/screenshots.sh builds this and
// turns the files into the README's pictures.
#include "e2e/zelto_session.h"
#include "screenshots/ansi_screen.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace e2e {
namespace {

bool Save(const Terminal& term, const fs::path& dir, const char* name) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out << AnsiOf(term.screen());
  std::cout << (dir / name).string() << "\n";
  return bool(out);
}

bool Check(const ::testing::AssertionResult& result, const char* step) {
  if (!result) std::cerr << "zelto_screenshots: " << step << ": " << result.message() << "\n";
  return bool(result);
}

int Run(const fs::path& out_dir) {
  auto board = Board::Sample();
  auto term = StartZelto(*board);
  ListScreen list(*term, *board);
  const std::vector<std::string> names = board->Names();

  // The list, with the third entry selected.
  if (!Check(list.WaitSelected(names.at(0)), "list")) return 1;
  term->Type("22");
  if (!Check(list.WaitSelected(names.at(2)), "list")) return 1;
  term->WaitForQuiet(300ms);
  if (!Save(*term, out_dir, "list.ans")) return 1;

  // The help screen, and back.
  term->Type(key::kF1);
  if (!Check(term->WaitForText("Help: the board list"), "help")) return 1;
  term->WaitForQuiet(300ms);
  if (!Save(*term, out_dir, "help.ans")) return 1;
  term->Type(key::kEnter);
  if (!Check(list.WaitSelected(names.at(2)), "back from help")) return 1;

  // A find being typed, then taken: the entry found is selected.
  const int status_x = board->Setting("Status_X"), status_y = board->Setting("Status_Y");
  term->Type("F");
  if (!Check(term->WaitForTextAt(status_x, status_y, "Find: "), "find")) return 1;
  term->Type("lost arch");
  if (!Check(term->WaitForText("lost arch"), "find typed")) return 1;
  term->WaitForQuiet(200ms);
  if (!Save(*term, out_dir, "find.ans")) return 1;
  term->Type(key::kEnter);
  if (!Check(list.WaitSelected("The Lost Archive"), "found")) return 1;
  const size_t found = static_cast<size_t>(
      std::find(names.begin(), names.end(), "The Lost Archive") - names.begin());

  // That entry in full.
  term->Type(key::kEnter);
  const Entry entry = board->Records().at(found);
  for (const FieldPlace& place : kFieldPlaces) {
    if (entry[place.field].empty()) continue;
    if (!Check(term->WaitForTextAt(board->Setting(place.x), board->Setting(place.y), entry[place.field]),
               "detail"))
      return 1;
  }
  term->WaitForQuiet(300ms);
  if (!Save(*term, out_dir, "detail.ans")) return 1;

  // The add form with six of its eight fields typed, in the order it asks
  // for them (the lines, the speed, then the disk space).
  term->Type(key::kEnter);
  if (!Check(list.WaitSelected(names.at(found)), "back to the list")) return 1;
  term->Type("A");
  if (!Check(term->WaitForText("(Y/N)"), "add question")) return 1;
  term->WaitForQuiet(200ms);
  term->Type("Y");
  const char* typed[] = {"Night Owl BBS\r", "M. Ruiz\r", "nightowl.example:23\r", "2\r", "33600\r", "1 GB\r"};
  for (const char* keys : typed) {
    term->Type(keys);
    term->WaitForQuiet(150ms);
  }
  if (!Check(term->WaitForText("1 GB"), "add form")) return 1;
  if (!Save(*term, out_dir, "add.ans")) return 1;

  // The two comments, the entry saved, back on the list; then the sign-off.
  term->Type("Open all night\r\r");
  if (!Check(list.WaitSelected(names.at(found)), "list after the form")) return 1;
  term->Type(key::kEsc);
  if (!term->WaitExit()) {
    std::cerr << "zelto_screenshots: zelto did not end after Esc\n";
    return 1;
  }
  return Save(*term, out_dir, "signoff.ans") ? 0 : 1;
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelto_screenshots OUT_DIR\n");
    return 2;
  }
  return e2e::Run(argv[1]);
}
