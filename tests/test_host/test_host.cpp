#include "test_host/test_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace test_host {

const SettingList kBoardSettings = {
    {"View_X_Pos", "5"},     {"View_Y_Pos", "6"},      {"View_High", "31"},
    {"View_Low", "3"},       {"View_Lines", "10"},     {"Name_X", "20"},
    {"Name_Y", "5"},         {"Skizzo_X", "20"},       {"Skizzo_Y", "6"},
    {"Number_X", "20"},      {"Number_Y", "7"},        {"HDSize_X", "20"},
    {"HDSize_Y", "8"},       {"Nodes_X", "20"},        {"Nodes_Y", "9"},
    {"Speed_X", "20"},       {"Speed_Y", "10"},        {"Comment_X", "20"},
    {"Comment_Y", "11"},     {"Comment2_X", "20"},     {"Comment2_Y", "12"},
    {"Size_Name", "24"},     {"Size_Skizzo", "24"},    {"Size_Number", "19"},
    {"Size_HDSize", "10"},   {"Size_Nodes", "5"},      {"Size_Speed", "10"},
    {"Size_Comment1", "50"}, {"Size_Comment2", "50"},  {"Info_Delay", "30"},
    {"Info_Color", "15"},    {"EnterPEX", "PRESSKEY"}, {"Status_X", "20"},
    {"Status_Y", "22"},      {"Status_Color", "14"},   {"Del_Level", "50"},
    {"Add_Level", "20"},     {"Shure_X", "40"},        {"Shure_Y", "3"},
    {"Info_Wait", "100"},    {"EnterX", "30"},
};

namespace {
TestHost* g_host = nullptr;

// A run that records this many calls is stuck in a loop without keys.
constexpr size_t kTraceLimit = 4'000'000;

std::string Hex(int16_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(static_cast<uint16_t>(value)));
  return text;
}

