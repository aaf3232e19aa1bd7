// Running the fetch helper, zelto-fetch: the program that holds what only
// zelto sync needs to reach a list (libcurl with its TLS stack, libzip), so
// that the zelto every door caller runs maps none of it. It is run without
// a shell and without arguments; the request goes to its standard input
// and its answer is read from its standard output (sysop/sync/wire.h),
// bounded by the reader's limits and the time given.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysop/sync/wire.h"

namespace zelto::sysop::sync {

// The helper zelto runs: $ZELTO_FETCH_HELPER when set, else zelto-fetch
// beside the running zelto (a build tree), else the installed one (found
// from zelto's own folder, then at the path it was built for). nullopt
// with why when none is there.
std::optional<std::string> HelperPath(std::string& why);

// Sends the request (its parts one after another) to a new helper and feeds its answer to reader, all within
// `within`. An empty string when the helper answered in full and exited 0;
// else one line: the helper is missing or could not start, stopped, took
// too long, or answered what the reader refuses or less than a whole answer.
std::string AskHelper(const std::vector<std::string_view>& request, std::chrono::milliseconds within,
                      wire::Reader& reader);

// Whether text is one line without control codes (as every field of an
// answer that zelto prints or sends back must be).
bool PrintableLine(std::string_view text);

}  // namespace zelto::sysop::sync
