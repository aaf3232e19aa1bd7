#include "plugin/shell/keys.h"

#include "call_table/host_services.h"

uint8_t HookKeyPending = 0;
int16_t HookKey = 0;

namespace {
constexpr int16_t kHookKeys[] = {kKeyF1,    kKeyHome, kKeyUp,   kKeyPgUp, kKeyLeft,
                                 kKeyRight, kKeyEnd,  kKeyDown, kKeyPgDn};

constexpr int16_t kIntroducer = '[';

// The third character of Esc "[" x, and the key it stands for.
struct CursorSequence {
  int16_t final_char;
  int16_t key;
};
constexpr CursorSequence kCursorSequences[] = {
    {'A', kKeyUp},
    {'B', kKeyDown},
    {'C', kKeyRight},
    {'D', kKeyLeft},
};

// Where KeyReader stands in a sequence.
enum ReaderState { kPlain, kAfterEsc, kAfterIntroducer };

// The next character from the host, widened with its sign; 0 when none waits.
int16_t PollChar() { return static_cast<int16_t>(HostPollKey()); }

int16_t TranslateFinal(int16_t ch) {
  for (const CursorSequence& sequence : kCursorSequences)
    if (sequence.final_char == ch) return sequence.key;
  return ch;
}
}  // namespace

int16_t ExtendedKeyHook(int16_t code) {
  for (int16_t key : kHookKeys) {
    if (key == code) {
      HookKeyPending = 1;
      HookKey = code;
      return 1;
    }
  }
  return 0;
}

int16_t KeyReader() {
  ReaderState state = kPlain;
  int16_t ch = 0;
  for (;;) {
    while (ch == 0) {
      ch = PollChar();
      if (ch == 0 && HookKeyPending != 0) {
        // A key from the hook ends whatever sequence was under way.
        HookKeyPending = 0;
        return HookKey;
      }
    }
    switch (state) {
      case kPlain: {
        if (ch != kKeyEsc) return ch;
        int16_t next = 0;
        for (int16_t poll = 0; poll < kEscWaitPolls && next == 0; ++poll) next = PollChar();
        if (next == 0) return kKeyEsc;
        state = kAfterEsc;
        ch = next;  // acted on at once, without polling
        break;
      }
      case kAfterEsc:
        if (ch != kIntroducer) return ch;
        state = kAfterIntroducer;
        ch = 0;
        break;
      case kAfterIntroducer:
        return TranslateFinal(ch);
    }
  }
}

void ResetKeys() {
  HookKeyPending = 0;
  HookKey = 0;
}