// HostPrint's and HostFormat's formatting: only "%s" and "%%".
std::string Expand(const char* format, const char* text, const std::string& null_text) {
  std::string out;
  if (format == nullptr) return out;
  for (const char* p = format; *p != 0; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += text != nullptr ? std::string(text) : null_text;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string Bounded(const char* text, size_t room) {
  return std::string(text, strnlen(text, room));
}
}  // namespace

// ---------------------------------------------------------------------------
// The operations of the call table
// ---------------------------------------------------------------------------

struct TestHost::Impl {
  static TestHost& H() { return *g_host; }

  static HostFile OpenFile(const char* name, const char* mode) {
    TestHost& h = H();
    std::string line = std::string("OpenFile ") + name + " " + mode;
    const std::string m = mode;
    if (h.ShouldFail(Op::Open) || (m == "r+" && !h.HasFile(name)) || (m != "r+" && m != "w+")) {
      h.Record(line + " -> none");
      return nullptr;
    }
    if (m == "w+") h.files_[name].clear();
    h.handles_.push_back(std::make_unique<TestHost::OpenFile>());
    h.handles_.back()->name = name;
    h.Record(line + " -> ok");
    return reinterpret_cast<HostFile>(h.handles_.back().get());
  }

  static int16_t SeekFile(HostFile file, int32_t offset, int16_t origin) {
    TestHost& h = H();
    std::string line = "SeekFile " + std::to_string(offset) + " " + std::to_string(origin);
    TestHost::OpenFile* f = h.Handle(file);
    if (f == nullptr) {
      h.Record(line + " on none");
      return 1;
    }
    const int64_t size = static_cast<int64_t>(h.files_[f->name].size());
    const int64_t base = origin == 0 ? 0 : origin == 1 ? f->position : size;
    if (h.ShouldFail(Op::Seek) || base + offset < 0 || origin < 0 || origin > 2) {
      h.Record(line + " -> fail");
      return 1;
    }
    f->position = base + offset;
    h.Record(line);
    return 0;
  }

  static int32_t TellFile(HostFile file) {
    TestHost& h = H();
    TestHost::OpenFile* f = h.Handle(file);
    if (f == nullptr) {
      h.Record("TellFile on none");
      return -1;
    }
    h.Record("TellFile -> " + std::to_string(f->position));
    return static_cast<int32_t>(f->position);
  }

  static int16_t CloseFile(HostFile file) {
    TestHost& h = H();
    TestHost::OpenFile* f = h.Handle(file);
    if (f == nullptr) {
      h.Record("CloseFile on none");
      return -1;
    }
    f->open = false;
    h.Record("CloseFile " + f->name);
    return 0;
  }

  static void PutChar(int16_t ch) {
    H().Put(static_cast<uint8_t>(ch));
    H().Record(std::string("PutChar ") + static_cast<char>(ch));
  }

  static uint16_t ReadFile(void* buffer, uint16_t size, uint16_t count, HostFile file) {
    TestHost& h = H();
    std::string line = "ReadFile " + std::to_string(size) + " " + std::to_string(count);
    TestHost::OpenFile* f = h.Handle(file);
    if (f == nullptr) {
      h.Record(line + " on none");
      return 0;
    }
    line += " at " + std::to_string(f->position);
    if (h.ShouldFail(Op::Read) || size == 0) {
      h.Record(line + " -> fail");
      return 0;
    }
    const std::string& data = h.files_[f->name];
    const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(data.size()) - f->position);
    const int64_t bytes = std::min<int64_t>(available, int64_t{size} * count);
    if (bytes > 0) std::memcpy(buffer, data.data() + f->position, static_cast<size_t>(bytes));
    f->position += bytes;
    const uint16_t items = static_cast<uint16_t>(bytes / size);
    h.Record(line + " -> " + std::to_string(items));
    return items;
  }

  static uint16_t WriteFile(const void* buffer, uint16_t size, uint16_t count, HostFile file) {
    TestHost& h = H();
    std::string line = "WriteFile " + std::to_string(size) + " " + std::to_string(count);
    TestHost::OpenFile* f = h.Handle(file);
    if (f == nullptr) {
      h.Record(line + " on none");
      return 0;
    }
    line += " at " + std::to_string(f->position);
    if (h.ShouldFail(Op::Write)) {
      h.Record(line + " -> fail");
      return 0;
    }
    std::string& data = h.files_[f->name];
    const size_t bytes = size_t{size} * count;
    const size_t at = static_cast<size_t>(f->position);
    if (data.size() < at + bytes) data.resize(at + bytes, '\0');
    data.replace(at, bytes, static_cast<const char*>(buffer), bytes);
    f->position += static_cast<int64_t>(bytes);
    h.Record(line + " -> " + std::to_string(count));
    return count;
  }

  static void Print(const char* format, const char* text) {
    TestHost& h = H();
    const std::string out = Expand(format, text, "");
    for (char ch : out) h.Put(static_cast<uint8_t>(ch));
    h.Record("Print " + out);
  }

  static int16_t Format(char* buffer, const char* format, const char* text) {
    TestHost& h = H();
    const std::string out = Expand(format, text, h.format_null_);
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    h.Record("Format");
    return static_cast<int16_t>(out.size());
  }

  static int16_t IsDigit(int16_t ch) { return ch >= '0' && ch <= '9'; }

  static int16_t ToInt(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    uint16_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10 + (*p - '0'));
    return static_cast<int16_t>(negative ? -value : value);
  }

  static int16_t Random() {
    TestHost& h = H();
    if (!h.random_values_.empty()) {
      const int16_t value = h.random_values_.front();
      h.random_values_.erase(h.random_values_.begin());
      return value;
    }
    h.random_state_ = h.random_state_ * 1103515245u + 12345u;
    return static_cast<int16_t>((h.random_state_ >> 16) & 0x7FFF);
  }

  static void SeedRandom(uint16_t seed) {
    H().random_state_ = seed;
    H().Record("SeedRandom " + std::to_string(seed));
  }

  static int16_t CompareText(const char* a, const char* b) {
    const int result = std::strcmp(a, b);
    return static_cast<int16_t>((result > 0) - (result < 0));
  }

  static uint16_t TextLength(const char* text) { return static_cast<uint16_t>(std::strlen(text)); }

  static int32_t Time(int32_t* place) {
    TestHost& h = H();
    const int32_t now = h.start_time_ + static_cast<int32_t>(h.clock_ms_ / 1000);
    if (place != nullptr) *place = now;
    h.Record("Time -> " + std::to_string(now));
    return now;
  }

  static void Delay(int32_t ms) {
    H().Record("Delay " + std::to_string(ms));
    if (ms > 0) H().clock_ms_ += ms;
  }

  static int16_t RunFunction(int16_t fn, const char* text) {
    H().Record("RunFunction " + std::to_string(fn) + " " + (text != nullptr ? text : "(null)"));
    return 0;
  }

  static int8_t GetKey() {
    TestHost& h = H();
    for (;;) {
      h.RunActions();
      if (h.next_item_ >= h.script_.size()) h.EndOfScript("GetKey");
      ScriptItem& item = h.script_[h.next_item_++];
      if (item.kind == ScriptItem::kEmpty) continue;
      if (item.kind == ScriptItem::kChar) {
        h.Record("GetKey -> " + Hex(item.value));
        h.RunActions();
        return static_cast<int8_t>(item.value);
      }
      h.Record("GetKey -> 0 for " + Hex(item.value));
      h.RunActions();
      return 0;
    }
  }

  static int16_t InputField(char* buffer, int16_t max_length, int16_t mode) {
    TestHost& h = H();
    h.Record("InputField " + std::to_string(max_length) + " " + std::to_string(mode) +
             " shown=" + Bounded(buffer, kFieldBytes));
    if (h.next_input_ >= h.inputs_.size()) h.EndOfScript("InputField");
    const Input& input = h.inputs_[h.next_input_++];
    if (input.esc && (mode & kInputEscGivesUp) != 0) {
      buffer[0] = 0;
      return -1;
    }
    const std::optional<std::string>& typed = input.typed;
    if (!typed) return static_cast<int16_t>(strnlen(buffer, max_length > 0 ? max_length : 0));
    const size_t n = max_length > 0 ? std::min(typed->size(), size_t(max_length)) : 0;
    std::memcpy(buffer, typed->data(), n);
    buffer[n] = 0;
    for (size_t i = 0; i < n; ++i) h.Put(static_cast<uint8_t>(buffer[i]));
    return static_cast<int16_t>(n);
  }

  static int16_t CheckAccess(int16_t level, int16_t, int16_t) {
    TestHost& h = H();
    const int16_t allowed = h.access_level_ >= static_cast<uint16_t>(level) ? 1 : 0;
    h.Record("CheckAccess " + std::to_string(level) + " -> " + std::to_string(allowed));
    return allowed;
  }

  static int16_t InstallHandler(int16_t kind, HostKeyHook hook, void*) {
    TestHost& h = H();
    if (kind == kHandlerExtendedKey) h.hook_ = hook;
    h.Record("InstallHandler " + std::to_string(kind));
    return 0;
  }

  static int16_t ShowScreen(const char* name, const char* extra) {
    TestHost& h = H();
    const bool missing = h.missing_screens_.count(name) != 0;
    h.Record(std::string("ShowScreen ") + name + (extra != nullptr && *extra != 0 ? " extra" : "") +
             (missing ? " -> none" : ""));
    if (missing) return 0;
    h.ClearScreen();
    return 1;
  }

  static int8_t PollKey() {
    TestHost& h = H();
    h.RunActions();
    if (h.next_item_ >= h.script_.size()) h.EndOfScript("PollKey");
    ScriptItem& item = h.script_[h.next_item_];
    switch (item.kind) {
      case ScriptItem::kEmpty:
        if (--item.value <= 0) ++h.next_item_;
        return 0;
      case ScriptItem::kChar:
        ++h.next_item_;
        h.Record("Key " + Hex(item.value));
        h.RunActions();
        return static_cast<int8_t>(item.value);
      default: {
        ++h.next_item_;
        const int16_t taken = h.hook_ != nullptr ? h.hook_(item.value) : 0;
        h.Record("HookKey " + Hex(item.value) + " -> " + std::to_string(taken));
        h.RunActions();
        return 0;
      }
    }
  }

  static void GotoXY(int16_t column, int16_t row) {
    TestHost& h = H();
    h.Record("GotoXY " + std::to_string(column) + " " + std::to_string(row));
    h.cursor_column_ = std::clamp<int>(column, 1, kScreenColumns);
    h.cursor_row_ = std::clamp<int>(row, 1, kScreenRows);
  }

  static void SetColour(uint8_t colour) {
    H().Record("SetColour " + std::to_string(colour));
    H().colour_ = colour;
  }

  static void ClearEol() {
    TestHost& h = H();
    h.Record("ClearEol");
    for (int c = h.cursor_column_; c <= kScreenColumns; ++c)
      h.screen_[h.cursor_row_ - 1][c - 1] = Cell{' ', h.colour_};
  }

  static int16_t ReadSetting(const char* file_name, const char* key, char* buffer, int16_t room) {
    TestHost& h = H();
    h.Record(std::string("ReadSetting ") + file_name + " " + key + " " + std::to_string(room));
    auto found = h.settings_.find(key);
    if (found == h.settings_.end() || room < 1) return 0;
    const size_t n = std::min(found->second.size(), size_t(room - 1));
    std::memcpy(buffer, found->second.data(), n);
    buffer[n] = 0;
    return 1;
  }

  static int16_t LockFile(HostFile file, int16_t mode) {
    TestHost& h = H();
    std::string line = "LockFile " + std::to_string(mode);
    if (h.Handle(file) == nullptr) {
      h.Record(line + " on none");
      return 1;
    }
    if (mode == 1 && h.ShouldFail(Op::Lock)) {
      h.Record(line + " -> fail");
      return 1;
    }
    h.lock_held_ = mode == 1;
    h.Record(line);
    if (!h.lock_held_) {
      auto edits = std::move(h.waiting_edits_);
      h.waiting_edits_.clear();
      for (auto& [name, edit] : edits) {
        edit(h.files_[name]);
        h.Record("OtherNode edit " + name);
      }
    }
    return 0;
  }

  static int16_t JournalChange(HostFile file, int16_t change, int16_t entry, const void* record) {
    TestHost& h = H();
    std::string line = std::string("JournalChange ") +
                       (change == kJournalAdd      ? "add"
                        : change == kJournalDelete ? "delete"
                        : change == kJournalEdit   ? "edit"
                                                   : std::to_string(change)) +
                       " " + std::to_string(entry);
    const auto* handle = h.Handle(file);
    if (handle == nullptr || record == nullptr) {
      h.Record(line + " on none");
      return 1;
    }
    const size_t size = change == kJournalEdit ? 2 * kRecordSize : kRecordSize;
    h.journal_.push_back(
        JournalCall{change, entry, std::string(static_cast<const char*>(record), size), handle->name, h.lock_held_});
    if (h.ShouldFail(Op::Journal)) {
      h.Record(line + " -> fail");
      return 1;
    }
    h.Record(line);
    return 0;
  }

  static int16_t EntryIsOwn(HostFile file, int16_t entry, const void* record) {
    TestHost& h = H();
    if (h.Handle(file) == nullptr || record == nullptr) {
      h.Record("EntryIsOwn on none");
      return 0;
    }
    const std::string name = Bounded(static_cast<const char*>(record), kFieldBytes);
    const int16_t own = h.own_names_.count(name) != 0 ? 1 : 0;
    h.Record("EntryIsOwn " + std::to_string(entry) + " " + name + " -> " + std::to_string(own));
    return own;
  }

  static int16_t EntryStatus(const void* record, char* line, int16_t room) {
    TestHost& h = H();
    const std::string name = record != nullptr ? Bounded(static_cast<const char*>(record), kFieldBytes) : "";
    const auto it = h.statuses_.find(name);
    const int16_t status = it != h.statuses_.end() ? it->second.first : kStatusNotChecked;
    if (line != nullptr && room > 0) {
      const std::string words = it != h.statuses_.end() ? it->second.second : "";
      const size_t length = std::min(words.size(), static_cast<size_t>(room - 1));
      std::memcpy(line, words.data(), length);
      line[length] = 0;
    }
    h.Record("EntryStatus " + name + " -> " + std::to_string(status));
    return status;
  }

  static int16_t ReportEntry(HostFile file, int16_t entry, const void* record, int16_t kind, const char* text) {
    TestHost& h = H();
    if (h.Handle(file) == nullptr || record == nullptr) {
      h.Record("ReportEntry on none");
      return kReportFailed;
    }
    const std::string name = Bounded(static_cast<const char*>(record), kFieldBytes);
    const std::string said = text != nullptr ? text : "";
    h.reports_.push_back({entry, name, kind, said, h.lock_held_});
    h.Record("ReportEntry " + std::to_string(entry) + " " + name + " " + std::to_string(kind) + " " + said);
    return h.report_answer_;
  }

  static int16_t ConnectEntry(HostFile file, const void* record, int16_t step, char* where, int16_t room) {
    TestHost& h = H();
    const std::string name = record != nullptr ? Bounded(static_cast<const char*>(record), kFieldBytes) : "";
    if (h.Handle(file) == nullptr || record == nullptr) {
      h.Record("ConnectEntry on none");
      return kConnectNoAddress;
    }
    const std::string number = Bounded(static_cast<const char*>(record) + 2 * kFieldBytes, kFieldBytes);
    if (where != nullptr && room > 0) {
      const size_t length = std::min(number.size(), static_cast<size_t>(room - 1));
      std::memcpy(where, number.data(), length);
      where[length] = 0;
    }
    const int16_t answer = step == kConnectLook ? h.connect_look_ : h.connect_go_;
    h.Record("ConnectEntry " + name + " " + std::to_string(step) + " -> " + std::to_string(answer));
    return answer;
  }
};

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

