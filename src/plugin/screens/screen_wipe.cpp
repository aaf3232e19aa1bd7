#include "plugin/screens/screen_wipe.h"

#include "plugin/screens/fill_text.h"
#include "call_table/host_services.h"

namespace {
constexpr int16_t kColumns = 80;
constexpr int16_t kRows = 24;

// A run of rows: the first row and the step from one row to the next.
struct RowRun {
  int16_t first;
  int16_t step;
};

// One effect: steps of one or two rows cleared (each from column 0 to the end
// of the line), or steps of one cell blanked, column by column, top to bottom.
struct WipeEffect {
  int16_t steps;
  int16_t rows_per_step;  // 1 or 2; 0: cells
  RowRun first;
  RowRun second;
  int32_t pause_ms;  // after each step
};
constexpr WipeEffect kWipeEffects[] = {
    {kRows, 1, {kRows, -1}, {}, 50},             // bottom to top
    {kRows, 1, {kRows, -1}, {}, 50},             // bottom to top again
    {kRows, 1, {1, 1}, {}, 50},                  // top to bottom
    {kRows / 2, 2, {1, 1}, {kRows, -1}, 100},    // from both edges to the middle
    {kRows / 2 + 1, 2, {12, -1}, {12, 1}, 100},  // from the middle to both edges
    {kColumns * kRows, 0, {}, {}, 2},            // cell by cell, left to right
};
constexpr int16_t kEffectCount = sizeof kWipeEffects / sizeof kWipeEffects[0];

void ClearRow(int16_t row) {
  HostGotoXY(0, row);
  HostClearEol();
}

void BlankCell(int16_t column, int16_t row) {
  HostGotoXY(column, row);
  HostPrint(Blanks(1));
}

void PlayEffect(const WipeEffect& effect) {
  for (int16_t step = 0; step < effect.steps; ++step) {
    if (effect.rows_per_step == 0) {
      BlankCell(step / kRows + 1, step % kRows + 1);
    } else {
      ClearRow(effect.first.first + step * effect.first.step);
      if (effect.rows_per_step == 2) ClearRow(effect.second.first + step * effect.second.step);
    }
    HostDelay(effect.pause_ms);
  }
}
}  // namespace

int16_t PickWipeEffect() {
  int32_t now = 0;
  const uint16_t seed = static_cast<uint16_t>(HostTime(&now));
  HostSeedRandom(seed);
  return static_cast<int16_t>(HostRandom() % kEffectCount);
}

void ScreenWipe() {
  const int16_t effect = PickWipeEffect();
  // HostRandom is never negative; a host that broke that would still get a wipe.
  PlayEffect(kWipeEffects[effect >= 0 ? effect : -effect]);
}
