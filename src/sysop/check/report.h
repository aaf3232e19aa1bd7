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

// Every entry in list order, with its result and what zelto.chk now holds
// for its address, and the same counts as the summary; one JSON document.
std::string ResultsJson(const CheckPlan& plan, const std::vector<ProbeResult>& results,
                        const board::CheckResults& kept, std::chrono::milliseconds took);

}  // namespace zelto::sysop
