#include "host/terminal/caller_screen.h"

namespace zelto::host {
using screen::Cell;
using screen::Effect;

namespace {

// True when bytes begin by resetting the colours, erasing the whole screen
// and placing the cursor: SGRs whose first parameter is 0 (or left out),
// CSI 2 J, CSI row ; col H. Nothing the screen or the cursor was before
// matters to the rest.
bool ErasesAllFirst(std::string_view bytes) {
  bool reset = false, erased = false;
  while (bytes.starts_with("\x1b[")) {
    size_t end = 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
    if (end == bytes.size()) return false;
    const std::string_view params = bytes.substr(2, end - 2);
    if (erased) return bytes[end] == 'H' || bytes[end] == 'f';
    if (bytes[end] == 'J' && !(reset && params == "2")) return false;
    erased = bytes[end] == 'J';
    if (bytes[end] != 'm' && !erased) return false;
    if (!erased && !(params.empty() || params == "0" || params.starts_with("0;") || params.starts_with(";")))
      return false;
    reset = true;
    bytes.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

void CallerScreen::Feed(std::string_view plain, std::string& wire) {
  wire_ = &wire;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (parser_.Lost()) {
      wire.append(plain.substr(i));
      return;
    }
    parser_.Byte(static_cast<unsigned char>(plain[i]), *this);
  }
}

void CallerScreen::FeedVerbatim(std::string_view bytes, std::string& wire, bool may_skip) {
  // A file that resets the colours and erases the whole screen before it
  // draws makes whatever was still to be sent moot (a wipe held back for a
  // busy line): the file goes at once. Otherwise the caller's screen is
  // brought up to date first.
  if (!(may_skip && !parser_.InToken() && !parser_.Lost() && ErasesAllFirst(bytes))) Sync(wire);
  if (parser_.Lost() || !writer_.repeats()) {
    wire += bytes;
    if (parser_.Lost()) return;
    verbatim_ = true;
    for (unsigned char b : bytes) parser_.Byte(b, *this);
  } else {
    verbatim_ = true;
    VerbatimWithRepeats(bytes, wire);
  }
  verbatim_ = false;
  // A sequence the file leaves open went out with it.
  if (parser_.InToken()) token_sent_ = true;
  writer_.Adopt(parser_.picture());
}

void CallerScreen::VerbatimWithRepeats(std::string_view bytes, std::string& wire) {
  // The file's bytes as they are, but for a run of one character in one
  // colour printed cell after cell on a row, which goes as its first
  // character and a repeat of it (where that is shorter, and the cursor
  // stays before the last column, as in SettleRow's Repeat).
  Cell run{};
  int run_row = 0, run_col = 0;  // the run's last cell; row 0: no run
  size_t repeats = 0;            // cells of the run not yet sent
  auto end_run = [&] {
    if (repeats > 0) {
      const std::string rep = "\x1b[" + std::to_string(repeats) + "b";
      if (rep.size() < repeats) wire += rep;
      else wire.append(repeats, static_cast<char>(run.ch));
    }
    repeats = 0;
    run_row = 0;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const bool single = !parser_.InToken() && b >= 0x20 && b != 0x7F && (b < 0x80 || !parser_.utf8());
    const screen::Picture& want = parser_.picture();
    const bool free = want.CursorFree();
    const int col = want.col, row = want.row;
    parser_.Byte(b, *this);
    if (parser_.Lost()) {  // from here on everything goes as it is
      end_run();
      wire.append(bytes.substr(i));
      return;
    }
    const bool printed = single && free && want.row == row && want.col == col + 1 && !want.wrap;
    if (!printed) {
      end_run();
      wire += static_cast<char>(b);
      continue;
    }
    const Cell cell = want.At(col, row);
    if (run_row == row && run_col + 1 == col && cell == run && col + 1 < kColumns) {
      ++repeats;
      run_col = col;
      continue;
    }
    end_run();
    wire += static_cast<char>(b);
    run = cell, run_row = row, run_col = col;
  }
  end_run();
}

void CallerScreen::Sync(std::string& wire) {
  if (parser_.Lost()) return;
  wire_ = &wire;
  if (parser_.InToken() && !token_sent_) {
    // A sequence cut short here goes out as far as it came; its end follows.
    writer_.Settle(parser_.picture(), wire);
    wire += parser_.token();
    token_sent_ = true;
  }
  writer_.Settle(parser_.picture(), wire);
}

void CallerScreen::Repaint(std::string& wire) {
  if (parser_.Lost() || parser_.InToken()) return;
  writer_.Repaint(parser_.picture(), parser_.screen_erased_in(), wire);
}

void CallerScreen::Token(bool pass, const Effect& effect) {
  if (verbatim_) {
    // The sent picture becomes the wanted one after the file.
  } else if (token_sent_) {
    writer_.Apply(effect);
  } else if (pass) {
    writer_.Settle(parser_.picture(), *wire_);
    *wire_ += parser_.token();
    writer_.Apply(effect);
  } else {
    writer_.Changed();
  }
  token_sent_ = false;
}

void CallerScreen::Cut() {
  if (token_sent_ || verbatim_) return;
  writer_.Settle(parser_.picture(), *wire_);
  *wire_ += parser_.token();
  token_sent_ = true;
}

void CallerScreen::More(char b) {
  if (token_sent_ && !verbatim_) *wire_ += b;
}

}  // namespace zelto::host
