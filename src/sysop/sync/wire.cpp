#include "sysop/sync/wire.h"

#include <algorithm>

namespace zelto::sysop::sync::wire {
namespace {

constexpr size_t kKeyMax = 24;
// "KEY LENGTH": the longest key and a count of up to 20 digits.
constexpr size_t kHeaderMax = kKeyMax + 1 + 20;

bool IsKey(std::string_view key) {
  return !key.empty() && key.size() <= kKeyMax &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

}  // namespace

void PutHeader(std::string& out, std::string_view key, size_t length) {
  out.append(key);
  out += ' ';
  out += std::to_string(length);
  out += '\n';
}

void Put(std::string& out, std::string_view key, std::string_view value) {
  PutHeader(out, key, value.size());
  out.append(value);
  out += '\n';
}

std::optional<size_t> Count(std::string_view text) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  size_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

bool Reader::Damaged(std::string why) {
  state_ = State::kDamaged;
  error_ = std::move(why);
  return false;
}

// The header line is whole in header_: the field's key and length.
bool Reader::Header() {
  const size_t space = header_.find(' ');
  if (space == std::string::npos) return Damaged("a field without a length");
  key_ = header_.substr(0, space);
  if (!IsKey(key_)) return Damaged("a field whose key is not a word");
  const std::optional<size_t> length = Count(std::string_view(header_).substr(space + 1));
  if (!length) return Damaged("the field " + key_ + " without a length");
  const std::optional<size_t> most = limit_(key_);
  if (!most) return Damaged("an unknown field " + key_);
  if (*length > *most) return Damaged("the field " + key_ + " longer than it may be");
  const std::string marked = " " + key_ + " ";
  if (key_ != "progress") {
    if (seen_.find(marked) != std::string::npos) return Damaged("the field " + key_ + " twice");
    seen_ += marked;
  }
  if (key_ == "end" && *length != 0) return Damaged("an end with bytes in it");
  value_ = place_ ? place_(key_, *length) : nullptr;
  if (value_ == nullptr) {
    own_.clear();
    value_ = &own_;
  }
  value_->clear();
  value_->reserve(*length);
  left_ = *length;
  header_.clear();
  state_ = left_ == 0 ? State::kValueEnd : State::kValue;
  return true;
}

bool Reader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    switch (state_) {
      case State::kDamaged:
        return false;
      case State::kEnded:
        return Damaged("bytes after the end");
      case State::kHeader: {
        const size_t line_end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, line_end);
        if (header_.size() + part.size() > kHeaderMax) return Damaged("a field's header too long");
        header_.append(part);
        if (line_end == std::string_view::npos) return true;
        bytes.remove_prefix(line_end + 1);
        if (!Header()) return false;
        break;
      }
      case State::kValue: {
        const size_t n = std::min(left_, bytes.size());
        value_->append(bytes.substr(0, n));
        left_ -= n;
        bytes.remove_prefix(n);
        if (left_ == 0) state_ = State::kValueEnd;
        break;
      }
      case State::kValueEnd:
        if (bytes.front() != '\n') return Damaged("the field " + key_ + " not ended by a line end");
        bytes.remove_prefix(1);
        take_(key_, *value_);
        state_ = key_ == "end" ? State::kEnded : State::kHeader;
        break;
    }
  }
  return state_ != State::kDamaged;
}

}  // namespace zelto::sysop::sync::wire
