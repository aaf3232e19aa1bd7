#include "sysop/sync/archive.h"

#include <stdexcept>

#include "sysop/sync/helper.h"
#include "sysop/sync/wire.h"

namespace zelto::sysop::sync {
namespace {

// Unpacking even the largest archive takes the helper a second or two.
constexpr std::chrono::seconds kUnpackWithin{60};

}  // namespace

bool IsZip(std::string_view bytes) { return bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06"); }

Member ListInArchive(std::string_view bytes, size_t max) {
  // The archive goes as it is, between the fields before and after it.
  std::string before, after;
  wire::Put(before, "unzip", "");
  wire::Put(before, "max", std::to_string(max));
  wire::PutHeader(before, "archive", bytes.size());
  after = "\n";
  wire::Put(after, "end", "");

  Member member;
  std::string kind, error;
  bool named = false;
  wire::Reader reader(
      [&](std::string_view key) -> std::optional<size_t> {
        if (key == "body") return max;
        if (key == "end") return 0;
        if (key == "result" || key == "error" || key == "name") return wire::kFieldMax;
        return std::nullopt;
      },
      [&](std::string_view key, size_t) { return key == "body" ? &member.bytes : nullptr; },
      [&](std::string_view key, std::string& value) {
        if (key == "result") kind = std::move(value);
        if (key == "error") error = std::move(value);
        if (key == "name") {
          member.name = std::move(value);
          named = true;
        }
      });
  const std::string failed = AskHelper({before, bytes, after}, kUnpackWithin, reader);
  if (!failed.empty()) throw std::runtime_error(failed);
  if (kind == "failed" && !error.empty() && PrintableLine(error) && member.bytes.empty())
    throw std::runtime_error(error);
  if (kind != "body" || !named || !error.empty())
    throw std::runtime_error("the fetch helper's answer is damaged (no result that fits)");
  return member;
}

}  // namespace zelto::sysop::sync
