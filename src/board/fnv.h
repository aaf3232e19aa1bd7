// FNV-1a, 64-bit: the one hash of the board's own checksums and record
// hashes (zelto.wal's frame checksum, a sort's record hashes in the journal,
// zelto.sync's claims), and of names in memory. Its values are stored in
// files, so it never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelto::board {

class Fnv1a {
 public:
  static constexpr uint64_t kOffset = 0xcbf29ce484222325ULL;
  static constexpr uint64_t kPrime = 0x100000001b3ULL;

  void Add(unsigned char byte) { hash_ = (hash_ ^ byte) * kPrime; }
  void Add(const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i) Add(static_cast<const unsigned char*>(data)[i]);
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = kOffset;
};

// The hash of bytes.
inline uint64_t Fnv1a64(std::string_view bytes) {
  Fnv1a hash;
  hash.Add(bytes.data(), bytes.size());
  return hash.value();
}

}  // namespace zelto::board
