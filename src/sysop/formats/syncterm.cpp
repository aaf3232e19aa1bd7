// A SyncTERM dialing directory (syncterm.lst), read the way SyncTERM reads
// one and written so that SyncTERM shows every entry as the list has it.
//
//   ; comment
//   Key=value                 before the first section: defaults, no entry
//   [Name]                    an entry; a later name equal to an earlier one
//   	ConnectionType=Telnet  without regard to case is skipped
//   	Address=bbs.example.com
//   	Port=23
//   	Comment=text
//
// Reading, as SyncTERM does: a key line splits at the first "=" or ":",
// keys match without regard to case and the first occurrence wins; after
// ":" a text may be a quoted C-style string; a text ends at a 0xFF byte;
// numbers read as C's strtoul reads them with base 0 ("023" is 19); a
// missing ConnectionType is SSH and a missing Port the type's own; a name
// shows 30 bytes. The file is read as UTF-8 when it is UTF-8 throughout and
// else as CP437, unless a comment on one of its first two lines says which
// ("; coding: cp437", as written here). A line "!eof" ends the keys of its
// section (or of the defaults): what follows it up to the next section is
// not read. Unlike SyncTERM, which passes over any other line it cannot
// read, such a line stops the import with its number.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "board/address.h"
#include "board/fnv.h"
#include "board/text.h"
#include "sysop/formats/shared.h"

