#include "board/board_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/fd.h"
#include "board/base64.h"

namespace zelto::board {
namespace {

// minisign's secret key, unencrypted ("kdf" none):
//   "Ed" | kdf 00 00 | "B2" | salt 32 | opslimit 8 | memlimit 8 |
//   key id 8 | secret 64 | BLAKE2b-256 of ("Ed" | key id | secret) 32
constexpr size_t kSecretBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
constexpr size_t kIdAt = 2 + 2 + 2 + 32 + 8 + 8;
constexpr size_t kSecretAt = kIdAt + 8;
constexpr size_t kCheckAt = kSecretAt + 64;
constexpr size_t kFileMax = 4096;  // more than either key file holds

constexpr const char kSecretComment[] = "untrusted comment: zelto board key: the secret half, never to be shown";

std::array<unsigned char, 32> Checksum(const unsigned char* bytes) {
  std::array<unsigned char, 32> sum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sum.size());
  crypto_generichash_update(&state, bytes, 2);                // "Ed"
  crypto_generichash_update(&state, bytes + kIdAt, 8 + 64);   // key id, secret
  crypto_generichash_final(&state, sum.data(), sum.size());
  return sum;
}

std::string Errno(const std::filesystem::path& path, const char* what) {
  return path.string() + ": " + what + ": " + std::strerror(errno);
}

// The first two lines of a small file of ours ("untrusted comment: ...",
// then the base64 line), read without following a link.
struct TwoLines {
  std::string comment, data;
};
TwoLines ReadKeyFile(int fd, const std::filesystem::path& path) {
  std::string bytes;
  char buffer[1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw KeyError(Errno(path, "cannot read"));
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kFileMax) throw KeyError(path.string() + ": not a key file (too long)");
  }
  TwoLines lines;
  const size_t first = bytes.find('\n');
  if (first == std::string::npos || !bytes.starts_with("untrusted comment:"))
    throw KeyError(path.string() + ": not a key file (no \"untrusted comment:\" line)");
  lines.comment = bytes.substr(0, first);
  const size_t second = bytes.find('\n', first + 1);
  lines.data = bytes.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  while (!lines.data.empty() && (lines.data.back() == '\r' || lines.data.back() == ' ')) lines.data.pop_back();
  return lines;
}

int OpenKeyFile(const std::filesystem::path& path) {
  // Non-blocking: a FIFO planted under the name never keeps the command waiting.
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Writes bytes under a temporary name beside path (O_EXCL, never a link),
// synced, then puts it at path: renamed over it when replace, else linked
// there, which fails when path exists.
void WriteKeyFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode, bool replace,
                  const uid_t* owner_uid, const gid_t* owner_gid) {
  std::filesystem::path temp;
  const Fd fd(CreateTemporary(path, mode, temp));
  if (!fd.ok()) throw KeyError(Errno(temp.empty() ? path : temp, "cannot create"));
  auto fail = [&](const char* what) {
    const std::string message = Errno(path, what);
    ::unlink(temp.c_str());
    throw KeyError(message);
  };
  // Exactly the mode, whatever the umask.
  if (::fchmod(fd.get(), mode) != 0) fail("cannot create");
  if (owner_uid != nullptr && ::fchown(fd.get(), *owner_uid, owner_gid ? *owner_gid : gid_t(-1)) != 0)
    fail("cannot give it to its owner");
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write");
    at += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail("cannot write");
  if (replace) {
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot write");
  } else {
    if (::link(temp.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) {
        ::unlink(temp.c_str());
        throw KeyError(path.string() + ": there is a key already");
      }
      fail("cannot write");
    }
    ::unlink(temp.c_str());
  }
}

void StartSodium() {
  static const bool started = sodium_init() >= 0;
  if (!started) throw KeyError("libsodium could not start");
}

}  // namespace

std::string PublicKey::Line() const {
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(id.data()), id.size());
  bytes.append(reinterpret_cast<const char*>(key.data()), key.size());
  return ToBase64(bytes);
}