TestHost::TestHost() {
  HostBind<kSlotOpenFile>(table_, &Impl::OpenFile);
  HostBind<kSlotSeekFile>(table_, &Impl::SeekFile);
  HostBind<kSlotTellFile>(table_, &Impl::TellFile);
  HostBind<kSlotCloseFile>(table_, &Impl::CloseFile);
  HostBind<kSlotPutChar>(table_, &Impl::PutChar);
  HostBind<kSlotReadFile>(table_, &Impl::ReadFile);
  HostBind<kSlotWriteFile>(table_, &Impl::WriteFile);
  HostBind<kSlotPrint>(table_, &Impl::Print);
  HostBind<kSlotFormat>(table_, &Impl::Format);
  HostBind<kSlotIsDigit>(table_, &Impl::IsDigit);
  HostBind<kSlotToInt>(table_, &Impl::ToInt);
  HostBind<kSlotRandom>(table_, &Impl::Random);
  HostBind<kSlotSeedRandom>(table_, &Impl::SeedRandom);
  HostBind<kSlotCompareText>(table_, &Impl::CompareText);
  HostBind<kSlotTextLength>(table_, &Impl::TextLength);
  HostBind<kSlotTime>(table_, &Impl::Time);
  HostBind<kSlotDelay>(table_, &Impl::Delay);
  HostBind<kSlotRunFunction>(table_, &Impl::RunFunction);
  HostBind<kSlotGetKey>(table_, &Impl::GetKey);
  HostBind<kSlotInputField>(table_, &Impl::InputField);
  HostBind<kSlotCheckAccess>(table_, &Impl::CheckAccess);
  HostBind<kSlotInstallHandler>(table_, &Impl::InstallHandler);
  HostBind<kSlotShowScreen>(table_, &Impl::ShowScreen);
  HostBind<kSlotPollKey>(table_, &Impl::PollKey);
  HostBind<kSlotGotoXY>(table_, &Impl::GotoXY);
  HostBind<kSlotSetColour>(table_, &Impl::SetColour);
  HostBind<kSlotClearEol>(table_, &Impl::ClearEol);
  HostBind<kSlotReadSetting>(table_, &Impl::ReadSetting);
  HostBind<kSlotLockFile>(table_, &Impl::LockFile);
  HostBind<kSlotJournalChange>(table_, &Impl::JournalChange);
  HostBind<kSlotEntryIsOwn>(table_, &Impl::EntryIsOwn);
  HostBind<kSlotEntryStatus>(table_, &Impl::EntryStatus);
  HostBind<kSlotReportEntry>(table_, &Impl::ReportEntry);
  HostBind<kSlotConnectEntry>(table_, &Impl::ConnectEntry);
}

