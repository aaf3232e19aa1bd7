// Times as every file and output of zelto writes them, in UTC:
// "2026-11-01T04:00:02Z" (ISO 8601, always four digits of year, so that the
// texts sort as the times do and read back).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::board {

// The time, Unix seconds; one outside the years 0000 to 9999 is written as
// the nearest end of them.
std::string FormatUtc(int64_t when);
// The time a FormatUtc text gives; nothing for any other text.
std::optional<int64_t> ParseUtc(std::string_view text);

}  // namespace zelto::board
