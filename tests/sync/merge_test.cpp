// The merge of a sync, as a pure function: a source's list read once, then
// again after it changed there and the board changed here, each case to the
// list it gives and what it counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sysop/sync/merge.h"

namespace zelto::sysop::sync {
namespace {

using board::Field;
using board::Record;
using board::RecordList;

// A board as the cases write it: "Name@number" (a comment after "#").
Record Board(const std::string& text) {
  Record record;
  const size_t at = text.find('@'), hash = text.find('#');
  record.SetText(Field::kName, text.substr(0, at));
  if (at != std::string::npos) record.SetText(Field::kNumber, text.substr(at + 1, hash == std::string::npos ? hash : hash - at - 1));
  if (hash != std::string::npos) record.SetText(Field::kComment1, text.substr(hash + 1));
  return record;
}

RecordList Boards(const std::vector<std::string>& texts) {
  RecordList list;
  for (const std::string& text : texts) list.push_back(Board(text));
  return list;
}

std::vector<std::string> Texts(const RecordList& list) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string text(list.Text(i, Field::kName));
    if (!list.Text(i, Field::kNumber).empty()) text += "@" + std::string(list.Text(i, Field::kNumber));
    if (!list.Text(i, Field::kComment1).empty()) text += "#" + std::string(list.Text(i, Field::kComment1));
    texts.push_back(text);
  }
  return texts;
}

// One source merged into list, its claims brought up to date.
MergeCounts MergeInto(RecordList& list, const RecordList& source, Claims& claims, const MergeOptions& options = {}) {
  SourceList one{&source, &claims, {}};
  Claims* all[] = {&claims};
  const Plan plan = Merge(list, std::span(&one, 1), all, options);
  list = Applied(list, plan);
  return one.counts;
}

// What the board does between the two reads.
using Local = std::function<void(std::vector<std::string>& list)>;
const Local kNothingHere = [](std::vector<std::string>&) {};
Local EditHere(size_t index, std::string to) {
  return [=](std::vector<std::string>& list) { list[index] = to; };
}
Local DeleteHere(size_t index) {
  return [=](std::vector<std::string>& list) { list.erase(list.begin() + static_cast<long>(index)); };
}

struct MergeCase {
  const char* what;
  std::vector<std::string> here;  // the list before the first read
  std::vector<std::string> v1, v2;
  Local local;
  MergeOptions options;
  std::vector<std::string> after;  // the list after the second read
  MergeCounts counts;              // of the second read
};
void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.what; }


MergeCounts Counts(std::initializer_list<std::pair<size_t MergeCounts::*, size_t>> set) {
  MergeCounts counts;
  for (const auto& [member, n] : set) counts.*member = n;
  return counts;
}
using C = MergeCounts;

class Merges : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merges, FromTheFirstReadToTheSecond) {
  const MergeCase& c = GetParam();
  RecordList list = Boards(c.here);
  Claims claims;
  MergeInto(list, Boards(c.v1), claims);
  std::vector<std::string> texts = Texts(list);
  c.local(texts);
  list = Boards(texts);
  const MergeCounts counts = MergeInto(list, Boards(c.v2), claims, c.options);
  EXPECT_THAT(Texts(list), ::testing::ElementsAreArray(c.after));
  EXPECT_EQ(counts, c.counts);

