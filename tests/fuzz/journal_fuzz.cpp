// One line of zelto.log as a damaged or hand-edited journal may hold it:
// reading it never fails but by saying what is wrong, and a change it
// gives is written back as one line of UTF-8 that reads again the same.
// Then `zelto undo` of it, on a list made of the line's own records and a
// few others: it never crashes, leaves the list as it was when it refuses,
// and an undo it makes can itself be undone back to the list it found.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "board/journal.h"
#include "fuzz_check.h"
#include "sysop/command.h"

namespace {

namespace fs = std::filesystem;

// The board the undos run on: made once for the run, removed as it ends.
const fs::path& BoardDir() {
  static const struct Dir {
    fs::path path;
    Dir() {
      std::string pattern = (fs::temp_directory_path() / "zelto-journal-fuzz-XXXXXX").string();
      path = ::mkdtemp(pattern.data());
    }
    ~Dir() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } dir;
  return dir.path;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// zelto undo ID on the board, quietly; its exit status.
int Undo(const std::string& id) {
  const std::string board = BoardDir().string();
  // "--" first: a fuzzed id may begin as an option does ("--as-owner...").
  const char* argv[] = {"zelto", "--board", board.c_str(), "undo", "--", id.c_str()};
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = ::dup(1), err = ::dup(2), null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  const int status = *zelto::sysop::RunCommandLine(6, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  ::close(null);
  return status;
}

// The texts of the list in zelto.dat, record by record.
std::vector<std::string> Texts(const std::string& bytes) {
  std::vector<std::string> texts;
  zelto::board::RecordList list;
  for (size_t at = 0; at + zelto::board::kRecordSize <= bytes.size(); at += zelto::board::kRecordSize)
    list.push_back(zelto::board::Record::FromBytes({bytes.data() + at, zelto::board::kRecordSize}));
  for (size_t i = 0; i < list.size(); ++i)
    if (!list[i].IsBlank()) texts.emplace_back(list.Packed(i));
  return texts;
}

void CheckUndo(const zelto::board::Change& change, std::string_view line, size_t extra) {
  if (change.id.empty() || change.id.size() > 64) return;
  std::string list;
  for (size_t i = 0; i < change.after.size() && i < 64; ++i)
    list.append(change.after.records[i].bytes().data(), zelto::board::kRecordSize);
  for (size_t i = 0; i < extra; ++i) {
    zelto::board::Record other;
    other.SetText(zelto::board::Field::kName, "Other " + std::to_string(i));
    list.append(other.bytes().data(), zelto::board::kRecordSize);
  }
  std::error_code ignored;
  fs::remove(BoardDir() / "zelto.wal", ignored);
  std::ofstream(BoardDir() / "zelto.dat", std::ios::binary | std::ios::trunc) << list;
  std::ofstream(BoardDir() / "zelto.log", std::ios::binary | std::ios::trunc) << line << "\n";
  const int status = Undo(change.id);
  FUZZ_CHECK(status == 0 || status == 1);
  const std::string after = ReadFile(BoardDir() / "zelto.dat");
  FUZZ_CHECK(after.size() % zelto::board::kRecordSize == 0);
  if (status != 0) {
    FUZZ_CHECK(after == list);
    return;
  }
  // The undo's own line, undone, gives back the entries it found (an entry
  // brought back comes at the end).
  std::string last;
  zelto::board::Journal(zelto::board::BoardDir(BoardDir()))
      .ForEach([&](const zelto::board::Change& c) { last = c.id; return true; }, [](size_t, const std::string&) {});
  FUZZ_CHECK(!last.empty() && last != change.id);
  if (Undo(last) == 0) {
    auto now = Texts(ReadFile(BoardDir() / "zelto.dat")), was = Texts(list);
    std::sort(now.begin(), now.end());
    std::sort(was.begin(), was.end());
    FUZZ_CHECK(now == was);
  }
}

bool Same(const zelto::board::JournalEntries& a, const zelto::board::JournalEntries& b) {
  if (a.numbers != b.numbers || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a.records[i] == b.records[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  zelto::board::Change change;
  try {
    change = zelto::board::ParseJournalLine(line);
  } catch (const zelto::board::StoreError& error) {
    FUZZ_CHECK(std::string_view(error.what()).size() > 0);
    return 0;
  }
  const std::string written = zelto::board::JournalLine(change);
  FUZZ_CHECK(fuzz::IsUtf8(written));
  FUZZ_CHECK(written.find('\n') == std::string::npos);
  const zelto::board::Change again = zelto::board::ParseJournalLine(written);
  FUZZ_CHECK(again.id == change.id && again.time == change.time && again.who == change.who);
  FUZZ_CHECK(again.what == change.what && again.note == change.note && again.undoes == change.undoes);
  FUZZ_CHECK(Same(again.before, change.before));
  FUZZ_CHECK(Same(again.after, change.after));
  FUZZ_CHECK(again.order == change.order && again.hashes == change.hashes && again.dropped == change.dropped);
  CheckUndo(change, line, size % 4);
  return 0;
}