TestHost::~TestHost() = default;

TestHost& TestHost::Keys(std::string_view characters) {
  for (char ch : characters)
    script_.push_back({ScriptItem::kChar, static_cast<int16_t>(static_cast<uint8_t>(ch)), {}});
  return *this;
}

TestHost& TestHost::Keys(Key key) {
  script_.push_back({ScriptItem::kHook, static_cast<int16_t>(key), {}});
  return *this;
}

TestHost& TestHost::Empty(int polls) {
  if (polls > 0) script_.push_back({ScriptItem::kEmpty, polls, {}});
  return *this;
}

TestHost& TestHost::Do(std::function<void()> action) {
  script_.push_back({ScriptItem::kAction, 0, std::move(action)});
  return *this;
}

TestHost& TestHost::Inputs(std::initializer_list<std::string> texts) {
  for (const std::string& text : texts) inputs_.push_back({text, false});
  return *this;
}

TestHost& TestHost::KeepInput() {
  inputs_.push_back({std::nullopt, false});
  return *this;
}

TestHost& TestHost::EscInput() {
  inputs_.push_back({std::nullopt, true});
  return *this;
}

TestHost& TestHost::Settings(const SettingList& settings) {
  for (const auto& [key, value] : settings) settings_[key] = value;
  return *this;
}