  // Read once more, unchanged there: nothing changes, nothing flips back.
  const RecordList settled = list;
  const MergeCounts again = MergeInto(list, Boards(c.v2), claims, c.options);
  EXPECT_EQ(Texts(list), Texts(settled));
  EXPECT_EQ(again.added + again.updated + again.removed, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sync, Merges,
    ::testing::Values(
        MergeCase{"added", {"Mine@mine.example"}, {"A@a.example"}, {"A@a.example", "B@b.example"}, kNothingHere, {},
                  {"Mine@mine.example", "A@a.example", "B@b.example"},
                  Counts({{&C::added, 1}, {&C::unchanged, 1}})},
        MergeCase{"updated", {}, {"A@a.example", "B@b.example"}, {"A@a.example#new", "B@b.example"}, kNothingHere, {},
                  {"A@a.example#new", "B@b.example"}, Counts({{&C::updated, 1}, {&C::unchanged, 1}})},
        MergeCase{"moved_address", {}, {"A@a.example", "B@b.example"}, {"A@a2.example:2323", "B@b.example"},
                  kNothingHere, {}, {"B@b.example", "A@a2.example:2323"},
                  Counts({{&C::added, 1}, {&C::removed, 1}, {&C::unchanged, 1}})},
        MergeCase{"gone", {"Mine@mine.example"}, {"A@a.example", "B@b.example"}, {"B@b.example"}, kNothingHere, {},
                  {"Mine@mine.example", "B@b.example"}, Counts({{&C::removed, 1}, {&C::unchanged, 1}})},
        MergeCase{"gone_kept", {}, {"A@a.example", "B@b.example"}, {"B@b.example"}, kNothingHere, {true, false},
                  {"A@a.example", "B@b.example"}, Counts({{&C::kept_gone, 1}, {&C::unchanged, 1}})},
        MergeCase{"changed_here_then_updated_there", {}, {"A@a.example"}, {"A@a.example#theirs"},
                  EditHere(0, "A@a.example#ours"), {}, {"A@a.example#ours"}, Counts({{&C::kept_changed, 1}})},
        MergeCase{"changed_here_then_gone_there", {}, {"A@a.example", "B@b.example"}, {"B@b.example"},
                  EditHere(0, "A@a.example#ours"), {}, {"A@a.example#ours", "B@b.example"},
                  Counts({{&C::unchanged, 1}})},
        MergeCase{"deleted_here_still_there", {}, {"A@a.example", "B@b.example"}, {"A@a.example", "B@b.example"},
                  DeleteHere(0), {}, {"B@b.example"}, Counts({{&C::unchanged, 1}, {&C::kept_deleted, 1}})},
        MergeCase{"deleted_here_added_again", {}, {"A@a.example", "B@b.example"}, {"A@a.example", "B@b.example"},
                  DeleteHere(0), {false, true}, {"B@b.example", "A@a.example"},
                  Counts({{&C::added, 1}, {&C::unchanged, 1}})},
        MergeCase{"listed_already_by_a_caller", {"Caller's@A.Example:23"}, {"A@a.example"}, {"A@a.example#new"},
                  kNothingHere, {}, {"Caller's@A.Example:23"}, Counts({{&C::listed, 1}})},
        MergeCase{"listed_here_then_deleted_here", {"Caller's@a.example"}, {"A@a.example"}, {"A@a.example"},
                  DeleteHere(0), {}, {}, Counts({{&C::kept_deleted, 1}})},
        MergeCase{"left_out", {}, {"A@a.example"},
                  {"A@a.example", "No address@call me", "Twice@A.EXAMPLE", "Phone@+1 555 010 0199"}, kNothingHere,
                  {}, {"A@a.example", "Phone@+1 555 010 0199"},
                  Counts({{&C::added, 1}, {&C::unchanged, 1}, {&C::left_out, 2}})}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Merge, TheFirstSourceOwnsABoardBothListAndItsRemovalStandsForTheSecond) {
  for (const bool readd : {false, true}) {
    RecordList list;
    Claims first, second;
    Claims* all[] = {&first, &second};
    const RecordList one = Boards({"From one@x.example", "Only one@o.example"});
    const RecordList two = Boards({"From two@x.example", "Only two@t.example"});
    SourceList both[] = {{&one, &first, {}}, {&two, &second, {}}};
    list = Applied(list, Merge(list, both, all, {}));
    EXPECT_THAT(Texts(list), ::testing::ElementsAre("From one@x.example", "Only one@o.example", "Only two@t.example"));
    EXPECT_EQ(both[1].counts, Counts({{&C::added, 1}, {&C::listed, 1}}));

    // The first no longer lists it: its entry goes, and the second's copy
    // (which may be this board's own, come back) is not taken up.
    const RecordList one_later = Boards({"Only one@o.example"});
    SourceList later[] = {{&one_later, &first, {}}, {&two, &second, {}}};
    list = Applied(list, Merge(list, later, all, {false, readd}));
    EXPECT_EQ(later[0].counts, Counts({{&C::removed, 1}, {&C::unchanged, 1}}));
    if (readd) {
      EXPECT_THAT(Texts(list), ::testing::ElementsAre("Only one@o.example", "Only two@t.example", "From two@x.example"));
      EXPECT_EQ(later[1].counts, Counts({{&C::added, 1}, {&C::unchanged, 1}}));
    } else {
      EXPECT_THAT(Texts(list), ::testing::ElementsAre("Only one@o.example", "Only two@t.example"));
      EXPECT_EQ(later[1].counts, Counts({{&C::unchanged, 1}, {&C::kept_deleted, 1}}));
    }
  }
}

TEST(Merge, AFullListTakesWhatFitsAndLeavesTheRestOut) {
  RecordList list;
  for (int i = 0; i < board::kEntryCapacity - 1; ++i) list.push_back(Board("Here@h" + std::to_string(i) + ".example"));
  Claims claims;
  const MergeCounts counts = MergeInto(list, Boards({"A@a.example", "B@b.example", "C@c.example"}), claims);
  EXPECT_EQ(list.size(), static_cast<size_t>(board::kEntryCapacity));
  EXPECT_EQ(counts, Counts({{&C::added, 1}, {&C::left_out, 2}}));
  EXPECT_EQ(claims.size(), 1u);  // the others are tried again next time
}

TEST(State, WrittenAndReadBackTheSame) {
  SyncState state;
  SourceState& source = state.For("https://example.org/list.json");
  source.etag = "\"abc\"";
  source.last_modified = "Sat, 26 Dec 2026 04:00:00 GMT";
  source.synced = "2026-12-26T04:00:00Z";
  source.result = "1 added";
  source.claims = {{"a.example:23", {Claim::kOwned, 0x0123456789abcdefULL}},
                   {"b.example:23", {Claim::kChanged, 0}},
                   {"tel:5550100", {Claim::kDeleted, 0}},
                   {"[2001:db8::1]:22", {Claim::kListed, 0}}};
  state.For("/srv/other.csv");
  const SyncState back = ParseState(WriteState(state));
  ASSERT_EQ(back.sources.size(), 2u);
  EXPECT_EQ(WriteState(back), WriteState(state));
  EXPECT_EQ(back.sources[0].claims.at("a.example:23").hash, 0x0123456789abcdefULL);

  for (const char* damaged : {"", "not a state\n", "zelto-sync 1\netag x\n", "zelto-sync 1\nsource u\nowned a:23 xyz\n",
                              "zelto-sync 1\nsource u\nowned a:23\n", "zelto-sync 1\nsource u\nweird a:23\n"})
    EXPECT_THROW(ParseState(damaged), std::runtime_error) << damaged;
}

}  // namespace
}  // namespace zelto::sysop::sync

