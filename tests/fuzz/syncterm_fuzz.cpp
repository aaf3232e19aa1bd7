// The syncterm.lst reader over any bytes a downloaded dialing directory may hold.
#include <cstdint>

#include "formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::CheckFormat(zelto::sysop::formats::Format::kSyncterm, data, size);
  return 0;
}
