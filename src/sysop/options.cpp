#include "sysop/options.h"

#include "board/record.h"
#include "sysop/command.h"

namespace zelto::sysop {

Options::Options(const std::vector<std::string>& args, std::span<const OptionRule> rules) {
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      plain_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& s : rules)
      if (s.name == name) rule = &s;
    if (rule == nullptr) throw Failure::Usage(name + ": unknown option");
    if (rule->takes_value && !value) {
      if (i + 1 >= args.size()) throw Failure::Usage(name + ": needs a value");
      value = args[++i];
    } else if (!rule->takes_value && value) {
      throw Failure::Usage(name + ": takes no value");
    }
    if (Has(name)) throw Failure::Usage(name + ": given twice");
    given_.emplace_back(name, value.value_or(""));
  }
}

bool Options::Has(std::string_view name) const { return Value(name).has_value(); }

std::optional<std::string> Options::Value(std::string_view name) const {
  for (const auto& [given, value] : given_)
    if (given == name) return value;
  return std::nullopt;
}

const std::string& Options::OnlyPlain(std::string_view what) const {
  if (plain_.empty()) throw Failure::Usage("needs " + std::string(what));
  if (plain_.size() > 1) throw Failure::Usage("'" + plain_[1] + "': unexpected argument");
  return plain_[0];
}

void Options::NoPlain() const {
  if (!plain_.empty()) throw Failure::Usage("'" + plain_[0] + "': unexpected argument");
}

int32_t EntryNumber(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(text) < 1 || std::stol(text) > board::kEntryCapacity)
    throw Failure::Usage("'" + text + "' is not an entry number from 1 to " + std::to_string(board::kEntryCapacity));
  return static_cast<int32_t>(std::stol(text));
}

}  // namespace zelto::sysop
