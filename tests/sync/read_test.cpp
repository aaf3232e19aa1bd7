// A source's list as the merge gets it: whatever the number of entries, no
// more than the list can hold are kept, and the reasons for what is left out
// are kept only for the first few.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "board/record.h"
#include "sysop/sync/read.h"

namespace zelto::sysop::sync {
namespace {

using formats::Format;

// n boards in format, board i at host "hI.example.org": every seventh has no
// address, and every eleventh repeats the address of the one before it.
std::string ListOf(Format format, size_t n) {
  std::string out = format == Format::kJson ? "[\n" : format == Format::kCsv ? "name,number\n" : "";
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "B" + std::to_string(i);
    const std::string host = i % 7 == 3 ? "" : "h" + std::to_string(i % 11 == 5 ? i - 1 : i) + ".example.org";
    if (format == Format::kSyncterm)
      out += "[" + name + "]\nConnectionType=Telnet\n" + (host.empty() ? "" : "Address=" + host + "\n");
    else if (format == Format::kCsv)
      out += name + "," + host + "\n";
    else
      out += std::string(i ? "," : "") + "{\"name\":\"" + name + "\",\"number\":\"" + host + "\"}\n";
  }
  if (format == Format::kJson) out += "]\n";
  return out;
}

TEST(ReadBoards, KeepsNoMoreBoardsThanTheListCanHold) {
  const auto capacity = static_cast<size_t>(board::kEntryCapacity);
  for (const Format format : {Format::kSyncterm, Format::kCsv, Format::kJson}) {
    SCOPED_TRACE(std::string(formats::FormatName(format)));
    const size_t n = 50000;
    const BoardsRead read = ReadBoards(format, ListOf(format, n));
    EXPECT_EQ(read.records.size(), capacity);
    EXPECT_GT(read.past_capacity, 0u);
    // Every entry is either kept or counted as left out.
    EXPECT_EQ(read.records.size() + read.LeftOut(), n);
    EXPECT_EQ(read.records.Text(0, board::Field::kName), "B0");
    EXPECT_EQ(read.records.Text(1, board::Field::kNumber), "h1.example.org");
    // Nothing kept twice: the eleventh's repeat is left out.
    EXPECT_EQ(read.records.Text(4, board::Field::kName), "B6");
    EXPECT_GT(read.listed_twice + read.no_address + read.report.LeftOutCount(), 0u);
  }
}

TEST(ReadBoards, ReasonsKeptForTheFirstEntriesLeftOutOnly) {
  // 5,000 sections without an address, then one whose name repeats the
  // first's (passed over, as SyncTERM never reaches it), then one that
  // repeats the last's name (its reason was not kept, nor its name), then
  // a board.
  std::string list;
  for (int i = 0; i < 5000; ++i) list += "[N" + std::to_string(i) + "]\nConnectionType=Telnet\n";
  list += "[N0]\nAddress=first.example.org\n[N4999]\nAddress=last.example.org\n[Z]\nAddress=z.example.org\n";
  const BoardsRead read = ReadBoards(Format::kSyncterm, list);
  EXPECT_EQ(read.report.left_out.size(), formats::ImportReport::kLeftOutKept);
  EXPECT_EQ(read.report.LeftOutCount(), 5001u);
  EXPECT_EQ(read.report.left_out[0].reason, "no address");
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_THAT(std::string(read.records.Text(0, board::Field::kNumber)), testing::HasSubstr("last.example.org"));
  EXPECT_THAT(std::string(read.records.Text(1, board::Field::kNumber)), testing::HasSubstr("z.example.org"));
}

TEST(ReadBoards, ADamagedListPastTheCapacityIsStillFound) {
  std::string list = ListOf(Format::kJson, 40000);
  list.insert(list.size() - 3, "{\"name\": ");
  EXPECT_THROW(ReadBoards(Format::kJson, list), formats::FormatError);
}

}  // namespace
}  // namespace zelto::sysop::sync
