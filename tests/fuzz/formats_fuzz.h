// What the readers of the list's formats must do with any input: stop with a
// one-line error that names a line of the input, or give records that hold
// only what the board can (a name, no control bytes), that a dialing
// directory's records all have an address in the list's form, and that
// writing them out in the same format reads back as the same entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/address.h"
#include "board/record.h"
#include "fuzz_check.h"
#include "sysop/formats/formats.h"

namespace fuzz {

inline void CheckFormat(zelto::sysop::formats::Format format, const uint8_t* data, size_t size) {
  namespace formats = zelto::sysop::formats;
  namespace board = zelto::board;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  formats::ImportReport report;
  std::vector<board::Record> records;
  try {
    records = formats::ImportAll(format, input, report);
  } catch (const formats::FormatError& error) {
    const std::string what = error.what();
    FUZZ_CHECK(what.find('\n') == std::string::npos && what.find('\r') == std::string::npos);
    FUZZ_CHECK(error.line() >= 1);
    FUZZ_CHECK(error.line() <= static_cast<size_t>(std::count(input.begin(), input.end(), '\n')) + 1);
    for (const char c : what) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    return;
  }
  for (const auto& left : report.left_out) {
    for (const char c : left.name + left.reason) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  for (const auto& record : records) {
    FUZZ_CHECK(!record.IsBlank());
    for (const board::Field field : board::kFields)
      for (const char c : record.Text(field)) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    if (format == formats::Format::kSyncterm) {
      FUZZ_CHECK(record.Text(board::Field::kName).size() <= 30);
      const auto address = board::ReadAddress(record.Text(board::Field::kNumber));
      FUZZ_CHECK(address.has_value());
      FUZZ_CHECK(board::WriteAddress(*address) == record.Text(board::Field::kNumber));
    }
  }

  // Written out and read back: the same entries (a dialing directory may
  // rename an entry to keep names apart, so there only the count and the
  // addresses must hold).
  const std::string written = formats::Export(format, records, formats::ExportInfo{"Fuzz", "2025-01-31"});
  formats::ImportReport again;
  const auto back = formats::ImportAll(format, written, again);
  FUZZ_CHECK(back.size() == records.size());
  FUZZ_CHECK(again.left_out.empty());
  for (size_t i = 0; i < back.size(); ++i) {
    if (format == formats::Format::kSyncterm) {
      FUZZ_CHECK(back[i].Text(board::Field::kNumber) == records[i].Text(board::Field::kNumber));
      FUZZ_CHECK(back[i].Text(board::Field::kComment1) == records[i].Text(board::Field::kComment1) ||
                 records[i].Text(board::Field::kComment1).empty() ||
                 records[i].Text(board::Field::kComment1).front() == ' ' ||
                 records[i].Text(board::Field::kComment1).back() == ' ');
    } else {
      FUZZ_CHECK(back[i] .bytes() == records[i].bytes());
    }
  }
}

}  // namespace fuzz
