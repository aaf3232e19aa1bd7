#include "board/record.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto::board {
namespace {

TEST(Record, FieldsLieAtTheirOffsetsAndEndAtTheirZero) {
  Record record;
  for (Field field : kFields) record.SetText(field, std::string(FieldName(field)));
  for (Field field : kFields) {
    const size_t at = static_cast<size_t>(field) * kFieldSize;
    EXPECT_EQ(std::string(record.bytes().data() + at), FieldName(field));
    EXPECT_EQ(record.Text(field), FieldName(field));
  }
  EXPECT_FALSE(record.IsBlank());
  record.SetText(Field::kName, "");
  EXPECT_TRUE(record.IsBlank());  // a blank slot whatever the other fields hold
}

TEST(Record, TextIsCutTo79AndADamagedFieldReadsAs80Bytes) {
  Record record;
  record.SetText(Field::kSysop, std::string(100, 'x'));
  EXPECT_EQ(record.Text(Field::kSysop), std::string(79, 'x'));
  EXPECT_EQ(record.bytes()[kFieldSize + 79], '\0');

  Record::Bytes bytes{};
  bytes.fill('y');  // no zero anywhere
  const Record damaged(bytes);
  EXPECT_EQ(damaged.Text(Field::kName), std::string(80, 'y'));
  EXPECT_EQ(damaged.Text(Field::kComment2), std::string(80, 'y'));
}

TEST(Record, FieldNamesGoBothWays) {
  for (Field field : kFields) EXPECT_EQ(FieldNamed(FieldName(field)), field);
  EXPECT_EQ(FieldNamed("Name"), std::nullopt);
  EXPECT_EQ(FieldNamed("skizzo"), std::nullopt);
}

}  // namespace
}  // namespace zelto::board
