// Every change of the list, stopped at each of its writes and syncs in turn
// (as kill -9 would, and then as a power cut would, with what was written
// since the last sync lost or torn: every way for a change of one record),
// and failed at each with EIO and ENOSPC. After each, the board is opened as
// the door opens it and as a command does: the list is exactly as before the
// change or exactly as after it, in whole records; the journal never holds a
// change the list does not show, and holds every one it shows (but a single
// record's, which a crash after its record can leave unjournalled); and undo
// of the last change works or refuses cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/journal.h"
#include "board/store.h"
#include "board/write_ahead.h"
#include "durable/fault_layer.h"
#include "durable/fixture.h"
#include "sysop/command.h"

namespace zelto::test {
namespace {

namespace fs = std::filesystem;
using board::Record;
using Names = std::vector<std::string>;
using Mode = FaultLayer::Mode;

// The door's deletion of entry as the plug-in makes it through its host:
// under the lock, each later record moved up one slot, the last blanked,
// then journalled, which makes the staged writes one change.
board::Applied DoorDelete(Board& board, int32_t entry) {
  auto file = board::BoardFile::Open(board.root() / "zelto.dat", "r+");
  EXPECT_EQ(file->Lock(true), 0);
  board::Recover(board.dir(), board.root() / "zelto.dat", "caller");
  file->BeginStaging();
  const int32_t count = static_cast<int32_t>(file->Size() / board::kRecordSize);
  char record[board::kRecordSize];
  char gone[board::kRecordSize];
  file->Seek((entry - 1) * 640, 0);
  file->Read(gone, board::kRecordSize, 1);
  for (int32_t to = entry; to < count; ++to) {
    file->Seek(to * 640, 0);
    file->Read(record, board::kRecordSize, 1);
    file->Seek((to - 1) * 640, 0);
    file->Write(record, board::kRecordSize, 1);
  }
  const char blank[board::kRecordSize] = {};
  file->Seek((count - 1) * 640, 0);
  file->Write(blank, board::kRecordSize, 1);
  board::Change line;
  line.who = "caller";
  line.what = "delete";
  line.before.Add(entry, Record::FromBytes({gone, board::kRecordSize}));
  const board::ListChange staged = file->TakeStaged();
  struct Unlock {
    board::BoardFile* file;
    ~Unlock() { file->Lock(false); }
  } unlock{file.get()};
  return board::ApplyChange(board.dir(), board.root() / "zelto.dat", staged, line);
}

// The door's add or edit of the record at entry, as the plug-in makes it
// through its host: under the lock, the record written in place, then
// journalled, with the journal's sync left until the lock is given back.
board::Applied DoorWrite(Board& board, const char* what, int32_t entry, const Record& record) {
  auto file = board::BoardFile::Open(board.root() / "zelto.dat", "r+");
  EXPECT_EQ(file->Lock(true), 0);
  board::Recover(board.dir(), board.root() / "zelto.dat", "caller");
  file->BeginStaging();
  char old[board::kRecordSize] = {};
  file->Seek((entry - 1) * 640, 0);
  file->Read(old, board::kRecordSize, 1);
  file->Seek((entry - 1) * 640, 0);
  file->Write(record.bytes().data(), board::kRecordSize, 1);
  board::Change line;
  line.who = "caller";
  line.what = what;
  if (line.what == "edit") line.before.Add(entry, Record::FromBytes({old, board::kRecordSize}));
  line.after.Add(entry, record);
  const board::ListChange staged = file->TakeStaged();
  board::Applied applied;
  {
    struct Unlock {
      board::BoardFile* file;
      ~Unlock() { file->Lock(false); }
    } unlock{file.get()};
    applied = board::ApplyChange(board.dir(), board.root() / "zelto.dat", staged, line, board::SyncTiming::kAfterUnlock);
  }
  if (applied.sync_pending) {
    if (std::string error = board::SyncBoardFiles(board.dir(), board.root() / "zelto.dat"); !error.empty())
      applied = {false, error + " (the line is written, perhaps not on disk)"};
  }
  return applied;
}

// A door change's outcome told on standard error as the host tells it; 0
// when it was made and journalled.
int ToldAsTheDoorTells(const std::function<board::Applied()>& change) {
  try {
    const board::Applied applied = change();
    if (applied.journalled) return 0;
    std::fprintf(stderr, "zelto: %s (the change stands, %s)\n", applied.journal_error.c_str(),
                 applied.line_kept ? "journalled at the next open" : "not journalled");
  } catch (const board::ChangeFailed& error) {
    std::fprintf(stderr, "zelto: %s\n", error.what());
  }
  return 1;
}

struct Scenario {
  const char* name;
  std::function<void(Board&)> prepare;  // run without faults
  std::function<int(Board&)> change;    // 0 when it reports success
  const char* what;                     // the journal line it leaves
  bool one_record = false;              // a single write, no frame: a crash after its record may leave it unjournalled
};

Names Boards(int n, const char* stem) {
  Names names;
  for (int i = 0; i < n; ++i) names.push_back(std::string(stem) + std::to_string(i));
  return names;
}

void WriteImportFile(const Board& board, int n) {
  std::ofstream out(board.root() / "new.lst");
  for (int i = 0; i < n; ++i) out << "[New " << i << "]\n\tConnectionType=Telnet\n\tAddress=new" << i << ".example.org\n";
}

// A list the board follows, in a file: n boards from first on, each named
// with note (so that a second version updates them).
void WriteFollowedList(const Board& board, int first, int n, const char* note) {
  std::ofstream out(board.root() / "followed.csv");
  out << "name,number,comment1\n";
  for (int i = first; i < first + n; ++i) out << "Followed " << i << ",f" << i << ".example.org," << note << "\n";
  std::ofstream(board.root() / "zelto.sources") << (board.root() / "followed.csv").string() << "\n";
}

std::string LastId(const Board& board, const char* what) {
  const auto lines = board.Journal();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->what == what) return it->id;
  return "";
}

const std::vector<Scenario>& Scenarios() {
  // Lists of a few hundred records: more than one block of writes.
  static const std::vector<Scenario> table = {
      {"sort", [](Board& b) { b.WriteList(Boards(300, "B")); },
       [](Board& b) { return b.Zelto({"sort", "--reverse"}); }, "sort"},
      {"import", [](Board& b) { b.WriteList(Boards(20, "B")); WriteImportFile(b, 300); },
       [](Board& b) { return b.Zelto({"import", (b.root() / "new.lst").string()}); }, "import"},
      {"delete", [](Board& b) { b.WriteList(Boards(300, "B")); },
       [](Board& b) { return b.Zelto({"delete", "2"}); }, "delete"},
      {"undo of a sort",
       [](Board& b) { b.WriteList(Boards(300, "B")); b.Zelto({"sort", "--reverse"}); },
       [](Board& b) { return b.Zelto({"undo", LastId(b, "sort")}); }, "undo"},
      {"undo of an import",
       [](Board& b) { b.WriteList(Boards(20, "B")); WriteImportFile(b, 300); b.Zelto({"import", (b.root() / "new.lst").string()}); b.Zelto({"delete", "3"}); },
       [](Board& b) { return b.Zelto({"undo", LastId(b, "import")}); }, "undo"},
      {"sync", [](Board& b) { b.WriteList(Boards(20, "B")); WriteFollowedList(b, 0, 200, "one"); },
       [](Board& b) { return b.Zelto({"sync"}); }, "sync"},
      // Updates, removals from the front (every later entry moves up) and
      // additions in one change.
      {"sync of a changed list",
       [](Board& b) { b.WriteList(Boards(20, "B")); WriteFollowedList(b, 0, 200, "one"); b.Zelto({"sync"});
                      WriteFollowedList(b, 50, 200, "two"); },
       [](Board& b) { return b.Zelto({"sync"}); }, "sync"},
      {"undo of a sync",
       [](Board& b) { b.WriteList(Boards(20, "B")); WriteFollowedList(b, 0, 200, "one"); b.Zelto({"sync"});
                      WriteFollowedList(b, 50, 200, "two"); b.Zelto({"sync"}); },
       [](Board& b) { return b.Zelto({"undo", LastId(b, "sync")}); }, "undo"},
      {"door delete", [](Board& b) { b.WriteList(Boards(300, "B")); },
       [](Board& b) { return ToldAsTheDoorTells([&] { return DoorDelete(b, 5); }); }, "delete"},
      // One record: a single write into a free slot, or one in place.
      {"add", [](Board& b) { b.WriteList(Boards(3, "B")); },
       [](Board& b) { return b.Zelto({"add", "--name", "Added"}); }, "add", true},
      {"door add", [](Board& b) { b.WriteList(Boards(3, "B")); },
       [](Board& b) { return ToldAsTheDoorTells([&] { return DoorWrite(b, "add", 4, Named("Added")); }); }, "add",
       true},
      {"undo of a delete", [](Board& b) { b.WriteList(Boards(3, "B")); b.Zelto({"delete", "2"}); },
       [](Board& b) { return b.Zelto({"undo", LastId(b, "delete")}); }, "undo", true},
      {"edit", [](Board& b) { b.WriteList(Boards(3, "B")); },
       [](Board& b) { return b.Zelto({"edit", "2", "--name", "Edited"}); }, "edit"},
      {"door edit", [](Board& b) { b.WriteList(Boards(3, "B")); },
       [](Board& b) { return ToldAsTheDoorTells([&] { return DoorWrite(b, "edit", 2, Named("Edited")); }); },
       "edit"},
  };
  return table;
}

struct Outcome {
  Names before, after;
  std::string before_bytes, after_bytes;
  size_t lines_before = 0;
  int64_t calls = 0;
};

// The change made once without faults: the lists before and after, and the
// number of calls it makes.
Outcome Clean(const Scenario& scenario) {
  Board board;
  scenario.prepare(board);
  Outcome outcome;
  outcome.before = board.Slots();
  outcome.before_bytes = board.Bytes();
  outcome.lines_before = board.Journal().size();
  {
    FaultLayer count(Mode::kCount);
    EXPECT_EQ(scenario.change(board), 0) << scenario.name;
    outcome.calls = count.calls();
  }
  outcome.after = board.Slots();
  outcome.after_bytes = board.Bytes();
  EXPECT_NE(outcome.before, outcome.after) << scenario.name;
  return outcome;
}

// What every run must leave, once the board has been opened again.
void CheckBoard(Board& board, const Scenario& scenario, const Outcome& clean, bool journal_may_lack,
                const std::string& context) {
  SCOPED_TRACE(context);
  EXPECT_EQ(board.Bytes().size() % board::kRecordSize, 0u);
  EXPECT_FALSE(board::HasPendingChange(board.dir()));
  const Names now = board.Slots();
  const bool before = now == clean.before, after = now == clean.after;
  ASSERT_TRUE(before || after) << "the list is neither as before nor as after";
  const auto lines = board.Journal();
  if (before) {
    // Never a line telling of a change the list does not hold.
    EXPECT_EQ(lines.size(), clean.lines_before);
    // A single write lost to a power cut may leave a part of its record in
    // the free slot it went to (no entry: the slot's Name is gone with it).
    if (!scenario.one_record) {
      EXPECT_EQ(board.Bytes(), clean.before_bytes);
    }
  } else if (!journal_may_lack) {
    ASSERT_EQ(lines.size(), clean.lines_before + 1);
    EXPECT_EQ(lines.back().what, scenario.what);
  }
  // What the journal says was written is on disk, whole.
  if (after && lines.size() == clean.lines_before + 1) {
    EXPECT_EQ(board.Bytes(), clean.after_bytes);
  }
  // Undo of the last change it holds: done, or refused with one line.
  if (lines.empty()) return;
  const int undo = board.Zelto({"undo", lines.back().id});
  EXPECT_TRUE(undo == 0 || undo == 1) << undo;
  EXPECT_EQ(board.Bytes().size() % board::kRecordSize, 0u);
}

enum class Open { kDoor, kCommand };

// Stopped at each call, the board is opened again as it was left (a kill)
// and after each power cut that can follow: every choice of which writes
// since the last sync reach the disk when there are few (a change of one
// record), else a sample.
TEST(Crash, AtEveryWriteAndSyncTheListIsBeforeOrAfterAndTheJournalAgrees) {
  std::mt19937 random(15);
  constexpr int kEveryChoiceUpTo = 9;
  for (const Scenario& scenario : Scenarios()) {
    const Outcome clean = Clean(scenario);
    ASSERT_GT(clean.calls, 3) << scenario.name;
    for (int64_t at = 0; at < clean.calls; ++at) {
      int choices = 0;
      // cut: -1 no power cut, -2 a random one, else the choices' bits.
      const auto run = [&](int64_t cut, Open open) {
        Board board;
        scenario.prepare(board);
        {
          FaultLayer layer(Mode::kCrash, at);
          CapturedErr quiet;
          EXPECT_THROW(scenario.change(board), Crashed);
          if (cut == -1) choices = layer.Choices();
          else if (cut == -2) layer.CutPower(random);
          else layer.CutPower(static_cast<uint64_t>(cut));
        }
        if (open == Open::kDoor) board.OpenAsTheDoor();
        else board.OpenAsACommand();
        CheckBoard(board, scenario, clean, scenario.one_record,
                   std::string(scenario.name) + " stopped at call " + std::to_string(at) +
                       (cut == -1 ? "" : cut == -2 ? " with the power cut" : " with power cut " + std::to_string(cut)) +
                       (open == Open::kDoor ? ", opened by the door" : ", opened by a command"));
      };
      for (Open open : {Open::kDoor, Open::kCommand}) run(-1, open);
      if (choices > kEveryChoiceUpTo) {
        for (Open open : {Open::kDoor, Open::kCommand}) run(-2, open);
        continue;
      }
      for (int64_t cut = 0; cut < (int64_t{1} << choices); ++cut)
        for (Open open : {Open::kDoor, Open::kCommand}) run(cut, open);
    }
  }
}

TEST(Crash, AFailingWriteOrSyncOrAFullDiskSaysWhereTheListStandsAndNeverReportsSuccessFalsely) {
  for (const Scenario& scenario : Scenarios()) {
    const Outcome clean = Clean(scenario);
    for (int64_t at = 0; at < clean.calls; ++at)
      for (int error : {EIO, ENOSPC, 0}) {  // 0: the disk fills, a write going part of the way
        Board board;
        scenario.prepare(board);
        int status;
        std::string told;
        {
          FaultLayer layer(error ? Mode::kFail : Mode::kFull, at, error);
          CapturedErr err;
          status = scenario.change(board);
          told = err.Restore();
        }
        const std::string context = std::string(scenario.name) + " failing call " + std::to_string(at) + " with " +
                                    (error ? std::strerror(error) : "the disk full") + ": " + told;
        const bool as_it_was = told.find("(the list is as it was)") != std::string::npos;
        const bool pending = told.find("(the change will be finished at the next open)") != std::string::npos;
        // The list changed and journalled, and the sync's state, written after it, told as not.
        const bool synced = told.find("(the list is synced; ") != std::string::npos;
        const bool unjournalled = told.find("not journalled") != std::string::npos ||
                                  told.find("journalled at the next open") != std::string::npos ||
                                  told.find("perhaps not on disk") != std::string::npos;
        if (as_it_was) {
          EXPECT_EQ(board.Slots(), clean.before) << context;
        }
        if (status == 0) {
          EXPECT_EQ(board.Slots(), clean.after) << context;
        } else {
          EXPECT_TRUE(as_it_was || pending || unjournalled || synced) << context;
        }
        board.OpenAsACommand();
        // A single failure never loses a journal line: only a full disk,
        // which fails every write after, may leave a change unjournalled.
        CheckBoard(board, scenario, clean, unjournalled && error == 0, context);
      }
  }
}

// A journal that fails once (a write with EIO or ENOSPC, an open with
// EMFILE) leaves the change made and its line in zelto.wal: the next open
// writes it to zelto.log and journals that it did, and the change can be
// undone like any other.
TEST(Crash, AJournalLineThatCannotBeWrittenOnceIsWrittenAtTheNextOpen) {
  for (const Scenario& scenario : Scenarios()) {
    const Outcome clean = Clean(scenario);
    for (int error : {EIO, ENOSPC, EMFILE}) {
      const std::string context = std::string(scenario.name) + " with zelto.log failing once: " + std::strerror(error);
      Board board;
      scenario.prepare(board);
      int status;
      std::string told;
      {
        FaultLayer layer(Mode::kCount);
        if (error == EMFILE) layer.FailOpens("zelto.log", error);
        else layer.FailWrites("zelto.log", error);
        CapturedErr err;
        status = scenario.change(board);
        told = err.Restore();
      }
      EXPECT_EQ(status, 1) << context;
      EXPECT_NE(told.find("(the change stands, journalled at the next open)"), std::string::npos) << context << ": " << told;
      EXPECT_EQ(board.Slots(), clean.after) << context;
      EXPECT_TRUE(board::HasPendingChange(board.dir())) << context;

      board.OpenAsACommand();
      EXPECT_FALSE(board::HasPendingChange(board.dir())) << context;
      const auto lines = board.Journal();
      ASSERT_EQ(lines.size(), clean.lines_before + 1) << context;
      EXPECT_EQ(lines.back().what, scenario.what) << context;
      std::string log;
      EXPECT_EQ(board.Zelto({"log"}, &log), 0) << context;
      EXPECT_NE(log.find("recovered " + lines.back().id), std::string::npos) << context << ": " << log;
      // Opened again, nothing more to finish: the line is there once.
      board.OpenAsACommand();
      EXPECT_EQ(board.Journal().size(), clean.lines_before + 1) << context;
      CapturedErr quiet;
      EXPECT_EQ(board.Zelto({"undo", lines.back().id}), 0) << context;
      EXPECT_EQ(board.Journal().back().undoes, lines.back().id) << context;
    }
  }
}

// A journal line longer than a piece of the writer's (64 KiB) is made for
// the frame and made again as it is appended. Stopped just before the frame
// is emptied, the next open must find the line there whole and take it as
// the change's own: not append it again, nor take the change back.
TEST(Crash, ALongLineFoundWholeBehindItsFrameIsTakenAsTheChangesOwn) {
  const struct {
    const char* name;
    std::function<void(Board&)> prepare;
    Names args;
    const char* what;
  } cases[] = {
      {"an import past the end (its frame holds the line's length and checksum)",
       [](Board& b) { b.WriteList(Boards(20, "B")); WriteImportFile(b, 2000); }, {"import", "new.lst"}, "import"},
      {"a sync of a changed list (its frame holds the line)",
       [](Board& b) { b.WriteList(Boards(20, "B")); WriteFollowedList(b, 0, 2000, "one"); b.Zelto({"sync"});
                      WriteFollowedList(b, 500, 2000, "two"); },
       {"sync"}, "sync"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&](Board& board) {
      Names args = c.args;
      if (args.size() > 1) args[1] = (board.root() / args[1]).string();
      return board.Zelto(args);
    };
    Board clean;
    c.prepare(clean);
    const size_t lines_before = clean.Journal().size();
    int64_t emptying = 0;  // the call that empties the frame
    {
      FaultLayer count(Mode::kCount);
      ASSERT_EQ(run(clean), 0);
      emptying = count.LastCallOn("zelto.wal");
    }
    const std::vector<board::Change> lines = clean.Journal();
    ASSERT_EQ(lines.size(), lines_before + 1);
    ASSERT_GT(board::JournalLine(lines.back()).size(), 2u * 64 * 1024);

    Board board;
    c.prepare(board);
    {
      FaultLayer layer(Mode::kCrash, emptying);
      CapturedErr quiet;
      EXPECT_THROW(run(board), Crashed);
    }
    ASSERT_TRUE(board::HasPendingChange(board.dir()));
    board.OpenAsACommand();
    EXPECT_EQ(board.Slots(), clean.Slots());
    size_t recovers = 0;
    std::vector<board::Change> now;
    board::Journal(board.dir()).ForEach(
        [&](const board::Change& change) {
          if (change.what == "recover") ++recovers;
          else now.push_back(change);
          return true;
        },
        [](size_t line, const std::string& what) { ADD_FAILURE() << "line " << line << ": " << what; });
    EXPECT_EQ(recovers, 0u);  // nothing was left to finish
    ASSERT_EQ(now.size(), lines_before + 1);
    EXPECT_EQ(now.back().what, c.what);
    EXPECT_EQ(now.back().after.size(), lines.back().after.size());
    EXPECT_EQ(board::JournalLine(now.back()).size(), board::JournalLine(lines.back()).size());
  }
}

}  // namespace
}  // namespace zelto::test
