// Base64 (RFC 4648, with padding), as minisign's key and signature lines
// hold it, through libsodium.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::board {

std::string ToBase64(std::string_view bytes);
// Nothing for text that is not base64 whole (no blanks, no line breaks).
std::optional<std::string> FromBase64(std::string_view text);

}  // namespace zelto::board