std::string PublicKey::IdText() const {
  // minisign shows the id as a little-endian 64-bit number.
  char text[17];
  for (size_t i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", id[7 - i]);
  return std::string(text, 16);
}

std::optional<PublicKey> ParsePublicKey(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  const auto bytes = FromBase64(line);
  if (!bytes || bytes->size() != 2 + 8 + 32 || !bytes->starts_with("Ed")) return std::nullopt;
  PublicKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

SecretKey::~SecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

SecretKey::SecretKey(SecretKey&& other) noexcept : secret_(other.secret_), public_(other.public_) {
  sodium_memzero(other.secret_.data(), other.secret_.size());
}

std::array<unsigned char, 64> SecretKey::Sign(std::string_view message) const {
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_.data());
  return signature;
}

PublicKey CreateBoardKey(const std::filesystem::path& dir, bool replace, const uid_t* owner_uid,
                         const gid_t* owner_gid) {
  StartSodium();
  const BoardDir board(dir);
  const auto existing = board.Find(kKeyFileName);
  if (existing && !replace) throw KeyError(existing->string() + ": there is a key already");
  const std::filesystem::path key_path = existing.value_or(dir / kKeyFileName);
  const std::filesystem::path pub_path = board.Find(kPublicKeyFileName).value_or(dir / kPublicKeyFileName);

  SecretKey made;
  crypto_sign_keypair(made.public_.key.data(), made.secret_.data());
  randombytes_buf(made.public_.id.data(), made.public_.id.size());

  std::string secret(kSecretBytes, '\0');
  auto* raw = reinterpret_cast<unsigned char*>(secret.data());
  std::memcpy(raw, "Ed", 2);
  std::memcpy(raw + 4, "B2", 2);
  std::memcpy(raw + kIdAt, made.public_.id.data(), 8);
  std::memcpy(raw + kSecretAt, made.secret_.data(), 64);
  const auto sum = Checksum(raw);
  std::memcpy(raw + kCheckAt, sum.data(), sum.size());
  std::string file = std::string(kSecretComment) + "\n" + ToBase64(secret) + "\n";
  sodium_memzero(secret.data(), secret.size());
  try {
    WriteKeyFile(key_path, file, 0600, replace, owner_uid, owner_gid);
  } catch (...) {
    sodium_memzero(file.data(), file.size());
    throw;
  }
  sodium_memzero(file.data(), file.size());

  const std::string pub = "untrusted comment: minisign public key " + made.public_.IdText() + "\n" +
                          made.public_.Line() + "\n";
  WriteKeyFile(pub_path, pub, NewFileMode(pub_path) & 0644, true, owner_uid, owner_gid);
  SyncDirectory(dir);
  return made.public_;
}

std::optional<PublicKey> BoardPublicKey(const BoardDir& board) {
  const auto path = board.Find(kPublicKeyFileName);
  if (!path) return std::nullopt;
  const Fd fd(OpenKeyFile(*path));
  if (!fd.ok()) throw KeyError(Errno(*path, "cannot open"));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
    throw KeyError(path->string() + ": not a plain file");
  const TwoLines lines = ReadKeyFile(fd.get(), *path);
  auto key = ParsePublicKey(lines.data);
  if (!key) throw KeyError(path->string() + ": not a minisign public key");
  return key;
}

SecretKey LoadSecretKey(const BoardDir& board) {
  StartSodium();
  const auto path = board.Find(kKeyFileName);
  if (!path) throw KeyError("the board has no key (zelto key --new makes one)");
  const Fd fd(OpenKeyFile(*path));
  if (!fd.ok())
    throw KeyError(errno == ELOOP ? path->string() + ": a symbolic link, never followed for the key"
                                  : Errno(*path, "cannot open"));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
    throw KeyError(path->string() + ": not a plain file");
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    throw KeyError(path->string() + ": the secret key may be read or written by others (mode " + mode +
                   "): chmod 600 it, and make a new one with zelto key --new --replace if others may have read it");
  }
  TwoLines lines = ReadKeyFile(fd.get(), *path);
  auto bytes = FromBase64(lines.data);
  sodium_memzero(lines.data.data(), lines.data.size());
  if (!bytes || bytes->size() != kSecretBytes || !bytes->starts_with("Ed")) {
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    throw KeyError(path->string() + ": not a minisign secret key");
  }
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes->data());
  auto wipe = [&] { sodium_memzero(bytes->data(), bytes->size()); };
  if (raw[2] != 0 || raw[3] != 0) {
    wipe();
    throw KeyError(path->string() + ": the key is protected by a password, which a timer cannot give " +
                   "(make one without: minisign -G -W, or zelto key --new --replace)");
  }
  if (std::memcmp(raw + 4, "B2", 2) != 0 ||
      sodium_memcmp(Checksum(raw).data(), raw + kCheckAt, 32) != 0) {
    wipe();
    throw KeyError(path->string() + ": a damaged secret key (its checksum does not match)");
  }
  SecretKey key;
  std::memcpy(key.secret_.data(), raw + kSecretAt, 64);
  std::memcpy(key.public_.id.data(), raw + kIdAt, 8);
  wipe();
  crypto_sign_ed25519_sk_to_pk(key.public_.key.data(), key.secret_.data());
  if (const auto published = BoardPublicKey(board); published && !(*published == key.public_))
    throw KeyError("zelto.pub does not belong to zelto.key (zelto key --new --replace makes a new pair)");
  return key;
}

}  // namespace zelto::board
