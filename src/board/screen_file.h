// Screen files: the board's own ANSI art.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::board {

// The part of a screen file to send: the bytes before the end-of-file mark
// 0x1A, without a SAUCE record (and its comment block) at the end.
std::string_view ScreenContent(std::string_view file);

// Reads the screen file at path whole; nothing when it cannot be read or is
// larger than a megabyte (no screen is; such a file is not sent at all).
std::optional<std::string> ReadScreenFile(const std::filesystem::path& path);

}  // namespace zelto::board
