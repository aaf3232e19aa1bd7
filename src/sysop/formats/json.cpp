// JSON, in UTF-8: a list of objects, one per entry, with the fields' names
// as keys ("name", "sysop", "number", "disk", "nodes", "speed", "comment1",
// "comment2"). Writing wraps the list in what a board that follows this one
// needs to know of it:
//   {"format": "zelto-list", "version": 2, "board": TITLE,
//    "generated": "2026-12-26T04:00:00Z", "entries": [...],
//    "removed": [{"number": ..., "origin": ..., "version": N}, ...]}
// with one entry on each line, the times a check found when there are any,
// and each entry's "origin" and "version" (where it comes from, and its
// version there) when known; "removed" names the removals of the last 90
// days, with their origins. Version 1 is the same without origins and
// removals. Reading takes that, or the plain array alone; keys in any case,
// numbers as their text and null as an empty field, and passes over keys of
// other names (such as "entry", "last_answered" and "last_tried"), whatever
// they hold.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "board/text.h"
#include "sysop/formats/shared.h"

namespace zelto::sysop::formats {
namespace {

using board::Field;
using Json = nlohmann::json;

// Walks the input for the parser, counting the line breaks it has passed,
// so that the entry being read knows its line.
class LineCountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  LineCountingIterator(const char* at, size_t* breaks) : at_(at), breaks_(breaks) {}
  reference operator*() const { return *at_; }
  LineCountingIterator& operator++() {
    if (*at_ == '\n') ++*breaks_;
    ++at_;
    return *this;
  }
  LineCountingIterator operator++(int) {
    LineCountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const LineCountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const LineCountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  size_t* breaks_;
};

// Printable ASCII only, for a message about a hostile input.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

// Builds records from the parser's events. Depth 0 is outside the list, 1
// inside the array, 2 inside an entry, deeper inside a value passed over.
class Handler : public nlohmann::json_sax<Json> {
 public:
  Handler(std::string_view input, const size_t& breaks, const RecordSink& sink, ImportReport& report)
      : input_(input), breaks_(breaks), sink_(sink), report_(report) {}

  const std::optional<FormatError>& error() const { return error_; }

  bool start_array(size_t) override {
    if (skip_ > 0) return ++skip_, true;
    if (depth_ == 0) {
      if (!started_ || (envelope_ && entries_next_)) {
        entries_seen_ = started_;
        started_ = true;
        entries_next_ = false;
        depth_ = 1;
        return true;
      }
      if (envelope_ && removed_next_) {
        removed_next_ = false;
        in_removed_ = true;
        depth_ = 1;
        return true;
      }
      if (envelope_) return ++skip_, true;
    }
    return Nested("a list");
  }
  bool start_object(size_t) override {
    if (skip_ > 0) return ++skip_, true;
    if (depth_ == 0) {
      if (!started_) {
        started_ = envelope_ = true;
        return true;
      }
      if (envelope_ && entries_next_) return Fail("\"entries\" must be a list of objects");
      removed_next_ = false;
      if (envelope_) return ++skip_, true;
    }
    if (depth_ == 1) {
      depth_ = 2;
      record_ = board::Record();
      entry_line_ = Line();
      field_.reset();
      origin_.clear();
      version_ = 0;
      return true;
    }
    return Nested("an object");
  }
  bool end_array() override {
    if (skip_ > 0) return --skip_, true;
    if (--depth_ == 0) in_removed_ = false;
    return true;
  }
  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    if (depth_ == 0) {  // the end of the envelope
      if (!entries_seen_) return Fail("an object without \"entries\" is no list of boards");
      return true;
    }
    if (--depth_ == 1) {
      if (in_removed_) EndRemoval();
      else EndEntry();
    }
    return true;
  }
  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    if (depth_ == 0 && envelope_) {
      entries_next_ = board::EqualNoCase(name, "entries");
      removed_next_ = board::EqualNoCase(name, "removed");
      return true;
    }
    if (depth_ != 2) return true;
    for (char& c : name) c = AsciiLower(c);
    field_ = board::FieldNamed(name);
    extra_ = name == "origin" ? kOrigin : name == "version" ? kVersion : kNone;
    return true;
  }
  bool string(string_t& text) override { return Text(text); }
  bool number_integer(number_integer_t value) override { return Text(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Text(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& text) override { return Text(text); }
  bool null() override { return Text(""); }
  bool boolean(bool) override { return Scalar("true or false"); }
  bool binary(binary_t&) override { return Scalar("binary data"); }

  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    const std::string_view read = input_.substr(0, std::min(position, input_.size()));
    size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
    if (!read.empty() && read.back() == '\n') --line;  // the break itself belongs to its line
    std::string what = ex.what();
    const size_t column = what.find("column ");
    const size_t detail = what.find(": ", column == std::string::npos ? 0 : column);
    if (detail != std::string::npos) what = what.substr(detail + 2);
    error_.emplace(line, "not JSON: " + Printable(what));
    return false;
  }

 private:
  size_t Line() const { return breaks_ + 1; }

  bool Fail(const std::string& message) {
    error_.emplace(Line(), message);
    return false;
  }

  // A list or an object begins where depth_ says what it may be.
  bool Nested(const char* what) {
    if (depth_ == 0 || depth_ == 1) return Fail(std::string("the list must be an array of objects, not hold ") + what);
    if (depth_ == 2 && field_) return Fail("\"" + std::string(board::FieldName(*field_)) + "\" must be text, not " + what);
    ++depth_;
    return true;
  }

  // A value of the envelope other than its entries: passed over.
  bool InEnvelope() const { return skip_ > 0 || (depth_ == 0 && envelope_ && !entries_next_ && !removed_next_); }

  bool Scalar(const char* what) {
    if (InEnvelope() || PassedOverRemoved()) return true;
    if (depth_ == 0 && envelope_) return Fail("\"entries\" must be a list of objects");
    if (depth_ < 2) return Fail(std::string("the list must be an array of objects, not hold ") + what);
    if (depth_ == 2 && field_) return Fail("\"" + std::string(board::FieldName(*field_)) + "\" must be text, not " + what);
    return true;
  }

  bool Text(std::string_view text) {
    if (InEnvelope() || PassedOverRemoved()) return true;
    if (depth_ == 0 && envelope_) return Fail("\"entries\" must be a list of objects");
    if (depth_ < 2) return Fail("the list must be an array of objects, not hold a single value");
    if (depth_ == 2 && field_) {
      record_.SetText(*field_, board::FieldFromUtf8(text, report_.text).view());
    } else if (depth_ == 2 && extra_ == kOrigin) {
      origin_ = text.substr(0, 200);
    } else if (depth_ == 2 && extra_ == kVersion) {
      uint64_t version = 0;
      const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), version);
      version_ = error == std::errc() && at == text.data() + text.size() ? version : 0;
    }
    return true;
  }

  // A "removed" that is no list: passed over, as any key not known.
  bool PassedOverRemoved() {
    if (depth_ != 0 || !removed_next_) return false;
    removed_next_ = false;
    return true;
  }

  void EndEntry() {
    if (report_.full) {
      ++report_.past_full;
    } else if (record_.IsBlank()) {
      report_.LeaveOut(LeftOut{entry_line_, "", "no name"});
    } else {
      report_.entry_origin = origin_;
      report_.entry_version = version_;
      sink_(record_, entry_line_);
    }
  }

  void EndRemoval() {
    const std::string_view number = record_.Text(Field::kNumber);
    if (number.empty() || report_.removed.size() >= static_cast<size_t>(board::kEntryCapacity)) return;
    report_.removed.push_back(ImportReport::Removal{board::FieldToUtf8(number), origin_, version_});
  }

  std::string_view input_;
  const size_t& breaks_;
  const RecordSink& sink_;
  ImportReport& report_;
  std::optional<FormatError> error_;
  int depth_ = 0;
  bool started_ = false;       // the document's first value has begun
  bool envelope_ = false;      // it is the object around the entries
  bool entries_next_ = false;  // the envelope's key just read is "entries"
  bool entries_seen_ = false;  // the envelope's entries have begun
  int skip_ = 0;               // depth inside an envelope value passed over
  board::Record record_;
  size_t entry_line_ = 0;
  std::optional<Field> field_;
  bool removed_next_ = false;  // the envelope's key just read is "removed"
  bool in_removed_ = false;    // inside the envelope's removals
  enum Extra { kNone, kOrigin, kVersion } extra_ = kNone;  // the entry's key just read, when no field's
  std::string origin_;
  uint64_t version_ = 0;
};

