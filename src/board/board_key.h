// The board's identity: an Ed25519 key pair (libsodium), in minisign's
// formats so that a sysop can use the minisign tool on either half.
//
//   zelto.key   the secret: minisign's secret key file, unencrypted (so a
//               timer can sign with it), mode 0600. Created with O_EXCL and
//               never through a symbolic link; refused when the group or
//               others may read it. Never printed, exported or journalled.
//   zelto.pub   the public key: minisign's public key file, its second line
//               the key as one line a person can paste (base64 of "Ed", an
//               8-byte key id and the 32-byte key).
//
// The public key names this board to the boards that follow it; the door
// and the commands that only need the name read zelto.pub and never open
// the secret.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "board/files.h"

namespace zelto::board {

inline constexpr std::string_view kKeyFileName = "zelto.key";
inline constexpr std::string_view kPublicKeyFileName = "zelto.pub";

// A key file missing, damaged, unsafe or not to be replaced: one line.
class KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  std::array<unsigned char, 8> id{};    // minisign's key id
  std::array<unsigned char, 32> key{};  // Ed25519

  // minisign's one line: base64 of "Ed" + id + key (56 characters).
  std::string Line() const;
  // The id as minisign shows it: 16 upper-case hex digits.
  std::string IdText() const;
  bool operator==(const PublicKey&) const = default;
};

// A public key from its one line (blanks around it allowed); nothing for a
// line that is not one.
std::optional<PublicKey> ParsePublicKey(std::string_view line);

// The secret half, in memory only while it signs; wiped when it goes.
class SecretKey {
 public:
  SecretKey() = default;
  ~SecretKey();
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  // The moved-from key is wiped.
  SecretKey(SecretKey&& other) noexcept;

  const PublicKey& public_key() const { return public_; }
  // The 64-byte signature of message (Ed25519).
  std::array<unsigned char, 64> Sign(std::string_view message) const;

 private:
  friend SecretKey LoadSecretKey(const BoardDir& board);
  friend PublicKey CreateBoardKey(const std::filesystem::path& dir, bool replace, const uid_t* owner_uid,
                                  const gid_t* owner_gid);
  std::array<unsigned char, 64> secret_{};
  PublicKey public_;
};

// Makes a new key pair in the board directory dir: zelto.key, then
// zelto.pub. An existing zelto.key is refused unless replace (then both
// are written under temporary names and renamed over the old ones). The
// owner, when given, is given the files (a service's board made by root).
// Throws KeyError.
PublicKey CreateBoardKey(const std::filesystem::path& dir, bool replace, const uid_t* owner_uid = nullptr,
                         const gid_t* owner_gid = nullptr);

// The board's public key from zelto.pub: nothing when the board has none.
// Throws KeyError for a damaged one.
std::optional<PublicKey> BoardPublicKey(const BoardDir& board);

// The board's secret key from zelto.key. Throws KeyError when there is
// none, when it is no plain file (a link, a pipe), when the group or
// others may read it, when it is damaged, or when it does not belong to
// zelto.pub.
SecretKey LoadSecretKey(const BoardDir& board);

}  // namespace zelto::board