namespace zelto::sysop::sync {
namespace {

// A sync that stopped between changing the list and renaming its state: the
// next one takes the pending state up only when the list holds what it says.
TEST(State, APendingStateIsTakenUpOnlyWhenTheListHoldsIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("zelto-pending-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const board::BoardDir board(dir);
  const Record a = Board("A@a.example"), b = Board("B@b.example"), a2 = Board("A@a.example#new");
  SyncState before;
  before.For("https://example.org/list").claims = {{"a.example:23", {Claim::kOwned, HashOf(a)}}};
  SyncState after;  // A updated, B added
  after.For("https://example.org/list").claims = {{"a.example:23", {Claim::kOwned, HashOf(a2)}},
                                                  {"b.example:23", {Claim::kOwned, HashOf(b)}}};
  SyncState gone;  // A removed
  gone.For("https://example.org/list");

  struct Case {
    const SyncState* pending;
    std::vector<std::string> list;
    bool taken;
  };
  for (const Case& c : {Case{&after, {"A@a.example"}, false},                      // the change never came
                        Case{&after, {"A@a.example#new"}, false},                  // half of it
                        Case{&after, {"A@a.example#new", "B@b.example"}, true},    // all of it
                        Case{&gone, {"A@a.example"}, false},
                        Case{&gone, {"Other@o.example"}, true}}) {
    SaveState(board, before);
    SavePending(board, *c.pending);
    EXPECT_EQ(ResolvePending(board, Boards(c.list)), c.taken) << ::testing::PrintToString(c.list);
    EXPECT_EQ(WriteState(LoadState(board)), WriteState(c.taken ? *c.pending : before));
    EXPECT_FALSE(std::filesystem::exists(dir / kPendingFileName));
  }
  // One cut short by the crash is dropped.
  SaveState(board, before);
  WriteWhole(dir / kPendingFileName, "zelto-sync 1\nsource u\nowned a.exa");
  EXPECT_FALSE(ResolvePending(board, Boards({"A@a.example"})));
  EXPECT_EQ(WriteState(LoadState(board)), WriteState(before));
  // One that is empty or cannot be read is dropped as damaged, with a line,
  // never taken as a state without claims.
  const auto pending = dir / kPendingFileName;
  struct Damaged {
    const char* what;
    std::function<void()> plant;
    const char* told;
  };
  const Damaged damaged[] = {
      {"empty", [&] { std::ofstream(pending, std::ios::binary).flush(); }, ": line 1: empty; dropped as damaged"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(pending.c_str(), 0600), 0); }, ": cannot be read: not a regular file; dropped"},
      {"a link", [&] { std::filesystem::create_symlink(dir / "zelto.sync", pending); },
       ": cannot be read: Too many levels of symbolic links; dropped"},
  };
  for (const Damaged& d : damaged) {
    SaveState(board, before);
    d.plant();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ResolvePending(board, Boards({"Other@o.example"}))) << d.what;
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(d.told), std::string::npos) << d.what << ": " << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_EQ(WriteState(LoadState(board)), WriteState(before)) << d.what;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pending))) << d.what;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelto::sysop::sync
