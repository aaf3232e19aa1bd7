// Key input: characters from HostPollKey and keys without a character from
// the host's extended-key hook, merged into one stream of 16-bit key codes.
//
// A character is its 8-bit code widened with its sign (0xE9 is 0xFFE9); a key
// without a character is its PC scan code times 256. 0 is never a key.
#pragma once

#include <cstdint>

inline constexpr int16_t kKeyF1 = 0x3B00;
inline constexpr int16_t kKeyHome = 0x4700;
inline constexpr int16_t kKeyUp = 0x4800;
inline constexpr int16_t kKeyPgUp = 0x4900;
inline constexpr int16_t kKeyLeft = 0x4B00;
inline constexpr int16_t kKeyRight = 0x4D00;
inline constexpr int16_t kKeyEnd = 0x4F00;
inline constexpr int16_t kKeyDown = 0x5000;
inline constexpr int16_t kKeyPgDn = 0x5100;

inline constexpr int16_t kKeyEsc = 0x1B;

// Polls after a lone Esc before it counts as a key of its own.
inline constexpr int16_t kEscWaitPolls = 1000;

// The hook's one-key mailbox: HookKeyPending is 1 while HookKey, the key the
// hook took last, waits for KeyReader. A second key replaces the first.
extern uint8_t HookKeyPending;
extern int16_t HookKey;

// Handler kind 6: takes the nine extended keys the list knows (F1, Home, Up,
// PgUp, Left, Right, End, Down, PgDn) into the mailbox and returns 1; returns
// 0 for any other code and leaves the mailbox alone.
int16_t ExtendedKeyHook(int16_t code);

// Waits, polling, for the next key and returns its code. A waiting character
// comes before a waiting hook key. Esc "[" A/B/C/D become Up/Down/Right/Left;
// Esc followed by any other character gives that character; Esc alone gives
// Esc once kEscWaitPolls polls found nothing.
int16_t KeyReader();

// Back to the freshly loaded state: empty mailbox.
void ResetKeys();
