#include "board/record.h"

#include <algorithm>
#include <cstring>

namespace zelto::board {
namespace {

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "name", "sysop", "number", "disk", "nodes", "speed", "comment1", "comment2",
};

size_t Start(Field field) { return static_cast<size_t>(field) * kFieldSize; }

}  // namespace

std::string_view FieldName(Field field) { return kFieldNames[static_cast<size_t>(field)]; }

std::optional<Field> FieldNamed(std::string_view name) {
  for (Field field : kFields)
    if (FieldName(field) == name) return field;
  return std::nullopt;
}

Record Record::FromBytes(std::span<const char> data) {
  Record record;
  std::memcpy(record.bytes_.data(), data.data(), std::min(data.size(), kRecordSize));
  return record;
}

std::string_view Record::Text(Field field) const {
  const char* start = bytes_.data() + Start(field);
  const void* zero = std::memchr(start, '\0', kFieldSize);
  const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - start) : kFieldSize;
  return {start, length};
}

void Record::SetText(Field field, std::string_view text) {
  char* start = bytes_.data() + Start(field);
  const size_t length = std::min(text.size(), kFieldTextMax);
  std::memset(start, 0, kFieldSize);
  std::memcpy(start, text.data(), length);
}

Record Record::Whole() const {
  Record whole;
  for (Field field : kFields) whole.SetText(field, Text(field));
  return whole;
}

}  // namespace zelto::board
