// The telnet layer of the byte channel: a pure filter over libtelnet, with no
// sockets of its own, so it is tested byte for byte.
//
//   wire bytes  --FromWire-->  application bytes (keys)
//   app bytes   --ToWire---->  wire bytes, handed to the sink
//
// Incoming: commands and option negotiation are parsed and dropped (answers
// go out through the sink at once), subnegotiations are dropped, IAC IAC
// becomes one 0xFF, and CR LF and CR NUL become one CR, the Enter key. A CR
// is passed on the moment it arrives, so Enter is never held back waiting
// for the next byte; an LF or NUL that follows it in a later chunk is still
// swallowed.
//
// Outgoing: 0xFF is doubled; a CR not followed by LF goes out as CR NUL, as
// the network virtual terminal requires, unless the client has asked us to
// send binary. A CR at the very end of a chunk goes out as CR NUL too, so a
// CR LF split across two calls reaches the client as CR NUL LF, which shows
// the same.
//
// Options: we offer ECHO and SUPPRESS-GO-AHEAD (character at a time, the
// client does not echo locally), accept the client's SUPPRESS-GO-AHEAD and
// BINARY in either direction when it asks, and refuse every other option.
// Compression is never on: libtelnet would start inflating the input at a
// client's IAC SB COMPRESS2 IAC SE whether or not it was ever negotiated
// (a kilobyte could then become millions of keys), so the filter follows the
// telnet framing itself and hands libtelnet that subnegotiation under an
// option number nobody uses, which is dropped like any other.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace zelto::host {

class TelnetFilter {
 public:
  // Receives bytes bound for the wire: answers to negotiation and the
  // encoded output of ToWire. Called synchronously from Start, FromWire and
  // ToWire; must not call back into the filter.
  using Sink = std::function<void(const char* data, size_t n)>;

  // Sets up the protocol state; sends nothing yet. Throws std::bad_alloc if
  // libtelnet cannot allocate.
  explicit TelnetFilter(Sink to_wire);
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // Asks the client for character mode without local echo: sends
  // IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD. Call once, before any output.
  void Start();

  // Parses n bytes read from the wire and appends the caller's keys to
  // app_out. Returns false if the stream is damaged beyond repair (libtelnet
  // reported a fatal error); treat that as a hang-up. Once false, it stays
  // false and no further bytes are appended.
  bool FromWire(const char* data, size_t n, std::string& app_out);

  // Encodes n application bytes for the wire and hands them to the sink.
  void ToWire(const char* data, size_t n);

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void AppendKeys(const char* data, size_t n);
  // Follows the telnet framing of one incoming byte, as libtelnet does, and
  // gives the byte libtelnet is to see.
  unsigned char Frame(unsigned char byte);

  // Where the incoming stream stands in telnet's framing.
  enum class Framing { kData, kCommand, kNegotiation, kSubOption, kSubData, kSubCommand };
  Framing framing_ = Framing::kData;
  size_t sub_bytes_ = 0;   // bytes of the subnegotiation so far
  std::string scratch_;    // the bytes handed to libtelnet

  Sink to_wire_;
  std::unique_ptr<telnet_t, void (*)(telnet_t*)> telnet_;
  std::string* app_out_ = nullptr;  // set only while FromWire runs
  bool after_cr_ = false;           // last key byte was CR: drop a LF or NUL
  bool binary_out_ = false;         // client agreed to DO BINARY
  bool broken_ = false;             // libtelnet reported a fatal error, or began inflating
};

}  // namespace zelto::host
