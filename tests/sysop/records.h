// Records written as their fields, for the format tests.
#pragma once

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/record.h"
#include "sysop/formats/formats.h"

namespace zelto::sysop::formats {

// A format in a test's name or message: its name, in every test file alike.
inline void PrintTo(Format format, std::ostream* os) { *os << FormatName(format); }

// name, sysop, number, disk, nodes, speed, comment1, comment2 (CP437); the
// fields not given are empty.
inline board::Record Entry(std::vector<std::string> fields) {
  board::Record record;
  for (size_t i = 0; i < fields.size(); ++i) record.SetText(board::kFields[i], fields[i]);
  return record;
}

// A record as its non-empty fields, "name=Alpha number=x", for messages.
inline std::string Describe(const board::Record& record) {
  std::string text;
  for (const board::Field field : board::kFields) {
    if (record.Text(field).empty()) continue;
    if (!text.empty()) text += ' ';
    text += std::string(board::FieldName(field)) + "=" + std::string(record.Text(field));
  }
  return text;
}

inline std::vector<std::string> Describe(const std::vector<board::Record>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(Describe(record));
  return out;
}

inline std::string ReadTestFile(const std::string& name) {
  std::ifstream in(std::string(ZELTO_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace zelto::sysop::formats
