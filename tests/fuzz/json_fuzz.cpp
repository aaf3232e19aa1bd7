// The JSON reader over any bytes a stranger may hand over.
#include <cstdint>

#include "formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::CheckFormat(zelto::sysop::formats::Format::kJson, data, size);
  return 0;
}