TestHost& TestHost::Setting(const std::string& key, const std::string& value) {
  settings_[key] = value;
  return *this;
}

TestHost& TestHost::Unset(const std::string& key) {
  settings_.erase(key);
  return *this;
}

TestHost& TestHost::AccessLevel(uint16_t level) {
  access_level_ = level;
  return *this;
}

TestHost& TestHost::StartTime(int32_t seconds) {
  start_time_ = seconds;
  return *this;
}

TestHost& TestHost::RandomValues(std::vector<int16_t> values) {
  random_values_ = std::move(values);
  return *this;
}

TestHost& TestHost::Fail(Op op, int nth, int times) {
  const int64_t from = calls_[op] + nth;
  failures_.push_back({op, from, from + times - 1});
  return *this;
}

TestHost& TestHost::At(const std::string& prefix, int nth, std::function<void()> action) {
  triggers_.push_back({prefix, nth, std::move(action)});
  return *this;
}

TestHost& TestHost::FormatNullAs(std::string text) {
  format_null_ = std::move(text);
  return *this;
}

TestHost& TestHost::OwnEntries(std::set<std::string> names) {
  own_names_ = std::move(names);
  return *this;
}

TestHost& TestHost::EntryStatus(const std::string& name, int16_t status, std::string line) {
  statuses_[name] = {status, std::move(line)};
  return *this;
}

