// Several callers on one entry file: another node's changes arrive between
// this caller's steps, and the file's lock keeps the adds and the deletion
// from overwriting what the other node wrote.
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

using Strings = std::vector<std::string>;

// What another node's own add does: its record into the first blank slot,
// else at the end.
void AddAsAnotherNode(std::string& file, const std::string& name) {
  const Strings names = Names(file);
  size_t slot = 0;
  while (slot < names.size() && !names[slot].empty()) ++slot;
  if (file.size() < (slot + 1) * 640) file.resize((slot + 1) * 640, '\0');
  file.replace(slot * 640, 640, Record({name}));
}

class ManyCallersTest : public PluginTest {
 protected:
  void OtherNodeAdds(const std::string& name) {
    host.OtherNode(kEntryFile, [name](std::string& f) { AddAsAnotherNode(f, name); });
  }
};

TEST_F(ManyCallersTest, AddDuringTheFormKeepsBothEntries) {
  file() = Entries({"A", "B"});
  host.Keys("a", "Y").Do([&] { OtherNodeAdds("Other"); });
  host.Inputs({"Mine", "Skz", "Num", "Nod", "Spd", "HD", "C1", "C2"});
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A", "B", "Other", "Mine"}));
  // The record stored is the one typed, not a record the count read.
  EXPECT_EQ(test_host::Field(file(), 4, 1), "Skz");
  EXPECT_EQ(test_host::Field(file(), 4, 7), "C2");
  // Counted and written under the lock.
  const int lock = host.Find("LockFile 1");
  const int write = host.Find("WriteFile 640 1 at 1920 -> 1");
  const int unlock = host.Find("LockFile 0");
  EXPECT_LT(lock, write);
  EXPECT_LT(write, unlock);
  EXPECT_FALSE(host.LockHeld());
}

TEST_F(ManyCallersTest, AddWaitingForTheLockGoesBehindTheStoredEntry) {
  file() = Entries({"A"});
  host.At("LockFile 1", 1, [&] { OtherNodeAdds("Other"); });
  host.Keys("a", "Y").Inputs({"Mine", "", "", "", "", "", "", ""});
  host.Run();
  EXPECT_NE(host.Find("OtherNode waits zelto.dat"), -1);
  EXPECT_EQ(Names(file()), (Strings{"A", "Mine", "Other"}));
}

TEST_F(ManyCallersTest, DeleteCountsAfreshSoAnAddJustMadeIsKept) {
  file() = Entries({"A", "B", "C", "D"});
  // The list was drawn with four entries; then another node adds a fifth.
  host.Keys("2", "d").Do([&] { OtherNodeAdds("E"); });
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A", "C", "D", "E", ""}));
  EXPECT_EQ(WindowName(0), "E");
}

TEST_F(ManyCallersTest, DeleteDeletesNothingWhenTheSelectedRecordMoved) {
  file() = Entries({"A", "B", "C", "D"});
  // B is on the window's first row; another node's deletion of A moves it.
  host.Keys("2", "d").Do([&] {
    host.OtherNode(kEntryFile, [](std::string& f) { f = Entries({"B", "C", "D", ""}); });
  });
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"B", "C", "D", ""}));
  EXPECT_EQ(host.Count("WriteFile"), 0);
  EXPECT_FALSE(host.LockHeld());
  // The redraw shows the list as it now stands, from the selection.
  EXPECT_EQ(WindowName(0), "C");
}

TEST_F(ManyCallersTest, DeleteDeletesNothingWhenTheSelectedRecordChanged) {
  file() = Entries({"A", "B"});
  host.Keys("2", "d").Do([&] {
    host.OtherNode(kEntryFile, [](std::string& f) { f.replace(640, 640, Record({"B", "edited"})); });
  });
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A", "B"}));
  EXPECT_EQ(host.Count("WriteFile"), 0);
}

TEST_F(ManyCallersTest, DeleteHoldsTheLockFromTheFirstMoveToTheBlanking) {
  file() = Entries({"A", "B", "C"});
  host.At("LockFile 1", 1, [&] { OtherNodeAdds("Other"); });
  host.Keys("d");
  host.Run();
  const int lock = host.Find("LockFile 1");
  const int first_move = host.Find("WriteFile 640 1 at 0 -> 1");
  const int blank = host.Find("WriteFile 640 1 at 1280 -> 1");
  const int unlock = host.Find("LockFile 0");
  EXPECT_LT(lock, first_move);
  EXPECT_LT(blank, unlock);
  // The other node's add waited and then took the freed slot.
  EXPECT_EQ(Names(file()), (Strings{"B", "C", "Other"}));
}

TEST_F(ManyCallersTest, DeleteWithoutTheLockSaysSoAndDeletesNothing) {
  file() = Entries({"A", "B"});
  host.Keys("d").Do([&] { host.Fail(Op::Lock, 1); }).Keys("x");
  host.Run();
  const int message = host.Find("Print LOCKING FAILURE");
  ASSERT_NE(message, -1);
  EXPECT_EQ(host.Trace()[message - 1], "LockFile 1 -> fail");
  EXPECT_EQ(host.Trace()[message + 1], "GetKey -> 0x78");
  // Then the window is cleared, like after the deletion's other failures.
  EXPECT_EQ(host.Trace()[message + 3], "Print " + std::string(70, ' '));
  EXPECT_EQ(Names(file()), (Strings{"A", "B"}));
  EXPECT_EQ(host.Count("WriteFile"), 0);
}

}  // namespace
}  // namespace plugin_test
