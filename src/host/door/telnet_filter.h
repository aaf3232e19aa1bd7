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
// client does not echo locally), ask the client for its window size (NAWS)
// and its terminal type (TERMINAL-TYPE: once the client agrees, one SEND,
// and the first name it gives is kept), accept the client's SUPPRESS-GO-AHEAD and BINARY in either direction when
// it asks, and refuse every other option.
// As the client of a far board (Role::kClient, the door taking a caller on
// to another board) the roles turn round: the far side's output passes as
// it is (only a NUL after a CR is dropped), we let it echo and suppress
// go-ahead, and we tell our terminal type and window size when it asks for
// them (DO TERMINAL-TYPE then SEND, DO NAWS); every other option is refused.
// Subnegotiations never reach libtelnet: the filter follows the telnet
// framing itself, reads the window size (NAWS) and the terminal type and
// drops the rest. libtelnet
// would start inflating the input at a client's IAC SB COMPRESS2 IAC SE
// whether or not it was ever negotiated (a kilobyte could then become
// millions of keys), and what it does with a subnegotiation broken off by
// another command depends on the option, so the keys would depend on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

  enum class Role { kServer, kClient };

  // Sets up the protocol state; sends nothing yet. Throws std::bad_alloc if
  // libtelnet cannot allocate.
  explicit TelnetFilter(Sink to_wire, Role role = Role::kServer);
  ~TelnetFilter();
  TelnetFilter(const TelnetFilter&) = delete;
  TelnetFilter& operator=(const TelnetFilter&) = delete;

  // Asks the client for character mode without local echo and for its
  // window size and terminal type: sends IAC WILL ECHO,
  // IAC WILL SUPPRESS-GO-AHEAD, IAC DO NAWS, IAC DO TERMINAL-TYPE. Call
  // once, before any output.
  void Start();

  // The client's window size, columns and rows, once it has told it (a
  // size of 0, which stands for unknown, is none).
  struct WindowSize {
    uint16_t columns = 0;
    uint16_t rows = 0;
  };
  std::optional<WindowSize> window_size() const { return window_size_; }
  // True until the client has told its window size or refused to.
  bool WindowSizeComing() const { return !window_size_ && !window_size_refused_; }
  // The client's terminal type as it gave it (at most 40 characters of
  // letters, digits and "-", "_", ".", "/", "+"), once it has; empty when it
  // refused or gave none that is well formed.
  const std::string& terminal_type() const { return terminal_type_; }
  // True until the client has given its terminal type or refused to.
  bool TerminalTypeComing() const { return !terminal_type_told_; }

  // As a client: what we tell the far side when it asks (a terminal type
  // of at most 40 characters; a size of 0 is not told). A new size is sent
  // at once when the far side has asked for sizes.
  void SetTerminal(const std::string& type);
  void SetWindowSize(WindowSize size);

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
  // Follows the telnet framing of one incoming byte and appends to scratch_
  // what libtelnet is to see of it: data, commands and negotiations.
  void Frame(unsigned char byte);
  void SubByte(unsigned char byte);
  void EndSubnegotiation();

  // Where the incoming stream stands in telnet's framing.
  enum class Framing { kData, kCommand, kNegotiation, kSubOption, kSubData, kSubCommand };
  Framing framing_ = Framing::kData;
  unsigned char sub_option_ = 0;   // the subnegotiation's option
  size_t sub_bytes_ = 0;           // bytes of the subnegotiation so far
  unsigned char sub_data_[42] = {};  // its first bytes (a window size needs 4, a terminal type 2 + 40)
  unsigned char negotiation_ = 0;  // WILL, WONT, DO or DONT, while its option is to come
  std::string scratch_;    // the bytes handed to libtelnet

  void SendWindowSize();

  Role role_;
  Sink to_wire_;
  std::unique_ptr<telnet_t, void (*)(telnet_t*)> telnet_;
  std::string* app_out_ = nullptr;  // set only while FromWire runs
  bool after_cr_ = false;           // last key byte was CR: drop a LF or NUL
  bool binary_out_ = false;         // client agreed to DO BINARY
  bool broken_ = false;             // libtelnet reported a fatal error, or began inflating
  std::optional<WindowSize> window_size_;
  bool window_size_refused_ = false;
  std::string terminal_type_;
  bool terminal_type_told_ = false;  // given, refused, or given badly
  // As a client: what we tell, and whether the far side wants sizes.
  std::string our_terminal_ = "ansi";
  WindowSize our_size_{};
  bool sizes_wanted_ = false;
};

}  // namespace zelto::host
