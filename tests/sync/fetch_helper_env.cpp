// The sync tests run this build's fetch helper, not an installed one (a test
// that sets its own keeps it).
#include <cstdlib>

namespace {
const bool kBuiltHelper = ::setenv("ZELTO_FETCH_HELPER", ZELTO_FETCH_HELPER_BUILT, 0) == 0;
}  // namespace
