// The whole plug-in under the scripted test host, with a fuzzed zelto.dat, a
// fuzzed stream of keys and input fields, and a fuzzed choice of settings,
// access and one failing file operation. Checked after every run:
//   - the plug-in returned 0 and did not loop without reading keys;
//   - no key was awaited and nothing left while the file's lock was held;
//   - the entry file never shrank, and holds a whole number of records
//     unless it kept its old length;
//   - only entries the keys could touch changed: without add, delete and
//     edit rights nothing; with add rights alone, only slots whose Name was
//     empty (or beyond the end), each now with a Name; with edit rights (of
//     every entry, or of the caller's own) a changed slot holds a record with
//     a Name; with delete rights (by level, or of the caller's own) every
//     changed slot holds a record of the old file, a blank one, or (with add
//     or edit rights) a new record with a Name;
//   - no byte of a field reached the output as a control code: what the
//     plug-in hands the host to send as it stands (formats and single
//     characters) is printable ASCII or a backspace, and with the fields
//     sent as the real host sends them the whole output holds no other
//     control code (on a UTF-8 terminal: well-formed UTF-8 without a C0 or
//     C1 control).
//
// The input:
//   byte 0      settings: bits 0-1 the caller's level (0, 20, 60, 65535; adds
//               need 20, deletes 50), bit 2 Find_Length 30, bits 3-4
//               View_Lines (10, 0, 1, 3), bit 5 both levels missing, bit 6
//               a UTF-8 terminal (else CP437), bit 7 editing on (Edit_Level
//               60, Own_Entries 1, the caller owning the entries whose Name
//               starts with an odd byte)
//   byte 1      the operation that fails (none, open, seek, read, write, lock)
//   byte 2      which call of it fails, from 1
//   bytes 3-4   K, the length of the script (little endian)
//   K bytes     the script: see Script()
//   the rest    zelto.dat
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "host/terminal/output.h"
#include "host/text.h"
#include "call_table/host_services.h"
#include "test_host/test_host.h"

using test_host::Key;
using test_host::Op;
using test_host::TestHost;