namespace zelto::sysop::formats {
namespace {

using board::Field;
using board::Protocol;

constexpr size_t kNameShown = 30;    // bytes of a name the directory shows
constexpr size_t kAddressMax = 64;   // bytes of an address it keeps
constexpr size_t kValueMax = 1023;   // bytes of any text it keeps

// The connection types in the order the reader numbers them, each with its
// own port and the protocol the list keeps it as (none: not kept).
struct ConnectionType {
  std::string_view name;
  uint16_t port;
  std::optional<Protocol> protocol;
};
constexpr std::array<ConnectionType, 14> kTypes = {{
    {"Unknown", 0, std::nullopt},
    {"RLogin", 513, Protocol::kRlogin},
    {"RLoginReversed", 513, Protocol::kRlogin},
    {"Telnet", 23, Protocol::kTelnet},
    {"Raw", 0, std::nullopt},
    {"SSH", 22, Protocol::kSsh},
    {"SSHNA", 22, Protocol::kSsh},
    {"Modem", 0, Protocol::kModem},
    {"Serial", 0, std::nullopt},
    {"NoRTS", 0, std::nullopt},
    {"Shell", 0, std::nullopt},
    {"MBBSGhost", 65535, std::nullopt},
    {"TelnetS", 992, std::nullopt},
    {"MQTT", 8883, std::nullopt},
}};
constexpr size_t kTypeRaw = 4;
constexpr size_t kTypeSsh = 5;

// C's isspace in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view TrimStart(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return text;
}
std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// C's strtoul(text, &end, 0), in 64 bits: the value, and how many bytes it
// read (0 when text holds no number).
struct Number {
  uint64_t value = 0;
  size_t read = 0;
};
Number StrToUl(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  unsigned base = 10;
  const auto digit = [&](size_t i) -> int {
    if (i >= text.size()) return -1;
    const char c = text[i];
    int d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
  };
  if (at < text.size() && text[at] == '0') {
    base = 16;
    if (at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X') && digit(at + 2) >= 0)
      at += 2;
    else
      base = 8;
  }
  Number number;
  bool overflow = false;
  size_t start = at;
  for (int d; (d = digit(at)) >= 0; ++at) {
    if (number.value > (UINT64_MAX - static_cast<uint64_t>(d)) / base) overflow = true;
    number.value = number.value * base + static_cast<uint64_t>(d);
  }
  if (at == start) return {};
  if (overflow) number.value = UINT64_MAX;
  else if (negative) number.value = 0 - number.value;
  number.read = at;
  return number;
}

// A word like "true", "yes" or "on" (in any case) before a blank or ";".
bool IsTrue(std::string_view text) {
  if (text.empty() || !IsAlpha(text.front())) return false;
  text = text.substr(0, text.find_first_of("; \t"));
  return EqualNoCase(text, "true") || EqualNoCase(text, "yes") || EqualNoCase(text, "on");
}

// Appends text with its C escapes resolved, as the reader resolves them:
// \xHH (up to two digits), \DDD (up to three decimal digits), \e for Escape,
// \a \b \f \n \r \t \v, and any other character for itself. A zero byte, or
// a backslash at the very end, ends the text.
void Unescape(std::string_view text, std::string& out) {
  for (size_t at = 0; at < text.size();) {
    char c = text[at++];
    if (c == '\\') {
      if (at == text.size()) return;
      const char e = text[at++];
      unsigned value = 0;
      if (e == 'x') {
        for (int digits = 0; digits < 2 && at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++digits) {
          const char h = text[at++];
          value = value * 16 + static_cast<unsigned>(IsDigit(h) ? h - '0' : AsciiLower(h) - 'a' + 10);
        }
        c = static_cast<char>(value);
      } else if (IsDigit(e)) {
        value = static_cast<unsigned>(e - '0');
        for (int digits = 1; digits < 3 && at < text.size() && IsDigit(text[at]); ++digits)
          value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        c = static_cast<char>(value);
      } else {
        switch (e) {
          case 'e': c = '\x1B'; break;
          case 'a': c = '\a'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'v': c = '\v'; break;
          default: c = e;
        }
      }
    }
    if (c == '\0') return;
    out += c;
  }
}

// A key's value as its line holds it: after the separator, blanks skipped.
struct Value {
  bool present = false;
  bool literal = false;  // the separator was ":"
  std::string_view text;
};

// The text of a value as the reader takes it, into out.
void ReadText(const Value& value, std::string& out) {
  out.clear();
  if (!value.literal) {
    out.assign(TrimEnd(value.text));
  } else {
    std::string_view text = value.text;
    if (!text.empty() && text.front() == '"') {
      text.remove_prefix(1);
      const size_t close = text.rfind('"');
      if (close != std::string_view::npos) text = text.substr(0, close);
    }
    Unescape(text, out);
  }
  if (out.size() > kValueMax) out.resize(kValueMax);
  const size_t end = out.find('\xFF');
  if (end != std::string::npos) out.resize(end);
}

// The connection type a value names: exactly, then by a start one has of
// the other, then by its number; anything else is the default.
size_t ReadType(std::string_view text, bool& unknown) {
  size_t word_end = 0;
  while (word_end < text.size() && !IsSpace(text[word_end])) ++word_end;
  const std::string_view word = text.substr(0, word_end);
  for (size_t i = 0; i < kTypes.size(); ++i)
    if (EqualNoCase(kTypes[i].name, word)) return i;
  for (size_t i = 0; i < kTypes.size(); ++i) {
    const size_t common = std::min(word.size(), kTypes[i].name.size());
    if (EqualNoCase(kTypes[i].name.substr(0, common), word.substr(0, common))) return i;
  }
  const Number number = StrToUl(word);
  if (number.read != word.size() || number.read == 0) {
    unknown = true;
    return kTypeSsh;
  }
  return number.value >= kTypes.size() ? kTypes.size() - 1 : static_cast<size_t>(number.value);
}

// The character set one of the first two lines declares in a comment, as
// "; coding: cp437" or "; coding: utf-8" (the writer's second line): true
// for UTF-8, false for CP437, nothing when neither line says.
std::optional<bool> DeclaredUtf8(std::string_view input) {
  for (int line = 0; line < 2 && !input.empty(); ++line) {
    const size_t end = std::min(input.find('\n'), input.size());
    const std::string_view text = TrimStart(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
    if (text.empty() || text.front() != ';') continue;
    std::string lower(TrimEnd(text));
    for (char& c : lower) c = AsciiLower(c);
    for (const std::string_view cookie : {"coding:", "coding="}) {
      const size_t at = lower.find(cookie);
      if (at == std::string::npos) continue;
      const std::string_view name = TrimStart(std::string_view(lower).substr(at + cookie.size()));
      for (const std::string_view cp437 : {"cp437", "ibm437", "437"})
        if (name.substr(0, name.find_first_of(" \t;,)")) == cp437) return false;
      for (const std::string_view utf8 : {"utf-8", "utf8"})
        if (name.substr(0, name.find_first_of(" \t;,)")) == utf8) return true;
    }
  }
  return std::nullopt;
}

// Up to 40 characters of text, safe to print on a terminal.
std::string Shown(std::string_view text, bool utf8) {
  board::TextCounts ignored;
  std::string cp437;
  board::AppendBoardText(cp437, text, utf8, ignored, 40);
  return board::FieldToUtf8(cp437);
}

class Reader {
 public:
  Reader(std::string_view input, const RecordSink& sink, ImportReport& report)
      : input_(input), sink_(sink), report_(report) {}

  void Run() {
    if (input_.substr(0, 3) == "\xEF\xBB\xBF") input_.remove_prefix(3);
    utf8_ = DeclaredUtf8(input_).value_or(board::IsUtf8(input_));
    report_.cp437 = !utf8_;
    size_t line_number = 0;
    for (size_t at = 0; at <= input_.size();) {
      size_t end = input_.find('\n', at);
      const bool last = end == std::string_view::npos;
      if (last) end = input_.size();
      std::string_view line = input_.substr(at, end - at);
      at = end + 1;
      ++line_number;
      if (last && line.empty()) break;
      line = line.substr(0, line.find('\0'));
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      ReadLine(line, line_number);
    }
    EndSection();
  }

 private:
  void ReadLine(std::string_view line, size_t number) {
    const std::string_view text = TrimStart(line);
    if (text.empty() || text.front() == ';') return;
    if (text.front() != '[' && keys_ended_) return;
    if (EqualNoCase(TrimEnd(text), "!eof")) {
      keys_ended_ = true;
      return;
    }
    if (text.front() == '[') {
      const std::string_view rest = TrimEnd(text.substr(1));
      if (rest.empty() || rest.back() != ']')
        throw FormatError(number, "\"" + Shown(text, utf8_) + "\" opens a section without closing it with \"]\"");
      EndSection();
      BeginSection(rest.substr(0, rest.size() - 1), number);
      return;
    }
    const size_t separator = text.find_first_of("=:");
    if (separator == std::string_view::npos)
      throw FormatError(number, "\"" + Shown(text, utf8_) + "\" is neither a [section], a key, a comment nor blank");
    if (!in_section_) {
      ++report_.default_keys;
      return;
    }
    if (skipped_) return;
    const bool literal = text[separator] == ':';
    std::string_view key = TrimEnd(text.substr(0, separator));
    if (literal && key.find('\\') != std::string_view::npos) {
      key_.clear();
      Unescape(key, key_);
      key = key_;
    }
    Value* slot = nullptr;
    if (EqualNoCase(key, "ConnectionType")) slot = &type_;
    else if (EqualNoCase(key, "Address")) slot = &address_;
    else if (EqualNoCase(key, "Port")) slot = &port_;
    else if (EqualNoCase(key, "Comment")) slot = &comment_;
    else if (EqualNoCase(key, "BeDumb")) slot = &dumb_;
    if (slot == nullptr || slot->present) return;  // a key the list has no use for, or a repeat
    *slot = Value{true, literal, TrimStart(text.substr(separator + 1))};
  }

  void BeginSection(std::string_view name, size_t line) {
    in_section_ = true;
    keys_ended_ = false;
    name_ = name;
    line_ = line;
    type_ = address_ = port_ = comment_ = dumb_ = Value{};
    if (report_.full) {
      skipped_ = true;
      ++report_.past_full;
      return;
    }
    const auto [earlier, fresh] = names_.try_emplace(name, line);
    skipped_ = !fresh;
    if (skipped_) LeaveOut("the same name as the entry on line " + std::to_string(earlier->second));
  }

  // The name of a section left out is remembered (a later section of that
  // name is passed over, as SyncTERM never reaches it) only while the
  // reasons are kept: past them, a list of millions of sections without an
  // address would otherwise keep every name.
  void LeaveOut(std::string reason) {
    if (!skipped_ && report_.left_out.size() >= ImportReport::kLeftOutKept) names_.erase(name_);
    report_.LeaveOut(LeftOut{line_, Shown(name_, utf8_), std::move(reason)});
  }

  void EndSection() {
    if (!in_section_ || skipped_) return;
    in_section_ = false;
    if (name_.empty()) return LeaveOut("no name");

    bool unknown = false;
    size_t type = kTypeSsh;
    if (type_.present && !type_.text.empty())
      type = ReadType(type_.text, unknown);
    else
      unknown = true;

    uint16_t port = kTypes[type].port;
    bool port_defaulted = false, octal_or_hex = false, wrapped = false;
    if (port_.present && !port_.text.empty()) {
      if (IsTrue(port_.text)) {
        port = 1;
      } else {
        const std::string_view digits = TrimStart(port_.text);
        const size_t sign = !digits.empty() && (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
        if (digits.size() > sign + 1 && digits[sign] == '0' &&
            (IsDigit(digits[sign + 1]) || digits[sign + 1] == 'x' || digits[sign + 1] == 'X'))
          octal_or_hex = true;
        // SyncTERM keeps the low 16 bits: 70000 is 4464, -1 is 65535.
        const uint64_t value = StrToUl(port_.text).value;
        wrapped = value > UINT16_MAX;
        port = static_cast<uint16_t>(static_cast<uint32_t>(value));
      }
    } else {
      port_defaulted = kTypes[type].protocol != Protocol::kModem;
    }
    if (dumb_.present && !dumb_.text.empty() && (IsTrue(dumb_.text) || StrToUl(dumb_.text).value != 0)) type = kTypeRaw;

    const std::optional<Protocol> protocol = kTypes[type].protocol;
    if (!protocol)
      return LeaveOut("connection type " + std::string(kTypes[type].name) +
                      ", which the list does not keep (only Telnet, SSH, RLogin and Modem)");

    ReadText(address_, text_);
    std::string_view address = text_;
    while (!address.empty() && (address.front() == ' ' || address.front() == '\t')) address.remove_prefix(1);
    while (!address.empty() && (address.back() == ' ' || address.back() == '\t')) address.remove_suffix(1);
    if (address.empty()) return LeaveOut("no address");
    const bool address_cut = address.size() > kAddressMax;
    if (address_cut) {
      address = address.substr(0, kAddressMax);
      while (!address.empty() && (address.back() == ' ' || address.back() == '\t')) address.remove_suffix(1);
    }
    std::string number;
    if (*protocol == Protocol::kModem) {
      const auto phone = board::ReadAddress(address);
      if (!phone || phone->protocol != Protocol::kModem)
        return LeaveOut("\"" + Shown(address, utf8_) + "\" is not a phone number");
      number = board::WriteAddress(*phone);
    } else {
      std::string_view host = address;
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      if (!board::IsHost(host)) return LeaveOut("\"" + Shown(address, utf8_) + "\" is not a host name or address");
      if (port == 0) return LeaveOut("port 0");
      number = board::WriteAddress(board::Address{*protocol, std::string(host), port});
    }

    board::Record record;
    board::TextCounts name_counts;
    record.SetText(Field::kName, Convert(name_, name_counts, kNameShown).view());
    report_.names_cut += name_counts.shortened;
    name_counts.shortened = 0;
    report_.text += name_counts;
    record.SetText(Field::kNumber, Convert(number, report_.text, board::kFieldTextMax).view());
    ReadText(comment_, text_);
    comment_text_.clear();
    board::AppendBoardText(comment_text_, text_, utf8_, report_.text, kValueMax);
    SplitComment(comment_text_, record, report_.text);
    report_.text.shortened += address_cut;
    report_.types_defaulted += unknown;
    report_.ports_defaulted += port_defaulted;
    report_.octal_or_hex_ports += octal_or_hex;
    report_.wrapped_ports += wrapped;
    sink_(record, line_);
  }

  board::FieldText Convert(std::string_view text, board::TextCounts& counts, size_t limit) {
    return utf8_ ? board::FieldFromUtf8(text, counts, limit) : board::FieldFromCp437(text, counts, limit);
  }

  std::string_view input_;
  const RecordSink& sink_;
  ImportReport& report_;
  bool utf8_ = true;
  // The names seen (views of the input, compared without regard to case)
  // and their lines: no copy of a name for each of tens of thousands.
  struct NoCaseHash {
    size_t operator()(std::string_view text) const {
      board::Fnv1a hash;  // over the folded bytes
      for (const char c : text) hash.Add(static_cast<unsigned char>(AsciiLower(c)));
      return static_cast<size_t>(hash.value());
    }
  };
  struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const { return EqualNoCase(a, b); }
  };
  std::unordered_map<std::string_view, size_t, NoCaseHash, NoCaseEqual> names_;

  bool in_section_ = false;
  bool keys_ended_ = false;  // "!eof" seen in this section
  bool skipped_ = false;
  std::string_view name_;
  size_t line_ = 0;
  Value type_, address_, port_, comment_, dumb_;
  std::string key_, text_, comment_text_;  // reused buffers
};

// The writer. Each entry with an address or a phone number becomes a
// section; any other becomes a comment saying why it is not one.
class SynctermWriter : public Writer {
 public:
  explicit SynctermWriter(const ExportInfo& info) {
    out_ += "; BBS list of ";
    AppendClean(Cp437(info.board));
    out_ += ", ";
    AppendClean(Cp437(info.date));
    out_ += "\n; coding: cp437\n\n";
  }

  void Add(const board::Record& record, const EntryStatus&) override {
    ++entry_;
    const std::string_view number = record.Text(Field::kNumber);
    const auto address = board::ReadAddress(number);
    if (!address) {
      ++left_out_;
      out_ += "; left out: ";
      AppendClean(record.Text(Field::kName));
      out_ += " (its number \"";
      AppendClean(number);
      out_ += "\" is neither an address nor a phone number)\n\n";
      return;
    }
    out_ += '[';
    out_ += UniqueName(record.Text(Field::kName));
    out_ += "]\n\tConnectionType=";
    switch (address->protocol) {
      case Protocol::kTelnet: out_ += "Telnet"; break;
      case Protocol::kSsh: out_ += "SSH"; break;
      case Protocol::kRlogin: out_ += "RLogin"; break;
      case Protocol::kModem: out_ += "Modem"; break;
    }
    out_ += "\n\tAddress=";
    out_ += address->host;
    if (address->protocol != Protocol::kModem) {
      out_ += "\n\tPort=";
      out_ += std::to_string(address->port);
    }
    comment_.clear();
    AppendComment(comment_, record);
    if (!Trim(comment_).empty()) {
      out_ += "\n\tComment=";
      AppendClean(Trim(comment_));
    }
    out_ += "\n\n";
  }

  void Finish() override {}

 private:
  static std::string Cp437(std::string_view utf8) {
    board::TextCounts ignored;
    std::string text;
    board::AppendBoardText(text, utf8, true, ignored, 200);
    return text;
  }

  static std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  }

  // A byte that would end or break a line or a value (a control, 0xFF) goes
  // out as a blank.
  static char Clean(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 || b == 0x7F || b == 0xFF) ? ' ' : c;
  }
  void AppendClean(std::string_view text) {
    for (const char c : text) out_ += Clean(c);
  }

  // The entry's name as a section name: clean, free of "|" (where SyncTERM
  // splits a name), cut to the 30 bytes shown, and unlike every earlier one
  // without regard to case. A "]" stays: the name runs to the line's last.
  std::string UniqueName(std::string_view name) {
    std::string base;
    for (const char c : name) base += c == '|' ? '/' : Clean(c);
    base = std::string(Trim(base));
    if (base.empty()) base = "Entry " + std::to_string(entry_);
    for (int n = 1;; ++n) {
      const std::string suffix = n == 1 ? "" : " (" + std::to_string(n) + ")";
      std::string candidate(Trim(std::string_view(base).substr(0, kNameShown - suffix.size())));
      candidate += suffix;
      std::string folded = candidate;
      for (char& c : folded) c = AsciiLower(c);
      if (taken_.insert(std::move(folded)).second) return candidate;
    }
  }

  size_t entry_ = 0;
  std::unordered_set<std::string> taken_;
  std::string comment_;
};

}  // namespace

void ReadSyncterm(std::string_view input, const RecordSink& sink, ImportReport& report) {
  Reader(input, sink, report).Run();
}

std::unique_ptr<Writer> MakeSynctermWriter(const ExportInfo& info) { return std::make_unique<SynctermWriter>(info); }

}  // namespace zelto::sysop::formats
