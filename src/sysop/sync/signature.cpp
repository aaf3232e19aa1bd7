#include "sysop/sync/signature.h"

#include <charconv>

#include "board/check_results.h"
#include "board/minisign.h"

namespace zelto::sysop::sync {
namespace {

// The value of "name:" among the comment's tab-separated fields.
std::optional<std::string_view> Field(std::string_view comment, std::string_view name) {
  while (true) {
    const size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return field.substr(name.size() + 1);
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

std::string SignatureUrl(std::string_view list_url) { return std::string(list_url) + ".minisig"; }

std::optional<int64_t> SignedTime(std::string_view trusted_comment) {
  if (const auto generated = Field(trusted_comment, "generated")) return board::ParseUtc(*generated);
  if (const auto stamp = Field(trusted_comment, "timestamp")) {
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(stamp->data(), stamp->data() + stamp->size(), seconds);
    if (error == std::errc() && end == stamp->data() + stamp->size() && seconds >= 0) return seconds;
  }
  return std::nullopt;
}

SignedList CheckSignedList(const board::PublicKey& key, std::string_view list, std::string_view signature,
                           std::optional<int64_t> last, int64_t now) {
  SignedList result;
  const board::MinisignCheck check = board::MinisignVerify(key, list, signature);
  if (!check.good) {
    result.error = "bad signature: " + check.error;
    return result;
  }
  const auto made = SignedTime(check.trusted_comment);
  if (!made) {
    result.error = "the signature's trusted comment tells no time (generated: or timestamp:), so an old list "
                   "could be served again";
    return result;
  }
  if (*made > now + kClockSkewMax) {
    result.error = "the list says it was made at " + board::FormatUtc(*made) +
                   ", more than a day from now: the publisher's clock or this one is wrong";
    return result;
  }
  if (last && *made < *last) {
    result.error = "an older list than the last one accepted (made " + board::FormatUtc(*made) + ", the last " +
                   board::FormatUtc(*last) + "): an old signed list served again";
    return result;
  }
  result.good = true;
  result.made = *made;
  return result;
}

}  // namespace zelto::sysop::sync
