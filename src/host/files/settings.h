// The settings file: Key=Value lines, read with inih.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zelto::host {

// Looks key up in the settings file at path and stores its value in buffer:
// at most room - 1 characters and a terminating zero. Keys match without
// regard to case; spaces around "=" do not count; lines starting with ";" or
// "#" and section headers are skipped; a ";" after a blank starts a comment.
// When a key stands twice the later value wins. Returns true when the key was
// found; a missing file or key leaves buffer as it was.
bool ReadSetting(const std::filesystem::path& path, std::string_view key, char* buffer, int room);

}  // namespace zelto::host
