#include "host/terminal/output.h"

#include <cstdio>

#include "board/cp437.h"

namespace zelto::host {
namespace {

// PC colour numbers (blue in bit 0, red in bit 2) to ANSI's (red in bit 0).
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// The plain stream is handed on, and the bytes for the caller sent, once
// either grows this large (a screen file does); a keypress's whole redraw
// stays below it.
constexpr size_t kPassAt = 4 * 1024;

}  // namespace

// The trace file and, between flushes, the two streams it records.
struct Output::Trace {
  std::FILE* file = nullptr;
  std::string plain, sent;

  ~Trace() {
    if (file != nullptr) std::fclose(file);
  }
  void Record(std::string_view bytes) {
    const auto n = static_cast<uint32_t>(bytes.size());
    const unsigned char length[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    std::fwrite(length, 1, sizeof length, file);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
  }
};

Output::Output(bool utf8, Sink sink) : utf8_(utf8), sink_(std::move(sink)), screen_(utf8) {}

Output::~Output() = default;

bool Output::TraceTo(const std::string& path) {
  auto trace = std::make_unique<Trace>();
  trace->file = std::fopen(path.c_str(), "wb");
  if (trace->file == nullptr) return false;
  trace_ = std::move(trace);
  return true;
}

void Output::GotoXY(int column, int row) {
  char sequence[32];
  int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row < 1 ? 1 : row, column < 1 ? 1 : column);
  plain_.append(sequence, static_cast<size_t>(n));
  Grown();
}

void Output::SetColour(uint8_t attribute) {
  if (colour_ == attribute) return;
  colour_ = attribute;
  // Always from a reset, so bold and blink of the previous colour go.
  plain_ += "\x1b[0";
  if (attribute & 0x08) plain_ += ";1";
  if (attribute & 0x80) plain_ += ";5";
  plain_ += ";3";
  plain_ += kAnsiColour[attribute & 0x07];
  plain_ += ";4";
  plain_ += kAnsiColour[(attribute >> 4) & 0x07];
  plain_ += 'm';
  Grown();
}

void Output::ClearEol() {
  plain_ += "\x1b[K";
  Grown();
}

void Output::Character(uint8_t ch) {
  if (utf8_ && ch >= 0x80)
    board::AppendUtf8(plain_, board::Cp437ToUnicode(ch));
  else
    plain_ += static_cast<char>(ch);
}

void Output::PutChar(uint8_t ch) {
  Character(ch);
  Grown();
}

void Output::Untrusted(std::string_view text) {
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7F) {
      if (utf8_)
        board::AppendUtf8(plain_, board::Cp437ToUnicode(ch));
      else
        plain_ += '?';
    } else {
      Character(ch);
    }
  }
  Grown();
}

void Output::ScreenBytes(std::string_view bytes) {
  Pass();
  for (size_t i = 0; i < bytes.size();) {
    for (; i < bytes.size() && plain_.size() < kPassAt; ++i) Character(static_cast<uint8_t>(bytes[i]));
    if (trace_) trace_->plain += plain_;
    // Held back for a busy line, what the file draws over need not go.
    screen_.FeedVerbatim(plain_, wire_, held_back_);
    plain_.clear();
    if (wire_.size() >= kPassAt) Send();
  }
  colour_ = -1;
}

void Output::Raw(std::string_view bytes) { plain_ += bytes; }

void Output::Pass() {
  if (trace_) trace_->plain += plain_;
  screen_.Feed(plain_, wire_);
  plain_.clear();
  if (wire_.size() >= kPassAt) Send();
}

void Output::Grown() {
  if (plain_.size() >= kPassAt) Pass();
}

void Output::Send() {
  if (suspended_) wire_.clear();  // Repaint draws it all once it can be shown
  if (wire_.empty()) return;
  if (trace_) trace_->sent += wire_;
  frame_bytes_ += wire_.size();
  sent_ += wire_.size();
  sink_(wire_);
  wire_.clear();
}

void Output::SetUtf8(bool utf8) {
  utf8_ = utf8;
  const bool scrolling = screen_.scrolling(), erases = screen_.erases_in_colour(), repeats = screen_.repeats();
  screen_ = CallerScreen(utf8);
  screen_.SetScrolling(scrolling);
  screen_.SetErasesInColour(erases);
  screen_.SetRepeats(repeats);
}

void Output::Repaint() {
  suspended_ = false;
  FlushAll();
  screen_.Repaint(wire_);
  Send();
  EndFrame();
}

void Output::Suspend(std::string_view notice) {
  if (!screen_.Followed()) return;
  suspended_ = true;
  FlushAll();  // into the picture only
  std::string bytes = "\x1b[0m\x1b[2J\x1b[H";
  bytes += notice;
  if (trace_) trace_->sent += bytes;
  sent_ += bytes.size();
  sink_(bytes);
}

bool Output::LineBusy() const {
  // A frame of a few bytes counts as taken once its last bytes are; a small
  // remainder of a large one as taken too.
  constexpr size_t kSmallest = 2;
  if (!backlog_) return false;
  const size_t queued = backlog_();
  return queued >= kSmallest && queued > last_frame_ / 2;
}

void Output::Flush() {
  stepping_ = false;
  Pass();
  // Only what the screen model can bring about later is held back: bytes
  // already bound for the line (a screen file's) go now, with the rest.
  if (wire_.empty() && LineBusy()) {
    held_back_ = true;
    return;
  }
  SyncAndSend();
}

void Output::FlushStep(bool line_behind) {
  if (!line_behind) return Flush();
  Pass();
  if (wire_.empty() && ((stepping_ && held_back_) || LineBusy())) {
    held_back_ = stepping_ = true;
    return;
  }
  stepping_ = false;
  SyncAndSend();
}

void Output::FlushAll() {
  stepping_ = false;
  Pass();
  SyncAndSend();
}

bool Output::Resume() {
  if (held_back_ && !stepping_ && !LineBusy()) SyncAndSend();
  return held_back_;
}

void Output::SyncAndSend() {
  held_back_ = false;
  screen_.Sync(wire_);
  Send();
  EndFrame();
}

void Output::EndFrame() {
  if (frame_bytes_ > 0) last_frame_ = frame_bytes_;
  frame_bytes_ = 0;
  RecordTrace();
}

void Output::RecordTrace() {
  if (!trace_ || (trace_->plain.empty() && trace_->sent.empty())) return;
  trace_->Record(trace_->plain);
  trace_->Record(trace_->sent);
  std::fflush(trace_->file);
  trace_->plain.clear();
  trace_->sent.clear();
}

}  // namespace zelto::host