TestHost& TestHost::ReportAnswer(int16_t result) {
  report_answer_ = result;
  return *this;
}

TestHost& TestHost::ConnectAnswers(int16_t look, int16_t go) {
  connect_look_ = look;
  connect_go_ = go;
  return *this;
}

TestHost& TestHost::NoScreen(const std::string& name) {
  missing_screens_.insert(name);
  return *this;
}

std::string& TestHost::File(const std::string& name) { return files_[name]; }

bool TestHost::HasFile(const std::string& name) const { return files_.count(name) != 0; }

void TestHost::OtherNode(const std::string& name, std::function<void(std::string&)> edit) {
  if (lock_held_) {
    waiting_edits_.emplace_back(name, std::move(edit));
    Record("OtherNode waits " + name);
    return;
  }
  edit(files_[name]);
  Record("OtherNode edit " + name);
}

int TestHost::Run() { return RunWithTable(table_); }

int TestHost::RunWithTable(const HostTable& table) {
  g_host = this;
  char program[] = "zelto";
  char* argv[] = {program, nullptr};
  const int result = PluginEntry(&table, 1, argv);
  g_host = nullptr;
  return result;
}

bool TestHost::Call(const std::function<void()>& fn) {
  g_host = this;
  const HostTable* saved = HostCallTable;
  HostCallTable = &table_;
  bool returned = true;
  try {
    fn();
  } catch (...) {  // the plug-in's exit signal is private to its entry
    returned = false;
  }
  HostCallTable = saved;
  g_host = nullptr;
  return returned;
}

