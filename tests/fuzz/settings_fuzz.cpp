// The settings reader over any bytes a zelto.ini may hold: it never reads or
// writes past a value's room, a value never holds a line end or a blank
// other than a space, and a key on a line of its own after whatever the file
// holds is read as it stands, so no line of the file runs into the next.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "board/settings_file.h"

using zelto::board::kLargestSettingsFile;
using zelto::board::SettingsFile;

namespace {

// The keys the list reads, and the ones that stand in sample files.
constexpr const char* kKeys[] = {
    "View_X_Pos", "View_Y_Pos", "View_High", "View_Low", "View_Lines", "Name_X", "Name_Y",
    "Skizzo_X", "Skizzo_Y", "Number_X", "Number_Y", "HDSize_X", "HDSize_Y", "Nodes_X",
    "Nodes_Y", "Speed_X", "Speed_Y", "Comment_X", "Comment_Y", "Comment2_X", "Comment2_Y",
    "Size_Name", "Size_Skizzo", "Size_Number", "Size_HDSize", "Size_Nodes", "Size_Speed",
    "Size_Comment1", "Size_Comment2", "Info_Delay", "Info_Color", "EnterPEX", "Status_X",
    "Status_Y", "Status_Color", "Del_Level", "Add_Level", "Shure_X", "Shure_Y", "Info_Wait",
    "EnterX", "Find_Length", "Menu_X", "Add_String",
};

void CheckValues(const SettingsFile& settings) {
  for (const char* key : kKeys) {
    for (int room : {1, 5, 30, 300}) {
      // Exactly room bytes, so the sanitizer sees a write past them.
      std::string buffer(static_cast<size_t>(room), '\x7f');
      if (!settings.Get(key, buffer.data(), room)) {
        FUZZ_CHECK(buffer == std::string(static_cast<size_t>(room), '\x7f'));
        continue;
      }
      const size_t length = ::strnlen(buffer.data(), buffer.size());
      FUZZ_CHECK(length < static_cast<size_t>(room));
      const std::string_view value(buffer.data(), length);
      FUZZ_CHECK(value.find_first_of("\n\r\v\f\t") == std::string_view::npos);
      FUZZ_CHECK(value.size() <= zelto::board::kLongestSettingsLine);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SettingsFile settings = SettingsFile::Parse(text);
  FUZZ_CHECK((settings.status() == SettingsFile::Status::kTooLarge) == (size > kLargestSettingsFile));
  CheckValues(settings);

  const std::string with_key = std::string(text) + "\nView_X_Pos = 77 ; the last word\n";
  if (with_key.size() > kLargestSettingsFile) return 0;
  const SettingsFile after = SettingsFile::Parse(with_key);
  char value[5] = "";
  FUZZ_CHECK(after.Get("View_X_Pos", value, sizeof value));
  FUZZ_CHECK(std::string_view(value) == "77");
  CheckValues(after);
  return 0;
}
