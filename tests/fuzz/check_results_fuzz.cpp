// zelto.chk as a damaged or hand-edited file may hold it: parsing never
// fails but by saying so, and whatever it keeps is written back and read
// again unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "board/check_results.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  size_t dropped = 0;
  const auto results = zelto::board::ParseCheckResults(text, error, dropped);
  if (!results) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  const std::string written = zelto::board::FormatCheckResults(*results);
  FUZZ_CHECK(fuzz::IsUtf8(written));
  size_t dropped_again = 0;
  const auto again = zelto::board::ParseCheckResults(written, error, dropped_again);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(dropped_again == 0);
  FUZZ_CHECK(*again == *results);
  return 0;
}
