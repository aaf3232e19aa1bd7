// What a check tells the sysop: the progress line while it runs, the summary
// table at its end, and with --json every entry's result.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "board/check_results.h"
#include "sysop/check/plan.h"
#include "sysop/check/probe.h"

namespace zelto::sysop {

// "45/200 checked, 40 answered, 5 failed, at most 12 s left"
std::string ProgressLine(const ProbeProgress& progress);

// The table: boards checked, answered, each kind of failure that occurred,
// and the entries skipped and why.
std::string SummaryText(const CheckPlan& plan, const std::vector<ProbeResult>& results,
                        std::chrono::milliseconds took);

// How the answering boards changed since the check before, on a terminal:
// "Since the last check: 2 came back, 1 stopped answering." Only addresses
// tried both times count; empty when none changed.
std::string ChangesText(const CheckPlan& plan, const std::vector<ProbeResult>& results,
                        const board::CheckResults& before);

// One line of an address's history, for zelto show: "answered 12 of the
// last 14 checks since 2026-11-01" and a strip of the last 30 tries, oldest
// first, one character each: on a UTF-8 terminal a high block answered, a
// low one failed, a middle dot not tried; otherwise Y, n and a full stop.
std::string HistoryText(const board::CheckResult& result, bool utf8);
inline constexpr size_t kStripTries = 30;

// True when the locale's character set (LC_ALL, LC_CTYPE or LANG, the
// first that is set) is UTF-8.
bool Utf8Locale();

// Every entry in list order, with its result and what zelto.chk now holds
// for its address, and the same counts as the summary; one JSON document.
std::string ResultsJson(const CheckPlan& plan, const std::vector<ProbeResult>& results,
                        const board::CheckResults& kept, std::chrono::milliseconds took);

}  // namespace zelto::sysop
