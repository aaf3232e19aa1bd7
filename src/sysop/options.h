// A command's options, read from its arguments by the table in its row:
// `--name VALUE` or `--name=VALUE` for an option that takes a value, `--name`
// for a flag, and plain arguments in order; "--" ends the options and "-"
// is a plain argument (standard input).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::sysop {

struct OptionRule {
  std::string_view name;  // with its dashes: "--format"
  bool takes_value;
};

class Options {
 public:
  Options() = default;
  // Throws Failure::Usage for an option not in rules, a value missing or
  // given to a flag, and an option given twice.
  Options(const std::vector<std::string>& args, std::span<const OptionRule> rules);

  bool Has(std::string_view name) const;
  std::optional<std::string> Value(std::string_view name) const;
  // The options given, in the order given.
  const std::vector<std::pair<std::string, std::string>>& Given() const { return given_; }
  const std::vector<std::string>& Plain() const { return plain_; }

  // The one plain argument the command takes (what names it in messages);
  // Failure::Usage when there is none or more than one.
  const std::string& OnlyPlain(std::string_view what) const;
  // No plain argument at all, else Failure::Usage.
  void NoPlain() const;

 private:
  std::vector<std::pair<std::string, std::string>> given_;
  std::vector<std::string> plain_;
};

// An entry number from 1 to the list's capacity, else Failure::Usage.
int32_t EntryNumber(const std::string& text);

}  // namespace zelto::sysop
