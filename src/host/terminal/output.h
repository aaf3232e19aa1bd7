// The output encoder: turns the plug-in's cursor moves, colours and 8-bit
// text into ANSI for the caller's terminal. What the plug-in asks for is
// written as a plain ANSI stream, which a CallerScreen follows; at each flush
// (before every pause, every wait for a key and at exit) only what changes
// the caller's screen from what it shows to what the plain stream would have
// made it is sent, so every flush leaves the caller's screen exactly as the
// plain stream would, in far fewer bytes.
//
// On a slow line a flush may hold back: given a way to learn how many bytes
// the caller has not yet taken (SetBacklog), a flush that comes while the
// last frame is still mostly queued sends nothing and keeps the newest
// screen as its target; Resume sends the difference to it once the queue
// has drained. So a slow line shows each wipe's end rather than every step,
// and a key's redraw never waits behind frames nobody would see. On a line
// that keeps up every flush is sent. What a screen file or a pass-through
// sequence puts on the line is never held back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/terminal/caller_screen.h"

namespace zelto::host {

class Output {
 public:
  // Receives the encoded bytes at each flush.
  using Sink = std::function<void(std::string_view)>;

  // utf8: the terminal takes UTF-8, so code page 437 text is converted;
  // otherwise the board's bytes go out as they are.
  Output(bool utf8, Sink sink);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // CSI row;col H, a column or row below 1 counting as 1.
  void GotoXY(int column, int row);
  // A PC text attribute (foreground bits 0-3, background 4-6, blink 7) as SGR.
  // Nothing is sent when the attribute is already in force.
  void SetColour(uint8_t attribute);
  // CSI K.
  void ClearEol();
  // One character of the board's set; 8 moves the cursor left.
  void PutChar(uint8_t ch);
  // Text from outside the plug-in (an entry's field): a control code in it
  // shows as its PC glyph, so it cannot move the cursor or start a terminal
  // sequence.
  void Untrusted(std::string_view text);
  // A screen file's bytes: sent as they are (characters converted),
  // escape sequences and all. Afterwards the colour in force is whatever the
  // file left.
  void ScreenBytes(std::string_view bytes);
  // Bytes for the terminal as they are (a reset, a closing line), held until
  // the next flush.
  void Raw(std::string_view bytes);

  // The terminal's character set, when it is known only once the caller's
  // terminal has told its name: call before anything is written.
  void SetUtf8(bool utf8);
  // Whether the caller's terminal may be sent a scrolling region (see
  // CallerScreen); off at first.
  void SetScrolling(bool on) { screen_.SetScrolling(on); }
  // Whether the caller's terminal erases in the colour in force (see
  // CallerScreen); off at first.
  void SetErasesInColour(bool on) { screen_.SetErasesInColour(on); }
  // Whether the caller's terminal takes REP (see CallerScreen); off at first.
  void SetRepeats(bool on) { screen_.SetRepeats(on); }
  bool scrolling() const { return screen_.scrolling(); }

  // How many bytes sent the caller has not yet taken; without one, every
  // flush is sent.
  using Backlog = std::function<size_t()>;
  void SetBacklog(Backlog backlog) { backlog_ = std::move(backlog); }

  // Sends what brings the caller's screen up to date, unless the line is
  // still mostly busy with the last frame (see above).
  void Flush();
  // The same before a short pause, a step of an animation (a wipe, a fade).
  // On a line that has fallen behind (see LinePace), once a step has been
  // held back the later steps are held back too, however the line drains
  // meanwhile, until the next Flush or FlushAll: so a slow line carries an
  // animation's end rather than the steps it could catch, and a screen file
  // that erases all after it drops the animation entirely. On any other
  // line it is Flush.
  void FlushStep(bool line_behind);
  // Every byte sent so far.
  size_t sent() const { return sent_; }
  // Sends what brings the caller's screen up to date, whatever the line
  // holds (the last output of a run).
  void FlushAll();
  // True while a flush held back; Resume then sends it once the line has
  // taken most of what it held, and says whether it still holds back.
  bool HeldBack() const { return held_back_; }
  // True while an animation's steps are held back (see FlushStep): none of
  // them will be shown, so none is worth waiting for.
  bool StepsHeldBack() const { return held_back_ && stepping_; }
  bool Resume();
  // Flushes, then draws the caller's whole screen anew from what it should
  // show (after line noise or a resize garbled it); ends a suspension.
  void Repaint();
  // The caller's screen cannot show the picture (a terminal made smaller
  // than 80x24): notice goes out now, on a screen erased in the default
  // colours, and from then on nothing is sent while the picture goes on
  // being followed, until Repaint draws it whole (or Unsuspend lets it
  // go on as it stands). Nothing where the picture is no longer followed
  // (it could not be drawn again).
  void Suspend(std::string_view notice);
  void Unsuspend() { suspended_ = false; }
  bool suspended() const { return suspended_; }
  // The plain stream written since the last flush (or since it was last
  // handed on, once it grew large).
  const std::string& pending() const { return plain_; }

  // From now on, writes every flush to the file at path: the plain stream
  // since the last flush, then the bytes sent for it, each as a 4-byte
  // little-endian length and the bytes (tests compare the two screens).
  // False when the file cannot be made.
  bool TraceTo(const std::string& path);

 private:
  void Character(uint8_t ch);
  // Hands the plain stream so far to the caller's screen; sends what has
  // gathered once it is large.
  void Pass();
  void Grown();
  void Send();
  // Sends the difference to the newest screen and records the flush.
  void SyncAndSend();
  // What was sent since the last one is a frame: its size is what the line
  // is judged busy against, and it goes into the trace.
  void EndFrame();
  // What a flush sent, and the plain stream it stands for, into the trace.
  void RecordTrace();
  bool LineBusy() const;

  bool utf8_;
  Sink sink_;
  std::string plain_;  // the plain stream not yet handed to screen_
  std::string wire_;   // bytes for the caller not yet sent
  CallerScreen screen_;
  int colour_ = -1;  // the attribute in force in the plain stream, -1 when unknown
  Backlog backlog_;
  size_t last_frame_ = 0;   // bytes of the last flush that sent any
  size_t frame_bytes_ = 0;  // bytes sent since the last flush
  bool held_back_ = false;
  bool stepping_ = false;  // a step of an animation was held back (see FlushStep)
  bool suspended_ = false;  // nothing is sent (see Suspend)
  size_t sent_ = 0;

  struct Trace;
  std::unique_ptr<Trace> trace_;
};

}  // namespace zelto::host
