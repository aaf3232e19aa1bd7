// Screen wipes: six animated ways of clearing rows 1 to 24, one picked at
// random for every wipe. A wipe sets no colour and reads no keys.
#pragma once

#include <cstdint>

// Picks an effect and plays it.
void ScreenWipe();

// Seeds the host's generator with the low 16 bits of the time and yields an
// effect number, 0 to 5.
int16_t PickWipeEffect();
