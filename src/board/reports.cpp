#include "board/reports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

#include "board/address.h"
#include "board/check_results.h"
#include "board/durable.h"
#include "board/text.h"

namespace zelto::board {
namespace {

using nlohmann::json;

constexpr int kFormatVersion = 1;
constexpr int64_t kDay = 86400;

struct KindRow {
  ReportKind kind;
  std::string_view name;
  std::string_view words;
};
constexpr KindRow kKinds[] = {
    {ReportKind::kGone, "gone", "gone"},
    {ReportKind::kDetails, "details", "wrong details"},
    {ReportKind::kOther, "other", "other"},
};

std::optional<ReportKind> KindNamed(std::string_view name) {
  for (const KindRow& row : kKinds)
    if (row.name == name) return row.kind;
  return std::nullopt;
}

std::string NewReportId() {
  static std::random_device device;
  const uint64_t bits = (uint64_t{device()} << 32) ^ device();
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(bits));
  return id;
}

// A text from the file as a field would hold it: no control characters, at
// most 79 bytes once in CP437; given back as UTF-8.
std::string Cleaned(std::string_view utf8) {
  TextCounts counts;
  return FieldToUtf8(FieldFromUtf8(utf8, counts).view());
}

std::string Utf8Of(std::string_view cp437) {
  TextCounts counts;
  return FieldToUtf8(FieldFromCp437(cp437, counts).view());
}

std::optional<Report> ReportFrom(const json& item) {
  if (!item.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = item.find(key);
    if (it == item.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return Cleaned(it->get<std::string>());
  };
  Report report;
  const auto id = text("id");
  const auto time = text("time");
  const auto kind = text("kind");
  if (!id || id->empty() || !time || !kind) return std::nullopt;
  const auto when = ParseUtc(*time);
  const auto what = KindNamed(*kind);
  if (!when || !what) return std::nullopt;
  report.id = *id;
  report.time = *when;
  report.kind = *what;
  for (auto [key, field] : {std::pair{"name", &report.name}, {"number", &report.number}, {"text", &report.text},
                            {"who", &report.who}, {"from", &report.from}, {"note", &report.note}}) {
    const auto value = text(key);
    if (!value) return std::nullopt;
    *field = *value;
  }
  if (const auto closed = text("closed"); !closed) {
    return std::nullopt;
  } else if (!closed->empty()) {
    report.closed = ParseUtc(*closed);
    if (!report.closed) return std::nullopt;
  }
  return report;
}

// The line's address without its port ("192.0.2.7:4711", "[2001:db8::1]:23"):
// a caller who hangs up and calls again comes from another port, and is
// still the same caller for all the door can know.
std::string_view LineHost(std::string_view from) {
  const size_t colon = from.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == from.size()) return from;
  for (const char ch : from.substr(colon + 1))
    if (ch < '0' || ch > '9') return from;
  const std::string_view host = from.substr(0, colon);
  if (host.starts_with('[') ? host.ends_with(']') : host.find(':') == std::string_view::npos) return host;
  return from;  // a bare IPv6 address, no port
}

bool SameCaller(const Report& report, std::string_view who, std::string_view from) {
  return report.who == who && LineHost(report.from) == LineHost(from);
}
}  // namespace

std::string_view ReportKindName(ReportKind kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row.name;
  return "other";
}

std::string_view ReportKindWords(ReportKind kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row.words;
  return "other";
}

bool ReportIsAbout(const Report& report, const Record& record) {
  const std::string number = FieldToUtf8(record.Text(Field::kNumber));
  const auto theirs = AddressKey(report.number);
  const auto ours = AddressKey(number);
  if (theirs && ours) return *theirs == *ours;
  return report.number == number && report.name == FieldToUtf8(record.Text(Field::kName));
}

std::string FormatReports(const Reports& reports) {
  json list = json::array();
  for (const Report& report : reports.all) {
    json item = {{"id", report.id},     {"time", FormatUtc(report.time)}, {"kind", ReportKindName(report.kind)},
                 {"name", report.name}, {"number", report.number},        {"text", report.text},
                 {"who", report.who},   {"from", report.from}};
    if (report.closed) {
      item["closed"] = FormatUtc(*report.closed);
      item["note"] = report.note;
    }
    list.push_back(std::move(item));
  }
  return json{{"zelto_reports", kFormatVersion}, {"reports", std::move(list)}}.dump(1) + "\n";
}

std::optional<Reports> ParseReports(std::string_view text, std::string& error) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "not a reports file";
    return std::nullopt;
  }
  const auto version = doc.find("zelto_reports");
  if (version == doc.end() || !version->is_number_integer() || version->get<int>() != kFormatVersion) {
    error = "not a reports file of this version";
    return std::nullopt;
  }
  Reports reports;
  const auto list = doc.find("reports");
  if (list == doc.end() || !list->is_array()) return reports;
  for (const json& item : *list)
    if (auto report = ReportFrom(item)) reports.all.push_back(std::move(*report));
  return reports;
}

LoadedReports LoadReports(const BoardDir& board) {
  const auto path = board.Find(kReportsFileName);
  if (!path) return {};
  // Never through a link, and without waiting on a FIFO or device planted
  // there.
  std::string text;
  if (const int error = ReadWholeFile(*path, text, kReportsFileMax); error != 0)
    return {{}, error == ENOENT ? std::string() : OpenError(path->filename(), error)};
  const std::string shown(kReportsFileName);
  if (text.size() > kReportsFileMax)
    return {{}, shown + " is damaged (larger than " + std::to_string(kReportsFileMax >> 20) + " MiB)"};
  std::string error;
  auto reports = ParseReports(text, error);
  if (!reports) return {{}, shown + " is damaged (" + error + ")"};
  return {std::move(*reports), {}};
}

bool SaveReports(const BoardDir& board, const Reports& reports, std::string& error) {
  const auto path = board.PathFor(kReportsFileName);
  if (!path) {
    error = "bad board directory";
    return false;
  }
  // A new file, synced, renamed over the old one: a crash leaves one or the
  // other whole.
  if (const int failed = ReplaceFile(board.root(), path->filename().string(), FormatReports(reports), NewFileMode(*path));
      failed != 0) {
    error = path->string() + ": cannot write: " + ErrorText(failed);
    return false;
  }
  return true;
}

ReportAdded AddReport(Reports& reports, const Record& record, ReportKind kind, std::string_view text_cp437,
                      std::string_view who, std::string_view from, int64_t now) {
  const std::string caller = Utf8Of(who);
  const std::string line = Cleaned(std::string(from));
  int today = 0;
  for (const Report& report : reports.all) {
    if (!SameCaller(report, caller, line)) continue;
    if (report.open() && ReportIsAbout(report, record)) return ReportAdded::kAlreadyOpen;
    if (report.time > now - kDay) ++today;
  }
  if (today >= kReportsPerDay) return ReportAdded::kTooMany;
  Report report;
  report.id = NewReportId();
  report.time = now;
  report.kind = kind;
  report.name = FieldToUtf8(record.Text(Field::kName));
  report.number = FieldToUtf8(record.Text(Field::kNumber));
  report.text = Utf8Of(text_cp437);
  report.who = caller;
  report.from = line;
  reports.all.push_back(std::move(report));
  return ReportAdded::kAdded;
}

size_t CloseReportsAbout(Reports& reports, const Record& record, std::string_view note, int64_t now) {
  size_t closed = 0;
  for (Report& report : reports.all) {
    if (!report.open() || !ReportIsAbout(report, record)) continue;
    report.closed = now;
    report.note = Cleaned(note);
    ++closed;
  }
  return closed;
}

}  // namespace zelto::board
