// What zelto and its fetch helper (zelto-fetch) say to each other over the
// helper's standard input and output: a sequence of fields, each
//
//   KEY SP LENGTH LF BYTES LF
//
// where KEY is 1 to 24 of [a-z-], LENGTH the decimal count of BYTES (no sign,
// no leading zero but "0"), and BYTES anything. The last field is "end" with
// nothing in it, and nothing follows it. A reader takes the keys it knows,
// each up to the length it allows; any other key, a length past the limit, a
// field said twice, a missing LF or bytes after "end" make the whole message
// damaged ("progress" alone comes again and again). Values are data: a URL or a name is never read as an option.
//
// The request (zelto to the helper):
//   fetch:  "fetch" "", "url", "etag", "last-modified", "timeout", "end"
//   unzip:  "unzip" "", "max", "archive", "end"
// The answer (the helper to zelto): any number of "progress" (bytes so far,
// decimal), then "result" ("body", "not-modified" or "failed") and, as they
// apply, "error", "moved" (the URL a permanent redirect named, on any
// result), "content-type", "path", "etag", "last-modified", "name", "body",
// then "end".
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::sysop::sync::wire {

// Every field but the list or archive's bytes holds at most this.
inline constexpr size_t kFieldMax = size_t{64} << 10;

// Appends one field to out.
void Put(std::string& out, std::string_view key, std::string_view value);
// Appends the start of a field of length bytes (the bytes and a line end
// are to follow), for a value too large to copy.
void PutHeader(std::string& out, std::string_view key, size_t length);

// Reads a message as its bytes come, in pieces of any size.
class Reader {
 public:
  // How long a key's value may be; nullopt: the key is not known.
  using Limit = std::function<std::optional<size_t>(std::string_view key)>;
  // Where a field's bytes go, once its header is read (so a large value is
  // written once, into its place); may return nullptr for "keep it in
  // value()". Called with the key and its length.
  using Place = std::function<std::string*(std::string_view key, size_t length)>;
  // Called with each whole field (the value in the place given, or value()).
  using Take = std::function<void(std::string_view key, std::string& value)>;

  Reader(Limit limit, Place place, Take take)
      : limit_(std::move(limit)), place_(std::move(place)), take_(std::move(take)) {}

  // Takes the next bytes. False once the message is damaged (error() says
  // how); every byte after that is refused.
  bool Feed(std::string_view bytes);
  // Whether "end" has been read.
  bool ended() const { return state_ == State::kEnded; }
  const std::string& error() const { return error_; }

 private:
  enum class State { kHeader, kValue, kValueEnd, kEnded, kDamaged };
  bool Damaged(std::string why);
  bool Header();

  Limit limit_;
  Place place_;
  Take take_;
  State state_ = State::kHeader;
  std::string header_;
  std::string key_;
  std::string seen_;  // the keys read so far, each between spaces
  std::string own_;   // a value kept here
  std::string* value_ = nullptr;
  size_t left_ = 0;
  std::string error_;
};

// A decimal count as the wire writes it; nullopt for anything else.
std::optional<size_t> Count(std::string_view text);

}  // namespace zelto::sysop::sync::wire
