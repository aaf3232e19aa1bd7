#include "sysop/check/report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "board/ascii.h"

namespace zelto::sysop {
namespace {

using nlohmann::json;

std::string Seconds(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

// Boards tried: those not skipped for their private addresses.
std::array<size_t, kOutcomeCount> CountOutcomes(const std::vector<ProbeResult>& results) {
  std::array<size_t, kOutcomeCount> counts{};
  for (const ProbeResult& result : results)
    if (!result.skipped_private) ++counts[static_cast<size_t>(result.outcome)];
  return counts;
}

size_t Tried(const std::vector<ProbeResult>& results) {
  return static_cast<size_t>(std::count_if(results.begin(), results.end(),
                                           [](const ProbeResult& result) { return !result.skipped_private; }));
}

// Why an entry was not tried; kNone when it was.
Skip SkipOf(const PlannedEntry& entry, const std::vector<ProbeResult>& results) {
  if (entry.skip == Skip::kNone && results[entry.target].skipped_private) return Skip::kPrivate;
  return entry.skip;
}

// How many entries each reason skipped (kNone: those tried), in one pass
// over the plan.
class SkipCounts {
 public:
  SkipCounts(const CheckPlan& plan, const std::vector<ProbeResult>& results) {
    for (const PlannedEntry& entry : plan.entries()) ++counts_[static_cast<size_t>(SkipOf(entry, results))];
  }
  size_t operator[](Skip why) const { return counts_[static_cast<size_t>(why)]; }

 private:
  std::array<size_t, kSkipCount> counts_{};
};

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

json TimeOrNull(const std::optional<int64_t>& when) {
  return when ? json(board::FormatUtc(*when)) : json(nullptr);
}

}  // namespace

std::string ProgressLine(const ProbeProgress& progress) {
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(progress.most_left + std::chrono::milliseconds(999));
  return std::to_string(progress.done) + "/" + std::to_string(progress.total) + " checked, " +
         std::to_string(progress.answered) + " answered, " + std::to_string(progress.done - progress.answered) +
         " failed, at most " + std::to_string(left.count()) + " s left";
}

std::string SummaryText(const CheckPlan& plan, const std::vector<ProbeResult>& results,
                        std::chrono::milliseconds took) {
  const SkipCounts skipped(plan, results);
  const size_t checked_entries = skipped[Skip::kNone], tried = Tried(results);
  std::string text = "Checked " + Plural(tried, "board", "boards");
  if (checked_entries != tried) text += " (" + Plural(checked_entries, "entry", "entries") + ")";
  text += " in " + Seconds(took) + ".\n";
  const auto counts = CountOutcomes(results);
  for (size_t i = 0; i < kOutcomeCount; ++i) {
    if (counts[i] == 0 && i != static_cast<size_t>(Outcome::kAnswered)) continue;
    char row[64];
    const std::string_view words = OutcomeWords(static_cast<Outcome>(i));
    std::snprintf(row, sizeof row, "  %-14.*s %6zu\n", static_cast<int>(words.size()), words.data(), counts[i]);
    text += row;
  }
  const size_t phones = skipped[Skip::kPhone], others = skipped[Skip::kNoAddress], privates = skipped[Skip::kPrivate];
  if (phones + others + privates > 0) {
    std::vector<std::string> reasons;
    if (phones > 0) reasons.push_back(Plural(phones, "phone number", "phone numbers"));
    if (others > 0) reasons.push_back(std::to_string(others) + " not an address");
    if (privates > 0) reasons.push_back(Plural(privates, "private address", "private addresses"));
    text += "Skipped " + Plural(phones + others + privates, "entry", "entries") + ":";
    for (size_t i = 0; i < reasons.size(); ++i) text += (i == 0 ? " " : ", ") + reasons[i];
    text += ".\n";
  }
  return text;
}

std::string ChangesText(const CheckPlan& plan, const std::vector<ProbeResult>& results,
                        const board::CheckResults& before) {
  size_t came_back = 0, stopped = 0;
  for (size_t i = 0; i < results.size() && i < plan.keys().size(); ++i) {
    // A board skipped this time (its name now gives a private address) was
    // not tried, so it neither came back nor stopped.
    const board::CheckResult* last = before.Find(plan.keys()[i]);
    if (last == nullptr || results[i].skipped_private) continue;
    const bool answered_then = last->failures == 0 && last->last_answered.has_value();
    const bool answers_now = results[i].outcome == Outcome::kAnswered;
    came_back += !answered_then && answers_now;
    stopped += answered_then && !answers_now;
  }
  if (came_back + stopped == 0) return "";
  std::string text = "Since the last check:";
  if (came_back > 0) text += " " + std::to_string(came_back) + " came back" + (stopped > 0 ? "," : "");
  if (stopped > 0) text += " " + std::to_string(stopped) + " stopped answering";
  return text + ".\n";
}

std::string HistoryText(const board::CheckResult& result, bool utf8) {
  const size_t kept = result.tries.size();
  if (kept == 0) return "no history yet (it starts with the next check)";
  const size_t answered = board::AnsweredTries(result);
  std::string text = "answered " + std::to_string(answered) + " of the last " + std::to_string(kept) +
                     (kept == 1 ? " check" : " checks") + " since " +
                     board::FormatUtc(result.tries.front().when).substr(0, 10) + "  ";
  const char* yes = utf8 ? "\u2587" : "Y";
  const char* no = utf8 ? "\u2581" : "n";
  const char* none = utf8 ? "\u00b7" : ".";
  for (size_t i = kept; i < kStripTries; ++i) text += none;
  for (size_t i = kept > kStripTries ? kept - kStripTries : 0; i < kept; ++i)
    text += result.tries[i].answered() ? yes : no;
  return text;
}

bool Utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower;
    for (const char* c = value; *c != '\0'; ++c) lower += board::AsciiLower(*c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

std::string ResultsJson(const CheckPlan& plan, const std::vector<ProbeResult>& results,
                        const board::CheckResults& kept, std::chrono::milliseconds took) {
  json outcomes = json::object();
  const auto counts = CountOutcomes(results);
  for (size_t i = 0; i < kOutcomeCount; ++i) outcomes[std::string(OutcomeName(static_cast<Outcome>(i)))] = counts[i];
  json entries = json::array();
  for (const PlannedEntry& entry : plan.entries()) {
    json row = {{"entry", entry.entry}, {"name", entry.name}, {"number", entry.number}};
    if (const Skip skip = SkipOf(entry, results); skip != Skip::kNone) {
      row["outcome"] = "skipped";
      row["reason"] = skip == Skip::kPhone ? "phone number" : skip == Skip::kPrivate ? "private address" : "not an address";
      entries.push_back(std::move(row));
      continue;
    }
    const ProbeResult& result = results[entry.target];
    const std::string& key = plan.keys()[entry.target];
    row["address"] = key;
    row["outcome"] = OutcomeName(result.outcome);
    row["phase"] = PhaseName(result.phase);
    row["banner"] = result.banner;
    row["detail"] = result.detail;
    row["connected_to"] = result.address.empty() ? json(nullptr) : json(result.address);
    row["ms"] = result.elapsed.count();
    if (const board::CheckResult* stored = kept.Find(key)) {
      row["last_tried"] = board::FormatUtc(stored->last_tried);
      row["last_answered"] = TimeOrNull(stored->last_answered);
      row["failures"] = stored->failures;
      row["failing_since"] = TimeOrNull(stored->failing_since);
    }
    entries.push_back(std::move(row));
  }
  const SkipCounts skipped(plan, results);
  const json document = {
      {"checked", Tried(results)},
      {"seconds", static_cast<double>(took.count()) / 1000.0},
      {"outcomes", outcomes},
      {"skipped",
       {{"phone_number", skipped[Skip::kPhone]},
        {"not_an_address", skipped[Skip::kNoAddress]},
        {"private_address", skipped[Skip::kPrivate]}}},
      {"results", entries},
  };
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace zelto::sysop
