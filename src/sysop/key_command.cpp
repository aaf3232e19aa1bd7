// zelto key: the board's identity, an Ed25519 key pair (board/board_key.h).
// Prints the public key; --new makes a pair for a board that has none, and
// only with --replace over one that it has, since every board that pinned
// the old key then refuses this board's lists until its sysop pins the new.
#include <cstdio>

#include "board/board_key.h"
#include "sysop/board_commands.h"

namespace zelto::sysop {
namespace {

int RunKey(Invocation& call) {
  call.options.NoPlain();
  const bool make = call.options.Has("--new");
  const bool replace = call.options.Has("--replace");
  if (replace && !make) throw Failure::Usage("--replace goes with --new");
  try {
    if (make) {
      if (!replace && call.board.Find(board::kKeyFileName))
        throw Failure::Work(
            "the board has a key already; zelto key --new --replace makes a new one, and every board that "
            "follows this one must then pin the new key");
      const board::PublicKey key = board::CreateBoardKey(call.board.root(), replace);
      std::fprintf(call.out, "%s\n", key.Line().c_str());
      std::fprintf(stderr, "zelto key: a new key pair (key id %s): the secret in zelto.key, the public key in zelto.pub\n",
                   key.IdText().c_str());
      return kDone;
    }
    auto key = board::BoardPublicKey(call.board);
    if (!key && call.board.Find(board::kKeyFileName)) {
      // zelto.pub lost beside the secret: the key is still the secret's, and
      // --new would refuse, so tell it from there.
      key = board::LoadSecretKey(call.board).public_key();
      std::fprintf(stderr, "zelto key: zelto.pub is missing; this is the public half of zelto.key\n");
    }
    if (!key) throw Failure::Work("the board has no key (zelto key --new makes one)");
    std::fprintf(call.out, "%s\n", key->Line().c_str());
  } catch (const board::KeyError& error) {
    throw Failure::Work(error.what());
  }
  return kDone;
}

constexpr OptionRule kKeyOptions[] = {{"--new", false}, {"--replace", false}};

}  // namespace

const Command kKeyCommand = {
    "key", "the board's public key (its identity), or a new key pair",
    "usage: zelto key [--new [--replace]]\n"
    "Prints the board's public key, one line in minisign's format: what a board\n"
    "that follows this one pins to check this board's signed lists, and the name\n"
    "of this board's own entries in the lists it exports. The secret half is in\n"
    "zelto.key (mode 0600, never printed or exported), the public key in zelto.pub.\n"
    "  --new               make a key pair (zelto init makes one for a new board)\n"
    "  --replace           with --new: replace the board's key; every board that\n"
    "                      pinned the old one refuses this board's lists until it\n"
    "                      pins the new\n",
    kKeyOptions, RunKey};

}  // namespace zelto::sysop