class JsonWriter : public Writer {
 public:
  explicit JsonWriter(const ExportInfo& info) {
    nlohmann::ordered_json head = {{"format", "zelto-list"}, {"version", 2}, {"board", info.board},
                                   {"generated", info.generated}};
    removed_ = info.removed;
    out_ = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out_.pop_back();  // the closing brace: the entries come first
    out_ += ",\"entries\":[";
  }

  void Add(const board::Record& record, const EntryStatus& status) override {
    out_ += entries_++ == 0 ? "\n  " : ",\n  ";
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    for (const Field field : board::kFields) entry[std::string(board::FieldName(field))] = board::FieldToUtf8(record.Text(field));
    if (status.last_answered) entry["last_answered"] = Iso8601(*status.last_answered);
    if (status.last_tried) entry["last_tried"] = Iso8601(*status.last_tried);
    if (!status.origin.empty()) entry["origin"] = status.origin;
    if (status.version != 0) entry["version"] = status.version;
    out_ += entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  void Finish() override {
    out_ += entries_ == 0 ? "]" : "\n]";
    if (!removed_.empty()) {
      out_ += ",\"removed\":[";
      for (size_t i = 0; i < removed_.size(); ++i) {
        nlohmann::ordered_json one = {{"number", removed_[i].number}};
        if (!removed_[i].origin.empty()) one["origin"] = removed_[i].origin;
        one["version"] = removed_[i].version;
        out_ += (i == 0 ? "\n  " : ",\n  ") + one.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      out_ += "\n]";
    }
    out_ += "}\n";
  }

 private:
  size_t entries_ = 0;
  std::vector<ImportReport::Removal> removed_;
};

}  // namespace

void ReadJson(std::string_view input, const RecordSink& sink, ImportReport& report) {
  size_t breaks = 0;
  Handler handler(input, breaks, sink, report);
  const LineCountingIterator first(input.data(), &breaks), last(input.data() + input.size(), &breaks);
  Json::sax_parse(first, last, &handler);
  if (handler.error()) throw *handler.error();
}

std::unique_ptr<Writer> MakeJsonWriter(const ExportInfo& info) { return std::make_unique<JsonWriter>(info); }

}  // namespace zelto::sysop::formats
