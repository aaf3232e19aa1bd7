#include "sysop/formats/formats.h"

#include <array>
#include <ctime>

#include "board/utc.h"
#include "sysop/formats/shared.h"

namespace zelto::sysop::formats {
namespace {

struct Named {
  std::string_view name;
  Format format;
};
constexpr std::array<Named, 4> kNames = {{
    {"syncterm", Format::kSyncterm},
    {"csv", Format::kCsv},
    {"json", Format::kJson},
    {"html", Format::kHtml},
}};

struct Extension {
  std::string_view ending;
  Format format;
};
constexpr std::array<Extension, 5> kExtensions = {{
    {".lst", Format::kSyncterm},
    {".csv", Format::kCsv},
    {".json", Format::kJson},
    {".htm", Format::kHtml},
    {".html", Format::kHtml},
}};

}  // namespace

std::string_view FormatName(Format format) {
  for (const Named& named : kNames)
    if (named.format == format) return named.name;
  return "";
}

std::optional<Format> FormatNamed(std::string_view name) {
  for (const Named& named : kNames)
    if (named.name == name) return named.format;
  return std::nullopt;
}

std::optional<Format> FormatOfPath(std::string_view path) {
  for (const Extension& extension : kExtensions)
    if (board::EndsWithNoCase(path, extension.ending)) return extension.format;
  return std::nullopt;
}

bool CanImport(Format format) { return format != Format::kHtml; }

FormatError::FormatError(size_t line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}

void ImportReport::LeaveOut(LeftOut entry) {
  if (left_out.size() < kLeftOutKept) left_out.push_back(std::move(entry));
  else ++left_out_more;
}

void Import(Format format, std::string_view input, const RecordSink& sink, ImportReport& report) {
  switch (format) {
    case Format::kSyncterm: return ReadSyncterm(input, sink, report);
    case Format::kCsv: return ReadCsv(input, sink, report);
    case Format::kJson: return ReadJson(input, sink, report);
    case Format::kHtml: break;
  }
  throw std::invalid_argument("an HTML page is only written, never read");
}

std::vector<board::Record> ImportAll(Format format, std::string_view input, ImportReport& report) {
  std::vector<board::Record> records;
  Import(format, input, [&](const board::Record& record, size_t) { records.push_back(record); }, report);
  return records;
}

std::unique_ptr<Writer> MakeWriter(Format format, const ExportInfo& info) {
  switch (format) {
    case Format::kSyncterm: return MakeSynctermWriter(info);
    case Format::kCsv: return MakeCsvWriter(info);
    case Format::kJson: return MakeJsonWriter(info);
    case Format::kHtml: return MakeHtmlWriter(info);
  }
  return nullptr;
}

std::vector<board::Field> BlankEverywhere(size_t count, const std::function<board::Record(size_t)>& record) {
  std::vector<board::Field> blank(board::kFields.begin(), board::kFields.end());
  for (size_t i = 0; i < count && !blank.empty(); ++i) {
    const board::Record one = record(i);
    std::erase_if(blank, [&](board::Field field) {
      return one.Text(field).find_first_not_of(' ') != std::string_view::npos;
    });
  }
  return blank;
}

std::string Export(Format format, std::span<const board::Record> records, const ExportInfo& given,
                   std::span<const EntryStatus> statuses) {
  ExportInfo info = given;
  if (format == Format::kHtml && info.blank_everywhere.empty())
    info.blank_everywhere = BlankEverywhere(records.size(), [&](size_t i) { return records[i]; });
  const auto writer = MakeWriter(format, info);
  for (size_t i = 0; i < records.size(); ++i) writer->Add(records[i], i < statuses.size() ? statuses[i] : EntryStatus{});
  writer->Finish();
  return std::move(writer->out());
}

void AppendComment(std::string& out, const board::Record& record) {
  const std::string_view first = record.Text(board::Field::kComment1);
  const std::string_view second = record.Text(board::Field::kComment2);
  out += first;
  if (!first.empty() && !second.empty()) out += ' ';
  out += second;
}

void SplitComment(std::string_view comment, board::Record& record, board::TextCounts& counts) {
  constexpr size_t kMax = board::kFieldTextMax;
  size_t cut = comment.size(), resume = comment.size();
  if (comment.size() > kMax) {
    const size_t blank = comment.substr(0, kMax + 1).rfind(' ');
    const bool blank_fits = blank != std::string_view::npos && blank > 0 && comment.size() - blank - 1 <= kMax;
    const bool hard_fits = comment.size() - kMax <= kMax;
    if (blank_fits || (!hard_fits && blank != std::string_view::npos && blank > 0)) {
      cut = blank;
      resume = blank + 1;
    } else {
      cut = resume = kMax;
    }
  }
  std::string_view rest = comment.substr(resume);
  if (rest.size() > kMax) {
    ++counts.shortened;
    rest = rest.substr(0, kMax);
  }
  record.SetText(board::Field::kComment1, comment.substr(0, cut));
  record.SetText(board::Field::kComment2, rest);
}

std::string Iso8601(int64_t seconds) { return board::FormatUtc(seconds); }

std::string NameOf(const board::Record& record) { return board::FieldToUtf8(record.Text(board::Field::kName)); }

}  // namespace zelto::sysop::formats
