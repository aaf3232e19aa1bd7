#include "board/screen_file.h"

#include "board/durable.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace zelto::board {
namespace {

constexpr size_t kSauceSize = 128;
constexpr size_t kCommentLineSize = 64;
constexpr std::string_view kCommentId = "COMNT";
// Screen files are a few kilobytes; a larger file is not a screen and is
// not sent at all.
constexpr std::uintmax_t kLargestScreen = 1 << 20;

}  // namespace

std::string_view ScreenContent(std::string_view file) {
  if (file.size() >= kSauceSize && file.substr(file.size() - kSauceSize).starts_with("SAUCE00")) {
    const size_t sauce = file.size() - kSauceSize;
    const size_t comments = static_cast<uint8_t>(file[sauce + 104]);
    file = file.substr(0, sauce);
    const size_t block = kCommentId.size() + comments * kCommentLineSize;
    if (comments > 0 && file.size() >= block && file.substr(file.size() - block).starts_with(kCommentId))
      file.remove_suffix(block);
  }
  if (size_t eof = file.find('\x1A'); eof != std::string_view::npos) file = file.substr(0, eof);
  return file;
}

std::optional<std::string> ReadScreenFile(const std::filesystem::path& path) {
  std::string data;
  if (ReadWholeFile(path, data, kLargestScreen) != 0 || data.size() > kLargestScreen) return std::nullopt;
  return data;
}

}  // namespace zelto::board
