// The lists a board follows: zelto.sources in the board directory, one
// source a line, in the order of priority (an address two sources list
// belongs to the first that adds it):
//
//   # the guide's list, and a friend's board
//   https://guide.example.org/syncterm.zip
//   https://friend.example.org/bbs/list.json --format json
//   https://other.example.org/bbs/list.json --key RWQ+HMkU91Ra1ZvDdBE5zhsB...
//   /srv/lists/local.csv
//
// A source is an https://, http:// or file:// URL or a plain path, with
// --format syncterm|csv|json when neither its name nor its server tells,
// and --key PUBKEY (minisign's one line) when its lists must be signed by
// that key (URL.minisig beside the list).
// Lines that are blank or start with "#" are kept as they are when the
// file is edited by zelto sync --add and --remove.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_key.h"
#include "board/files.h"
#include "sysop/formats/formats.h"

namespace zelto::sysop::sync {

inline constexpr std::string_view kSourcesFileName = "zelto.sources";

struct Source {
  std::string url;
  std::optional<formats::Format> format;
  std::optional<board::PublicKey> key;  // pinned: its lists must be signed by it
};

// One line of the file: a source, or a comment or blank line kept as text.
struct SourceLine {
  std::optional<Source> source;
  std::string text;
};

// The file's lines. Throws std::runtime_error "line N: ..." for a line that
// is no source.
std::vector<SourceLine> ParseSources(std::string_view bytes);
std::string WriteSources(const std::vector<SourceLine>& lines);

// Why url cannot be a source (a scheme other than https, http or file, a
// blank or control character in it); nothing when it can.
std::optional<std::string> BadSourceUrl(std::string_view url);

// The board's zelto.sources (no lines when there is none). Throws
// std::runtime_error naming the file.
std::vector<SourceLine> LoadSources(const board::BoardDir& board);

}  // namespace zelto::sysop::sync
