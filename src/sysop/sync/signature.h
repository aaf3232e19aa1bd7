// A signed source's list: checked over the exact bytes fetched, before they
// are read, against the key its zelto.sources line pins, and refused when
// it was made before the last list accepted from that source (an old list
// and its signature served again: a replay).
//
// When a list was made is what its signature's trusted comment says:
// "generated:TIME" as zelto export --sign writes it, else the
// "timestamp:SECONDS" that minisign -S writes by default. A signature whose
// trusted comment tells neither is refused, since nothing then stops a replay,
// and so is one made more than a day after this machine's time: taken, it
// would make every list signed at the right time look older.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_key.h"

namespace zelto::sysop::sync {

// Where a list's signature is: its URL (or path) with ".minisig" added.
std::string SignatureUrl(std::string_view list_url);

// When the list was made, from a trusted comment; nothing when it tells not.
std::optional<int64_t> SignedTime(std::string_view trusted_comment);

struct SignedList {
  bool good = false;
  int64_t made = 0;   // when good: the list's time (Unix seconds)
  std::string error;  // else: why, one line
};

// Checks signature (the .minisig file's text) over list with key; last is
// the time of the last list accepted from the source, when there was one,
// and now this machine's time.
SignedList CheckSignedList(const board::PublicKey& key, std::string_view list, std::string_view signature,
                           std::optional<int64_t> last, int64_t now);

// How far ahead of this machine's clock a list's time may be.
inline constexpr int64_t kClockSkewMax = 24 * 60 * 60;

}  // namespace zelto::sysop::sync
