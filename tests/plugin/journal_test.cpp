// The journal calls: the add form and the deletion tell the host of each
// change once it is written, while the file's lock is still held, and go on
// the same whatever the host answers.
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

using Strings = std::vector<std::string>;

class JournalTest : public PluginTest {
 protected:
  void TypeEntry(const std::string& name, const char* confirm = "Y") {
    host.Keys("a", confirm).Inputs({name, "Skz", "Num", "Nod", "Spd", "HD", "C1", "C2"});
  }
  // The trace lines in this order.
  void ExpectInOrder(const Strings& lines) {
    int at = -1;
    for (const std::string& line : lines) {
      const int found = host.Find(line, at + 1);
      ASSERT_NE(found, -1) << line << " after line " << at;
      at = found;
    }
  }
};

TEST_F(JournalTest, AStoredAddIsJournalledWithItsRecordBeforeTheLockIsReleased) {
  file() = Entries({"A", "B"});
  TypeEntry("New");
  host.Run();
  ASSERT_EQ(host.JournalCalls().size(), 1u);
  const test_host::JournalCall& call = host.JournalCalls()[0];
  EXPECT_EQ(call.change, kJournalAdd);
  EXPECT_EQ(call.entry, 3);
  EXPECT_EQ(call.record, file().substr(2 * 640, 640));
  EXPECT_EQ(call.file, kEntryFile);
  EXPECT_TRUE(call.lock_held);
  ExpectInOrder({"LockFile 1", "WriteFile 640 1 at 1280 -> 1", "JournalChange add 3", "LockFile 0"});
}

TEST_F(JournalTest, ADeletionIsJournalledWithTheDeletedRecordBeforeTheLockIsReleased) {
  file() = Entries({"A", "B", "C", "D"});
  file().replace(640, 640, Record({"B", "its sysop", "b.example.com"}));
  const std::string deleted = file().substr(640, 640);
  host.Keys("2", "d");
  host.Run();
  ASSERT_EQ(Names(file()), (Strings{"A", "C", "D", ""}));
  ASSERT_EQ(host.JournalCalls().size(), 1u);
  const test_host::JournalCall& call = host.JournalCalls()[0];
  EXPECT_EQ(call.change, kJournalDelete);
  EXPECT_EQ(call.entry, 2);
  EXPECT_EQ(call.record, deleted);
  EXPECT_TRUE(call.lock_held);
  ExpectInOrder({"LockFile 1", "WriteFile 640 1 at 1920 -> 1", "JournalChange delete 2", "LockFile 0"});
}

struct Unchanged {
  const char* name;
  std::function<void(JournalTest&, TestHost&)> script;
  Strings names;  // the file afterwards
};
void PrintTo(const Unchanged& c, std::ostream* os) { *os << c.name; }

class NothingJournalled : public JournalTest, public ::testing::WithParamInterface<Unchanged> {
 public:
  using JournalTest::TypeEntry;
};

TEST_P(NothingJournalled, WhenNoChangeWasMadeWhole) {
  file() = Entries({"A", "B", "C", "D"});
  GetParam().script(*this, host);
  host.Run();
  EXPECT_EQ(Names(file()), GetParam().names);
  EXPECT_TRUE(host.JournalCalls().empty());
  EXPECT_EQ(host.Count("JournalChange"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingJournalled,
    ::testing::Values(
        Unchanged{"AddNotConfirmed", [](JournalTest& t, TestHost&) { static_cast<NothingJournalled&>(t).TypeEntry("New", "n"); },
                  {"A", "B", "C", "D"}},
        Unchanged{"AddWithAnEmptyName", [](JournalTest& t, TestHost& h) { static_cast<NothingJournalled&>(t).TypeEntry(""); h.Keys("x"); },
                  {"A", "B", "C", "D"}},
        Unchanged{"AddWhoseWriteFails",
                  [](JournalTest& t, TestHost& h) {
                    static_cast<NothingJournalled&>(t).TypeEntry("New");
                    h.At("LockFile 1", 1, [&h] { h.Fail(Op::Write); });
                    h.Keys("x");
                  },
                  {"A", "B", "C", "D"}},
        Unchanged{"DeletionOfAnEntryMovedMeanwhile",
                  [](JournalTest&, TestHost& h) {
                    h.Keys("2", "d").Do([&h] {
                      h.OtherNode(kEntryFile, [](std::string& f) { f = Entries({"B", "C", "D", ""}); });
                    });
                  },
                  {"B", "C", "D", ""}},
        Unchanged{"DeletionWhoseMoveFails",
                  [](JournalTest&, TestHost& h) { h.Keys("2", "d").Do([&h] { h.Fail(Op::Write, 2); }).Keys("x"); },
                  {"A", "C", "C", "D"}}),
    [](const ::testing::TestParamInfo<Unchanged>& info) { return info.param.name; });

TEST_F(JournalTest, AJournalThatFailsChangesNothingForTheCaller) {
  file() = Entries({"A", "B"});
  host.Fail(Op::Journal, 1, 2);
  TypeEntry("New");
  host.Keys("1", "d");  // End, then delete the entry just added
  host.Run();
  EXPECT_EQ(host.Count("JournalChange add 3 -> fail"), 1);
  EXPECT_EQ(host.Count("JournalChange delete 3 -> fail"), 1);
  EXPECT_NE(host.Find("Print Ok"), -1);
  EXPECT_EQ(host.Find("Print Fail!"), -1);
  EXPECT_EQ(Names(file()), (Strings{"A", "B", ""}));
  EXPECT_FALSE(host.LockHeld());
}

}  // namespace
}  // namespace plugin_test
