// Shared set-up of the plug-in tests: a board laid out like the sample one
// (list window at column 5, rows 6 to 15; status line at (20, 22)), a caller
// allowed to add and delete, and a few shorthands.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "plugin/screens/colour_text.h"
#include "plugin/screens/list_window.h"
#include "plugin/screens/screen_wipe.h"
#include "plugin/settings/settings.h"
#include "plugin/shell/keys.h"
#include "plugin/shell/plugin.h"
#include "plugin/store/entries.h"
#include "test_host/test_host.h"

namespace plugin_test {

using test_host::Entries;
using test_host::Key;
using test_host::Names;
using test_host::Op;
using test_host::Record;
using test_host::TestHost;

inline constexpr char kEntryFile[] = "zelto.dat";
inline constexpr char kQuit[] = "\x11";  // Ctrl-Q
inline constexpr int kWindowColumn = 5;
inline constexpr int kWindowRow = 6;
inline constexpr int kHighColour = 31;
inline constexpr int kLowColour = 3;

class PluginTest : public ::testing::Test {
 protected:
  PluginTest() { host.Settings(test_host::kBoardSettings).AccessLevel(100); }

  std::string& file() { return host.File(kEntryFile); }

  // The Name shown on row r (0-based) of the list window.
  std::string WindowName(int r) const {
    std::string text = host.Text(kWindowRow + r, kWindowColumn + 1, 24);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // Fills the whole screen with '#' so that blanking shows.
  void FillScreen() {
    host.Call([] {
      for (int16_t row = 1; row <= 25; ++row) {
        HostGotoXY(1, row);
        for (int c = 0; c < 80; ++c) HostPutChar('#');
      }
    });
  }

  TestHost host;
};

}  // namespace plugin_test
