// CSV as RFC 4180 has it, in UTF-8: a header row naming the columns with the
// fields' names (name, sysop, number, disk, nodes, speed, comment1,
// comment2), then one row per entry, each ended by CR LF (or LF alone).
// Fields holding a comma, a quote or a line break are quoted, with each
// quote doubled; a CR alone is no line break but a character of its field,
// so lines are counted as an editor counts them. Reading takes the columns
// in any order and in any case, passes over columns of other names and over
// empty lines, and stops at a row with more fields than the header names.
//
// A spreadsheet takes a field starting with "=", "+", "-", "@", a tab or a
// CR as a formula and runs it when the file is opened, so such a field goes
// out behind a "'", which the spreadsheet shows as text. So that a list
// comes back exactly, a field that already starts with "'"s and then one of
// those gets one "'" more, and reading takes one "'" off a field that starts
// with "'"s and then one of those.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "board/text.h"
#include "sysop/formats/shared.h"

namespace zelto::sysop::formats {
namespace {

using board::Field;

bool StartsFormula(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

// Whether text is "'"s (none or more) followed by a formula's first character.
bool QuotedFormula(std::string_view text) {
  const size_t at = text.find_first_not_of('\'');
  return at != std::string_view::npos && StartsFormula(text[at]);
}

class Reader {
 public:
  Reader(std::string_view input, const RecordSink& sink, ImportReport& report)
      : input_(input), sink_(sink), report_(report) {}

  void Run() {
    if (input_.substr(0, 3) == "\xEF\xBB\xBF") input_.remove_prefix(3);
    while (at_ < input_.size()) {
      const size_t line = line_;
      ReadRow();
      if (fields_ == 1 && row_[0].empty()) continue;  // an empty line
      if (!header_read_)
        ReadHeader(line);
      else
        Store(line);
    }
  }

 private:
  // Reads one row into row_[0, fields_), and the line break after it.
  void ReadRow() {
    fields_ = 0;
    while (true) {
      if (fields_ == row_.size()) row_.emplace_back();
      std::string& field = row_[fields_++];
      field.clear();
      if (at_ < input_.size() && input_[at_] == '"') {
        const size_t opened = line_;
        ++at_;
        while (true) {
          const size_t quote = input_.find('"', at_);
          if (quote == std::string_view::npos) throw FormatError(opened, "a quoted field is never closed");
          const std::string_view part = input_.substr(at_, quote - at_);
          line_ += static_cast<size_t>(std::count(part.begin(), part.end(), '\n'));
          field += part;
          at_ = quote + 1;
          if (at_ < input_.size() && input_[at_] == '"') {
            field += '"';
            ++at_;
            continue;
          }
          break;
        }
        if (at_ + 1 < input_.size() && input_[at_] == '\r' && input_[at_ + 1] == '\n') ++at_;
        if (at_ < input_.size() && input_[at_] != ',' && input_[at_] != '\n')
          throw FormatError(line_, "text after a quoted field's closing quote");
      } else {
        size_t end = input_.find_first_of(",\n", at_);
        if (end == std::string_view::npos) end = input_.size();
        std::string_view text = input_.substr(at_, end - at_);
        if (end < input_.size() && input_[end] == '\n' && !text.empty() && text.back() == '\r') text.remove_suffix(1);
        field.assign(text);
        at_ = end;
      }
      if (at_ < input_.size() && input_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < input_.size()) ++at_;  // the line feed
      ++line_;
      return;
    }
  }

  void ReadHeader(size_t line) {
    header_read_ = true;
    columns_.assign(fields_, std::nullopt);
    bool seen[board::kFieldCount] = {};
    for (size_t i = 0; i < fields_; ++i) {
      std::string name;
      for (const char c : row_[i])
        if (c != ' ' && c != '\t') name += AsciiLower(c);
      const auto field = board::FieldNamed(name);
      if (!field) continue;  // a column the list has no field for
      if (seen[static_cast<size_t>(*field)]) throw FormatError(line, "the header names \"" + name + "\" twice");
      seen[static_cast<size_t>(*field)] = true;
      columns_[i] = field;
    }
    if (!seen[static_cast<size_t>(Field::kName)])
      throw FormatError(line,
                        "the header row names no \"name\" column (the columns are "
                        "name,sysop,number,disk,nodes,speed,comment1,comment2)");
  }

  void Store(size_t line) {
    if (fields_ > columns_.size())
      throw FormatError(line, std::to_string(fields_) + " fields where the header names " +
                                  std::to_string(columns_.size()) + " columns");
    board::Record record;
    for (size_t i = 0; i < fields_; ++i)
      if (columns_[i]) {
        std::string_view text = row_[i];
        if (!text.empty() && text.front() == '\'' && QuotedFormula(text)) text.remove_prefix(1);
        record.SetText(*columns_[i], board::FieldFromUtf8(text, report_.text).view());
      }
    if (report_.full) {
      ++report_.past_full;
      return;
    }
    if (record.IsBlank()) {
      report_.LeaveOut(LeftOut{line, "", "no name"});
      return;
    }
    sink_(record, line);
  }

  std::string_view input_;
  const RecordSink& sink_;
  ImportReport& report_;
  size_t at_ = 0;
  size_t line_ = 1;
  std::vector<std::string> row_;  // reused from row to row
  size_t fields_ = 0;
  bool header_read_ = false;
  std::vector<std::optional<Field>> columns_;
};

class CsvWriter : public Writer {
 public:
  CsvWriter() {
    for (const Field field : board::kFields) {
      if (field != Field::kName) out_ += ',';
      out_ += board::FieldName(field);
    }
    out_ += "\r\n";
  }

  void Add(const board::Record& record, const EntryStatus&) override {
    for (const Field field : board::kFields) {
      if (field != Field::kName) out_ += ',';
      text_.clear();
      if (QuotedFormula(record.Text(field))) text_ += '\'';
      board::AppendFieldUtf8(text_, record.Text(field));
      if (text_.find_first_of(",\"\r\n") == std::string::npos) {
        out_ += text_;
        continue;
      }
      out_ += '"';
      for (const char c : text_) {
        if (c == '"') out_ += '"';
        out_ += c;
      }
      out_ += '"';
    }
    out_ += "\r\n";
  }

  void Finish() override {}

 private:
  std::string text_;
};

}  // namespace

void ReadCsv(std::string_view input, const RecordSink& sink, ImportReport& report) { Reader(input, sink, report).Run(); }

std::unique_ptr<Writer> MakeCsvWriter(const ExportInfo&) { return std::make_unique<CsvWriter>(); }

}  // namespace zelto::sysop::formats
