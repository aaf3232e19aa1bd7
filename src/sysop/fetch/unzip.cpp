#include "sysop/fetch/fetcher.h"

#include <zip.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "board/ascii.h"

namespace zelto::sysop::fetch {
namespace {

std::string BaseName(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// A member's name for a message: printable ASCII only.
std::string Shown(std::string_view name) {
  std::string out;
  for (const char c : name) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

}  // namespace

sync::Member UnpackZip(std::string_view bytes, size_t max) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) throw std::runtime_error("not a ZIP archive that can be read");
  zip_t* opened = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (opened == nullptr) {
    zip_source_free(source);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("a damaged ZIP archive (" + why + ")");
  }
  zip_error_fini(&error);
  const std::unique_ptr<zip_t, int (*)(zip_t*)> archive(opened, zip_close);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::string> names;
  std::optional<zip_uint64_t> named, only;
  size_t lists = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr || std::string_view(name).ends_with("/")) continue;  // a folder
    names.push_back(name);
    const std::string base = BaseName(name);
    if (!named && board::EqualNoCase(base, "syncterm.lst")) named = static_cast<zip_uint64_t>(i);
    if (board::EndsWithNoCase(base, ".lst") || board::EndsWithNoCase(base, ".csv") ||
        board::EndsWithNoCase(base, ".json")) {
      ++lists;
      only = static_cast<zip_uint64_t>(i);
    }
  }
  std::optional<zip_uint64_t> pick = named ? named : (lists == 1 ? only : std::nullopt);
  if (!pick) {
    std::string listed;
    for (size_t i = 0; i < names.size() && i < 20; ++i) listed += (i ? ", " : "") + Shown(names[i]);
    if (names.size() > 20) listed += ", ...";
    throw std::runtime_error(std::string(lists == 0 ? "no list" : "more than one list") +
                             " in the ZIP archive (no syncterm.lst, and not one .lst, .csv or .json" +
                             (names.empty() ? "; it is empty)" : "; it holds " + listed + ")"));
  }

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), *pick, 0, &stat) != 0) throw std::runtime_error("a damaged ZIP archive");
  sync::Member member{zip_get_name(archive.get(), *pick, 0), {}};
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > max)
    throw std::runtime_error(Shown(member.name) + " in the ZIP archive is larger than 64 MiB, which no list of boards is");
  const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive.get(), *pick, 0), zip_fclose);
  if (!file) throw std::runtime_error(Shown(member.name) + " in the ZIP archive cannot be unpacked (" +
                                      zip_strerror(archive.get()) + ")");
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0)
      throw std::runtime_error(Shown(member.name) + " in the ZIP archive is damaged (" +
                               zip_file_strerror(file.get()) + ")");
    if (got == 0) break;
    // The size the archive states is not trusted: the bytes unpacked are.
    if (member.bytes.size() + static_cast<size_t>(got) > max)
      throw std::runtime_error(Shown(member.name) + " in the ZIP archive is larger than 64 MiB, which no list of boards is");
    member.bytes.append(buffer, static_cast<size_t>(got));
  }
  return member;
}

}  // namespace zelto::sysop::fetch
