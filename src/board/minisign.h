// Detached signatures in minisign's format, made and checked with
// libsodium (Ed25519, BLAKE2b-512):
//
//   untrusted comment: <one line, not signed>
//   base64("ED" | key id 8 | Ed25519 signature of BLAKE2b-512(file) 64)
//   trusted comment: <one line>
//   base64(Ed25519 signature of (the 64-byte signature above | the
//          trusted comment's text) 64)
//
// "ED" is the prehashed form minisign makes by default; the legacy "Ed"
// form (the signature over the file itself, minisign -l) is checked too.
// The trusted comment is covered by the second signature, so what it says
// (when the list was made) cannot be changed without the key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "board/board_key.h"

namespace zelto::board {

// The signature file for message, signed with key: the four lines above.
// The comments must be single lines (a line break in either is made a blank).
std::string MinisignSign(const SecretKey& key, std::string_view message, std::string_view trusted_comment,
                         std::string_view untrusted_comment);

struct MinisignCheck {
  bool good = false;
  std::string trusted_comment;  // when good
  std::string error;            // else: why, one line
};

// Checks signature (a signature file's text) over message with key: its key
// id, the signature and the trusted comment's signature.
MinisignCheck MinisignVerify(const PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace zelto::board
