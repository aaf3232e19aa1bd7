// The settings file: Key=Value lines, parsed with inih, once per run.
//
// Syntax: keys match without regard to case; blanks around "=" do not count;
// lines starting with ";" or "#" and section headers are skipped; a ";" after
// a blank starts a comment. When a key stands twice the later value wins.
//
// Lines are handed to inih whole: a line longer than kLongestSettingsLine
// bytes is cut there and the rest of it dropped, so an overlong comment never
// turns into lines of its own. CR, VT and FF count as blanks (CR LF and LF CR
// line ends read alike), blanks at the start of a line are dropped (inih
// would read an indented line as the previous value going on), and so are
// zero bytes. A file larger than kLargestSettingsFile is damaged and gives no
// key at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "board/files.h"

namespace zelto::board {

// A setting's number as the door reads it: optional blanks, an optional
// sign, then digits; the rest is ignored, the value wraps to 16 bits. Null
// or empty is 0.
int16_t TextToInt(const char* text);

inline constexpr size_t kLongestSettingsLine = 196;  // inih's line buffer, 200, less its line end and zero
inline constexpr size_t kLargestSettingsFile = 64 * 1024;

class SettingsFile {
 public:
  enum class Status {
    kRead,      // read and parsed
    kMissing,   // no such file, or it cannot be read
    kTooLarge,  // larger than kLargestSettingsFile: refused as damaged
  };

  // The settings in text, as if it were the file's content.
  static SettingsFile Parse(std::string_view text);
  // Reads the file at path once and parses it.
  static SettingsFile Load(const std::filesystem::path& path);

  Status status() const { return status_; }

  // Stores key's value in buffer: at most room - 1 characters and a
  // terminating zero. Returns true when the key was found; a missing key
  // leaves buffer as it was.
  bool Get(std::string_view key, char* buffer, int room) const;

 private:
  static int OnKey(void* self, const char* section, const char* name, const char* value);
  Status status_ = Status::kMissing;
  std::map<std::string, std::string> values_;  // by key in lower case
};

// Looks key up in the settings file at path (SettingsFile::Load, then Get).
bool ReadSetting(const std::filesystem::path& path, std::string_view key, char* buffer, int room);

// The settings files of one run: each is found in the board directory (its
// name without regard to case), read and parsed at its first look-up, and
// kept for the rest of the run, so the plug-in's look-up of every key costs
// one read of the file in all.
class RunSettings {
 public:
  explicit RunSettings(const BoardDir& board) : board_(board) {}

  // Looks key up in the board's file_name as SettingsFile::Get does; false
  // also when there is no such file.
  bool Read(std::string_view file_name, std::string_view key, char* buffer, int room);

 private:
  const BoardDir& board_;
  std::map<std::string, SettingsFile> files_;  // by file name in lower case
};

}  // namespace zelto::board
