// A source handed out as a ZIP archive (the BBS guides put their
// syncterm.lst in one, beside other clients' lists): which member is the
// list, unpacked by the fetch helper (zelto-fetch, which holds libzip), so
// that a damaged or hostile archive is read outside zelto.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::sysop::sync {

// True when bytes begin as a ZIP archive does.
bool IsZip(std::string_view bytes);

struct Member {
  std::string name;
  std::string bytes;
};

// The list in the archive: the member named syncterm.lst (without regard to
// case, in any folder), else the only member whose name ends in .lst, .csv
// or .json. Throws std::runtime_error for a damaged archive, a member larger
// than max once unpacked, and an archive where neither rule picks one (the
// message names its members).
Member ListInArchive(std::string_view bytes, size_t max);

}  // namespace zelto::sysop::sync
