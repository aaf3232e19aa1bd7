// What callers said is wrong with entries, kept beside the list in
// "zelto.reports" for the sysop. A report never changes the list: the sysop
// reads it (`zelto reports`), acts or not, and closes it.
//
// The file is JSON, written whole (a new file renamed over the old one)
// under the list's lock, so a crash leaves the reports before or after one
// change, and readers need no lock:
//
//   {"zelto_reports": 1,
//    "reports": [{"id": "3f9a0c1e5b7d2a44", "time": "2026-12-02T20:14:07Z",
//                 "kind": "gone", "name": "The Crystal Cavern",
//                 "number": "cavern.example.net", "text": "no answer all week",
//                 "who": "Mara", "from": "192.0.2.7",
//                 "closed": "2026-12-03T09:00:00Z", "note": "deleted"}]}
//
// "kind" is "gone", "details" (wrong details) or "other"; "closed" and
// "note" only once the report is closed. Texts are UTF-8, each at most 79
// characters without control characters, as the list's fields are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/files.h"
#include "board/record.h"

namespace zelto::board {

inline constexpr std::string_view kReportsFileName = "zelto.reports";
// A reports file larger than this is taken as damaged, not read.
inline constexpr size_t kReportsFileMax = 16u << 20;
// The open reports one caller may make in a day (24 hours).
inline constexpr int kReportsPerDay = 10;

enum class ReportKind : uint8_t { kGone = 1, kDetails = 2, kOther = 3 };
std::string_view ReportKindName(ReportKind kind);  // "gone", "details", "other"
// The kind's words for the sysop: "gone", "wrong details", "other".
std::string_view ReportKindWords(ReportKind kind);

struct Report {
  std::string id;          // 16 hex digits
  int64_t time = 0;        // Unix time, seconds
  ReportKind kind = ReportKind::kOther;
  std::string name;        // the entry's Name and Number when reported (UTF-8)
  std::string number;
  std::string text;        // what the caller added, may be empty
  std::string who;         // the caller, as the journal names them
  std::string from;        // the caller's line address, when known
  std::optional<int64_t> closed;
  std::string note;        // the sysop's, when closed

  bool open() const { return !closed; }
  bool operator==(const Report&) const = default;
};

// True when report is about record: the same address (as zelto check keys
// it) when both Numbers are addresses, else the same Name and Number.
bool ReportIsAbout(const Report& report, const Record& record);

struct Reports {
  std::vector<Report> all;  // in the order made
  bool operator==(const Reports&) const = default;
};

std::string FormatReports(const Reports& reports);
// Fails only on text that is not the file's JSON at all (error says what);
// single reports that are damaged are dropped.
std::optional<Reports> ParseReports(std::string_view text, std::string& error);

// The board's reports. A missing file gives none; one that cannot be read,
// is no regular file or is damaged gives none and a one-line note.
struct LoadedReports {
  Reports reports;
  std::string note;
};
LoadedReports LoadReports(const BoardDir& board);

// Writes the reports whole. False with error when the old file stays.
bool SaveReports(const BoardDir& board, const Reports& reports, std::string& error);

// A caller's report of record, as the door makes it: text cleaned as a field
// is (CP437 in, at most 79 bytes). Refused when the same caller (who, and
// from without its port) has a report of that entry open, or made
// kReportsPerDay in the 24 hours before now.
enum class ReportAdded { kAdded, kAlreadyOpen, kTooMany };
ReportAdded AddReport(Reports& reports, const Record& record, ReportKind kind, std::string_view text_cp437,
                      std::string_view who, std::string_view from, int64_t now);

// Closes every open report about record with note; how many it closed.
size_t CloseReportsAbout(Reports& reports, const Record& record, std::string_view note, int64_t now);

}  // namespace zelto::board