// ---------------------------------------------------------------------------
// Inside
// ---------------------------------------------------------------------------

void TestHost::Record(std::string line) {
  trace_.push_back(std::move(line));
  for (Trigger& trigger : triggers_) {
    if (trigger.remaining <= 0 || trace_.back().rfind(trigger.prefix, 0) != 0) continue;
    if (--trigger.remaining == 0) {
      std::function<void()> action = trigger.action;
      action();
    }
  }
  if (trace_.size() > kTraceLimit) {
    trace_.push_back("Runaway");
    EndOfScript("Runaway");
  }
}

bool TestHost::ShouldFail(Op op) {
  const int64_t n = ++calls_[op];
  for (const Failure& failure : failures_)
    if (failure.op == op && n >= failure.from && n <= failure.to) return true;
  return false;
}

void TestHost::RunActions() {
  while (next_item_ < script_.size() && script_[next_item_].kind == ScriptItem::kAction) {
    std::function<void()> action = std::move(script_[next_item_++].action);
    action();
  }
}

void TestHost::EndOfScript(const char* where) {
  trace_.push_back(std::string("ScriptEnd ") + where);
  script_ran_out_ = true;
  PluginExit();
}

void TestHost::Put(uint8_t ch) {
  if (ch == 8) {
    if (cursor_column_ > 1) --cursor_column_;
    return;
  }
  if (cursor_column_ <= kScreenColumns)
    screen_[cursor_row_ - 1][cursor_column_ - 1] = Cell{static_cast<char>(ch), colour_};
  if (cursor_column_ <= kScreenColumns) ++cursor_column_;
}

void TestHost::ClearScreen() {
  for (auto& row : screen_)
    for (Cell& cell : row) cell = Cell{};
  cursor_column_ = 1;
  cursor_row_ = 1;
}

TestHost::OpenFile* TestHost::Handle(HostFile file) {
  for (const auto& handle : handles_)
    if (reinterpret_cast<HostFile>(handle.get()) == file && handle->open) return handle.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Questions
// ---------------------------------------------------------------------------

std::string TestHost::Text(int row, int column, int length) const {
  std::string text;
  for (int c = column; c < column + length && c <= kScreenColumns; ++c)
    text += screen_[row - 1][c - 1].ch;
  return text;
}

uint8_t TestHost::Colour(int row, int column) const { return screen_[row - 1][column - 1].colour; }

std::vector<std::string> TestHost::Lines(std::string_view prefix) const {
  std::vector<std::string> lines;
  for (const std::string& line : trace_)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

int TestHost::Count(std::string_view prefix) const { return static_cast<int>(Lines(prefix).size()); }

int TestHost::Find(std::string_view line, int from) const {
  for (int i = std::max(from, 0); i < static_cast<int>(trace_.size()); ++i)
    if (trace_[i] == line) return i;
  return -1;
}

int TestHost::OpenHandles() const {
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(),
                                        [](const auto& handle) { return handle->open; }));
}

// ---------------------------------------------------------------------------
// The entry file
// ---------------------------------------------------------------------------

std::string Record(std::initializer_list<std::string> fields) {
  std::string record(kRecordSize, '\0');
  size_t at = 0;
  for (const std::string& field : fields) {
    record.replace(at, std::min(field.size(), kFieldBytes), field, 0, kFieldBytes);
    at += kFieldBytes;
  }
  return record;
}

std::string Entries(std::initializer_list<std::string> names) {
  std::string file;
  for (const std::string& name : names) file += Record({name});
  return file;
}

std::vector<std::string> Names(const std::string& file) {
  std::vector<std::string> names;
  for (size_t at = 0; at + kRecordSize <= file.size(); at += kRecordSize)
    names.push_back(Bounded(file.data() + at, kFieldBytes));
  return names;
}

std::string Field(const std::string& file, int record, int field) {
  const size_t at = (record - 1) * kRecordSize + field * kFieldBytes;
  if (at + kFieldBytes > file.size()) return "";
  return Bounded(file.data() + at, kFieldBytes);
}

}  // namespace test_host
