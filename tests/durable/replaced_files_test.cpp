// The files replaced whole rather than changed in place (zelto.chk after a
// check, the journal after log --compact, an export's --output, zelto.sources
// after sync --add, zelto.sync and its pending claims, the files zelto init
// makes), stopped at each of their writes, syncs and renames in turn (as
// kill -9 would, and then with a power cut), and failed at each with EIO and
// ENOSPC: each file is afterwards exactly as it was or exactly as the command
// makes it, never half of either, and a sync cut short is taken up by the
// next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include "durable/fault_layer.h"
#include "board/check_results.h"
#include "durable/fixture.h"

namespace zelto::test {
namespace {

using Mode = FaultLayer::Mode;

std::optional<std::string> Contents(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Entries whose Number refuses at once on loopback, for the check.
void WriteRefusingList(Board& board) {
  std::ofstream out(board.root() / "zelto.dat", std::ios::binary);
  for (const char* name : {"Alpha", "Bravo", "Charlie"}) {
    Record record = Named(name);
    record.SetText(board::Field::kNumber, "127.0.0.1:1");
    out.write(record.bytes().data(), board::kRecordSize);
  }
}

void WriteFollowed(Board& board, int n, const char* note) {
  std::ofstream out(board.root() / "followed.csv");
  out << "name,number,comment1\n";
  for (int i = 0; i < n; ++i) out << "Followed " << i << ",f" << i << ".example.org," << note << "\n";
}

struct FileCase {
  const char* name;
  std::function<void(Board&)> prepare;
  Names args;   // "@" begins a path in the board directory
  Names files;  // what it replaces, in the board directory
  bool sync_again = false;  // a sync cut short is taken up by the next
  // For a file whose new bytes differ from run to run (an id, a time): true
  // when they are the command's whole; else they are the clean run's.
  std::function<bool(Board&, const std::string&)> made_whole = nullptr;
};

// zelto.chk whole: every entry's address in it, the file read as sound.
bool ChecksWhole(Board& board, const std::string&) {
  const board::LoadedCheckResults loaded = board::LoadCheckResults(board.dir());
  return loaded.note.empty() && loaded.results.all().size() == 1;
}

// The journal compacted whole: one line, the compaction's.
bool CompactedWhole(Board& board, const std::string& text) {
  const auto lines = board.Journal();
  return std::count(text.begin(), text.end(), '\n') == 1 && lines.size() == 1 && lines[0].what == "compact";
}

const std::vector<FileCase>& Cases() {
  static const std::vector<FileCase> table = {
      {"check", [](Board& b) { WriteRefusingList(b); },
       {"check", "--timeout", "1.5", "--name-servers", "127.0.0.1:1", "--allow-private"}, {"zelto.chk"}, false,
       ChecksWhole},
      {"log --compact",
       [](Board& b) {
         b.WriteList({"Alpha"});
         for (const char* name : {"Bravo", "Charlie", "Delta"}) b.Zelto({"add", "--name", name});
       },
       {"log", "--compact", "2999-01-01"}, {"zelto.log"}, false, CompactedWhole},
      {"export --output",
       [](Board& b) {
         b.WriteList({"Alpha"});
         b.Zelto({"export", "--output", (b.root() / "out.csv").string()});
         b.Zelto({"add", "--name", "Bravo"});
       },
       {"export", "--output", "@out.csv"}, {"out.csv"}},
      {"sync --add",
       [](Board& b) {
         b.WriteList({"Alpha"});
         std::ofstream(b.root() / "zelto.sources") << "# followed\n";
       },
       {"sync", "--add", "@followed.csv"}, {"zelto.sources"}},
      {"sync",
       [](Board& b) {
         b.WriteList({"Alpha"});
         WriteFollowed(b, 5, "one");
         std::ofstream(b.root() / "zelto.sources") << (b.root() / "followed.csv").string() << "\n";
         b.Zelto({"sync"});
         WriteFollowed(b, 8, "two");
       },
       {"sync"}, {"zelto.sync", "zelto.dat"}, true},
      {"init", [](Board&) {}, {"init", "@new", "--from", ZELTO_SOURCE_DIR "/board"},
       {"new/zelto.ini", "new/zelto.dat", "new/list.ans", "new/listhelp.ans", "new/listinfo.ans", "new/zeltodd.ans"}},
  };
  return table;
}

// A file's bytes without the time a sync ran ("synced ..." and "tried ..."
// lines of zelto.sync), which differs from run to run.
std::string Timeless(std::string text) {
  for (const char* word : {"synced ", "tried "})
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos;) {
      if (at > 0 && text[at - 1] != '\n') {
        ++at;
        continue;
      }
      text.erase(at, text.find('\n', at) - at);
    }
  return text;
}

// zelto.sync without the lines of a source's last try, which a sync writes
// also when its read of the source fails.
std::string WithoutLastTry(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("tried ") && !line.starts_with("outcome ") && !line.starts_with("moved ")) out += line + "\n";
  return out;
}

Names Expanded(const Board& board, Names args) {
  for (auto& arg : args)
    if (arg[0] == '@') arg = (board.root() / arg.substr(1)).string();
  return args;
}

TEST(Replaced, StoppedOrFailedAtEveryCallEachFileIsAsItWasOrAsMadeWhole) {
  std::mt19937 random(25);
  for (const FileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Once without faults: what each file is before and after, and the calls.
    std::vector<std::optional<std::string>> before, after;
    std::string list_after, clean_root;
    int64_t calls = 0;
    {
      Board board;
      clean_root = board.root().string();
      c.prepare(board);
      for (const auto& file : c.files) before.push_back(Contents(board.root() / file));
      FaultLayer count(Mode::kCount);
      CapturedErr quiet;
      ASSERT_EQ(board.Zelto(Expanded(board, c.args)), 0);
      calls = count.calls();
      for (const auto& file : c.files) after.push_back(Contents(board.root() / file));
      list_after = board.Bytes();
    }
    ASSERT_GT(calls, 2);
    for (size_t i = 0; i < c.files.size(); ++i) ASSERT_NE(before[i], after[i]) << c.files[i];
    for (int64_t at = 0; at < calls; ++at)
      for (int how : {0, 1, EIO, ENOSPC}) {  // 0: killed, 1: killed and the power cut
        const std::string context = std::string(c.name) + (how == 0 ? " killed" : how == 1 ? " killed, the power cut," : " failing") +
                                    " at call " + std::to_string(at) + (how > 1 ? std::string(" with ") + std::strerror(how) : "");
        Board board;
        c.prepare(board);
        std::vector<std::optional<std::string>> was;
        for (const auto& file : c.files) was.push_back(Contents(board.root() / file));
        {
          FaultLayer layer(how > 1 ? Mode::kFail : Mode::kCrash, at, how);
          CapturedErr quiet;
          if (how > 1) {
            board.Zelto(Expanded(board, c.args));
          } else {
            EXPECT_THROW(board.Zelto(Expanded(board, c.args)), Crashed) << context;
            if (how == 1) layer.CutPower(random);
          }
        }
        // Opened again first, as the next command would: a change of the
        // list left in zelto.wal is finished or dropped.
        board.OpenAsACommand();
        for (size_t i = 0; i < c.files.size(); ++i) {
          const auto now = Contents(board.root() / c.files[i]);
          // The clean run's bytes, with its board directory's name (in
          // zelto.sources, zelto.sync) for this one's.
          std::optional<std::string> made = after[i];
          for (size_t at = 0; made && (at = made->find(clean_root, at)) != std::string::npos;) {
            made->replace(at, clean_root.size(), board.root().string());
            at += board.root().string().size();
          }
          const bool whole = now && (c.made_whole ? c.made_whole(board, *now) : Timeless(*now) == Timeless(*made));
          const bool tried =
              c.files[i] == "zelto.sync" && now && was[i] && WithoutLastTry(*now) == WithoutLastTry(*was[i]);
          EXPECT_TRUE(now == was[i] || tried || whole) << context << ": " << c.files[i] << " is half made";
        }
        if (c.sync_again) {
          CapturedErr quiet;
          EXPECT_EQ(board.Zelto({"sync"}), 0) << context;
          EXPECT_EQ(board.Bytes(), list_after) << context << ": the next sync did not take it up";
        }
      }
  }
}

}  // namespace
}  // namespace zelto::test
