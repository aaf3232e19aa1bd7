// What the fetch helper (zelto-fetch) does for zelto sync, in its own
// process: fetching a URL with libcurl and unpacking a ZIP archive's list
// with libzip. zelto itself links neither (sysop/sync/helper.h runs it).
#pragma once

#include <cstddef>
#include <string_view>

#include "sysop/sync/archive.h"
#include "sysop/sync/fetch.h"

namespace zelto::sysop::fetch {

// An http://, https:// or file:// URL (or a plain path) fetched as
// sysop/sync/fetch.h tells.
sync::FetchResult FetchUrl(const sync::FetchRequest& request);

// The list in a ZIP archive, picked as sysop/sync/archive.h tells. Throws
// std::runtime_error with one line.
sync::Member UnpackZip(std::string_view bytes, size_t max);

}  // namespace zelto::sysop::fetch
