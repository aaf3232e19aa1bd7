#include "sysop/fields.h"

namespace zelto::sysop {

std::string StoredText(std::string_view utf8, board::TextCounts& counts) {
  return std::string(board::FieldFromUtf8(utf8, counts).view());
}

std::string ShownText(std::string_view cp437) { return board::FieldToUtf8(cp437); }

int SetFieldsFromOptions(const Options& options, board::Record& record, board::TextCounts& counts) {
  int given = 0;
  for (board::Field field : board::kFields) {
    auto value = options.Value("--" + std::string(board::FieldName(field)));
    if (!value) continue;
    record.SetText(field, board::FieldFromUtf8(*value, counts).view());
    ++given;
  }
  return given;
}

void WarnAboutCounts(std::string_view command, const board::TextCounts& counts) {
  auto warn = [&](size_t n, const char* one, const char* many) {
    if (n > 0)
      std::fprintf(stderr, "zelto %.*s: %zu %s\n", static_cast<int>(command.size()), command.data(), n,
                   n == 1 ? one : many);
  };
  warn(counts.replaced, "character CP437 lacks stored as \"?\"", "characters CP437 lacks stored as \"?\"");
  warn(counts.invalid, "byte that is not UTF-8 stored as \"?\"", "bytes that are not UTF-8 stored as \"?\"");
  warn(counts.shortened, "field shortened to 79 characters", "fields shortened to 79 characters");
  warn(counts.controls, "control character stored as a blank", "control characters stored as blanks");
}

}  // namespace zelto::sysop
