#include "board/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "board/base64.h"

namespace zelto::board {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kSignatureFileMax = 8192;  // minisign's comments are short lines

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

std::array<unsigned char, crypto_generichash_BYTES_MAX> Prehash(std::string_view message) {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  return hash;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace

std::string MinisignSign(const SecretKey& key, std::string_view message, std::string_view trusted_comment,
                         std::string_view untrusted_comment) {
  const std::string trusted = OneLine(trusted_comment);
  const auto hash = Prehash(message);
  const auto signature =
      key.Sign(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
  std::string first = "ED";
  first.append(reinterpret_cast<const char*>(key.public_key().id.data()), 8);
  first.append(reinterpret_cast<const char*>(signature.data()), signature.size());
  std::string global(reinterpret_cast<const char*>(signature.data()), signature.size());
  global += trusted;
  const auto global_signature = key.Sign(global);
  return std::string(kUntrusted) + OneLine(untrusted_comment) + "\n" + ToBase64(first) + "\n" +
         std::string(kTrusted) + trusted + "\n" +
         ToBase64(std::string_view(reinterpret_cast<const char*>(global_signature.data()), global_signature.size())) +
         "\n";
}

MinisignCheck MinisignVerify(const PublicKey& key, std::string_view message, std::string_view signature) {
  MinisignCheck check;
  if (sodium_init() < 0) {
    check.error = "libsodium could not start";
    return check;
  }
  if (signature.size() > kSignatureFileMax) {
    check.error = "not a minisign signature (too long)";
    return check;
  }
  const auto lines = Lines(signature);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    check.error = "not a minisign signature";
    return check;
  }
  const auto first = FromBase64(lines[1]);
  const auto global = FromBase64(lines[3]);
  if (!first || first->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    check.error = "not a minisign signature";
    return check;
  }
  const bool prehashed = first->starts_with("ED");
  if (!prehashed && !first->starts_with("Ed")) {
    check.error = "a signature of a kind minisign does not make";
    return check;
  }
  PublicKey signer;
  std::memcpy(signer.id.data(), first->data() + 2, 8);
  if (signer.id != key.id) {
    check.error = "signed by another key (key id " + signer.IdText() + ", not the pinned " + key.IdText() + ")";
    return check;
  }
  const auto* sig = reinterpret_cast<const unsigned char*>(first->data() + 10);
  int bad;
  if (prehashed) {
    const auto hash = Prehash(message);
    bad = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                      key.key.data());
  }
  if (bad != 0) {
    check.error = "the signature does not match the list (changed since it was signed, or signed by another key)";
    return check;
  }
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  std::string signed_part(first->data() + 10, crypto_sign_BYTES);
  signed_part += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0) {
    check.error = "the signature's trusted comment was changed";
    return check;
  }
  check.good = true;
  check.trusted_comment = std::string(trusted);
  return check;
}

}  // namespace zelto::board