namespace {

constexpr size_t kRecord = 640;
constexpr char kEntryFile[] = "zelto.dat";

// ---------------------------------------------------------------------------
// The script: one key per byte, but for these
// ---------------------------------------------------------------------------

constexpr Key kHookKeys[] = {Key::F1,    Key::Home, Key::Up,   Key::PgUp, Key::Left,
                             Key::Right, Key::End,  Key::Down, Key::PgDn, Key::AltX};
constexpr uint8_t kFirstHookKey = 0xF0;  // 0xF0-0xF9: the hook keys above
constexpr uint8_t kLongPause = 0xFA;     // 1000 empty polls: a lone Esc acts
constexpr uint8_t kShortPause = 0xFB;    // 3 empty polls
constexpr uint8_t kInputBegins = 0xFC;   // the next input field's text, up to
constexpr uint8_t kInputEnds = 0xFD;     //   this byte or the script's end
constexpr uint8_t kEscInput = 0xFE;      // Esc in the next input field
constexpr uint8_t kLiteral = 0xFF;       // the next byte as a key, whatever it is

void Script(TestHost& host, std::string_view script) {
  for (size_t i = 0; i < script.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(script[i]);
    if (b >= kFirstHookKey && b < kFirstHookKey + std::size(kHookKeys)) {
      host.Keys(kHookKeys[b - kFirstHookKey]);
    } else if (b == kLongPause) {
      host.Empty(1000);
    } else if (b == kShortPause) {
      host.Empty(3);
    } else if (b == kInputBegins) {
      const size_t end = std::min(script.find(static_cast<char>(kInputEnds), i + 1), script.size());
      host.Inputs({std::string(script.substr(i + 1, end - i - 1))});
      i = end;
    } else if (b == kEscInput) {
      host.EscInput();
    } else if (b == kLiteral) {
      if (i + 1 < script.size()) host.Keys(script.substr(++i, 1));
    } else if (b != kInputEnds) {
      host.Keys(script.substr(i, 1));
    }
  }
}

// ---------------------------------------------------------------------------
// The output as the real host sends it
// ---------------------------------------------------------------------------

HostTable g_table;
std::string g_sent;                // every byte the Output encoder sent
std::string g_literal;             // what the plug-in handed over to send as it stands
zelto::host::Output* g_out = nullptr;

void Print(const char* format, const char* text) {
  zelto::host::ExpandFormat(
      format, text,
      [](std::string_view literal) {
        g_literal += literal;
        for (unsigned char ch : literal) g_out->PutChar(ch);
      },
      [](std::string_view value) { g_out->Untrusted(value); });
  reinterpret_cast<HostSlot<kSlotPrint>::Fn>(g_table.entry[kSlotPrint])(format, text);
}

void PutChar(int16_t ch) {
  g_literal += static_cast<char>(ch);
  g_out->PutChar(static_cast<uint8_t>(ch));
  reinterpret_cast<HostSlot<kSlotPutChar>::Fn>(g_table.entry[kSlotPutChar])(ch);
}

bool PrintableOrBackspace(std::string_view bytes) {
  for (unsigned char c : bytes)
    if ((c < 0x20 && c != '\b') || c >= 0x7F) return false;
  return true;
}

// True when the output holds no control code but backspace: in CP437 every
// byte from 0x20 but DEL; in UTF-8 no C0 control, DEL or C1 control (U+0080
// to U+009F, two bytes 0xC2 0x80-0x9F).
bool NoControlCode(std::string_view sent, bool utf8) {
  if (utf8 && !fuzz::IsUtf8(sent)) return false;
  for (size_t i = 0; i < sent.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sent[i]);
    if ((c < 0x20 && c != '\b') || c == 0x7F) return false;
    if (utf8 && c == 0xC2 && static_cast<unsigned char>(sent[i + 1]) < 0xA0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The entry file before and after
// ---------------------------------------------------------------------------

std::vector<std::string> Records(const std::string& file) {
  std::vector<std::string> records;
  for (size_t at = 0; at + kRecord <= file.size(); at += kRecord) records.push_back(file.substr(at, kRecord));
  return records;
}

// True when a key was awaited or taken while the trace shows the file's
// lock held.
bool KeyUnderLock(const std::vector<std::string>& trace) {
  bool held = false;
  for (const std::string& line : trace) {
    // The trace is long (every cell a wipe paints): look at the first
    // letter before comparing.
    const char first = line.empty() ? 0 : line[0];
    if (first == 'L') {
      if (line == "LockFile 1") held = true;
      if (line == "LockFile 0") held = false;
    } else if (held && (first == 'G' || first == 'K' || first == 'H' || first == 'I') &&
               (line.rfind("GetKey", 0) == 0 || line.rfind("Key ", 0) == 0 ||
                line.rfind("HookKey", 0) == 0 || line.rfind("InputField", 0) == 0)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const uint8_t flags = data[0];
  const uint8_t fail_op = data[1] % 6;
  const int fail_nth = data[2] + 1;
  const size_t script_length = std::min<size_t>(data[3] | (data[4] << 8), size - 5);
  const std::string_view script = input.substr(5, script_length);
  const std::string before(input.substr(5 + script_length));

  const uint16_t levels[] = {0, 20, 60, 65535};
  const uint16_t level = levels[flags & 3];
  const char* view_lines[] = {"10", "0", "1", "3"};
  const bool no_levels = flags & 0x20;
  const bool utf8 = flags & 0x40;

  TestHost host;
  host.Settings(test_host::kBoardSettings).AccessLevel(level);
  host.Setting("View_Lines", view_lines[(flags >> 3) & 3]);
  if (flags & 4) host.Setting("Find_Length", "30");
  if (no_levels) host.Unset("Add_Level").Unset("Del_Level");
  const bool editing = flags & 0x80;
  std::set<std::string> own;
  if (editing) {
    host.Setting("Edit_Level", "60").Setting("Own_Entries", "1");
    for (size_t at = 0; at + kRecord <= before.size(); at += kRecord)
      if (before[at] % 2 != 0) own.insert(std::string(before.data() + at, strnlen(before.data() + at, 80)));
    host.OwnEntries(own);
  }
  host.File(kEntryFile) = before;
  // The entry file is opened "r+", then "w+" when that fails, which in the
  // scripted host (as in C) empties a file that is there; the real host's
  // keeps it. A failed open fails both, so what is checked is the plug-in's
  // part (a run without the file).
  if (fail_op != 0) {
    const Op op = static_cast<Op>(fail_op - 1);
    host.Fail(op, fail_nth, op == Op::Open && !before.empty() ? 2 : 1);
  }
  Script(host, script);

  // The host's own table, with output also sent through the real encoder.
  g_table = host.Table();
  HostTable table = g_table;
  HostBind<kSlotPrint>(table, Print);
  HostBind<kSlotPutChar>(table, PutChar);
  g_sent.clear();
  g_literal.clear();
  zelto::host::Output out(utf8, [](std::string_view bytes) { g_sent += bytes; });
  g_out = &out;
  const int result = host.RunWithTable(table);
  out.Flush();
  g_out = nullptr;

  FUZZ_CHECK(result == 0);
  FUZZ_CHECK(host.Trace().empty() || host.Trace().back() != "ScriptEnd Runaway");
  FUZZ_CHECK(!host.LockHeld());
  FUZZ_CHECK(!KeyUnderLock(host.Trace()));

  // The output.
  FUZZ_CHECK(PrintableOrBackspace(g_literal));
  FUZZ_CHECK(NoControlCode(g_sent, utf8));

  // The entry file.
  const bool may_add = !no_levels && level >= 20;
  const bool may_edit = editing && (level >= 60 || !own.empty());
  const bool may_delete = (!no_levels && level >= 50) || (editing && !own.empty());
  const std::string& after = host.File(kEntryFile);
  FUZZ_CHECK(after.size() >= before.size());
  FUZZ_CHECK(after.size() == before.size() || (may_add && after.size() % kRecord == 0));
  if (!may_add && !may_delete && !may_edit) FUZZ_CHECK(after == before);

  const std::vector<std::string> old_records = Records(before);
  const std::vector<std::string> new_records = Records(after);
  const std::set<std::string> old_set(old_records.begin(), old_records.end());
  const std::string blank(kRecord, '\0');
  for (size_t slot = 0; slot < new_records.size(); ++slot) {
    const std::string& record = new_records[slot];
    const bool beyond = slot >= old_records.size();
    if (!beyond && record == old_records[slot]) continue;
    if (!may_delete) {
      // An add fills a blank slot or grows the file; an edit writes over a
      // live entry.
      FUZZ_CHECK(beyond || old_records[slot][0] == 0 || may_edit);
      FUZZ_CHECK(record[0] != 0);
    } else if (record != blank && old_set.count(record) == 0) {
      FUZZ_CHECK(may_add || may_edit);  // a record new to the file comes from a form
      FUZZ_CHECK(record[0] != 0);
    }
  }
  // The old partial tail changes only where an add grew the file over it.
  if (after.size() == before.size()) {
    const size_t whole = old_records.size() * kRecord;
    FUZZ_CHECK(after.compare(whole, std::string::npos, before, whole) == 0);
  }
  return 0;
}
