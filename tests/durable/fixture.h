// A board in a temporary directory for the crash tests, with the sysop
// commands run on it in this process and its files read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/journal.h"
#include "board/store.h"
#include "board/write_ahead.h"
#include "sysop/command.h"

namespace zelto::test {

namespace fs = std::filesystem;
using board::Record;
using Names = std::vector<std::string>;

inline Record Named(const std::string& name) {
  Record record;
  record.SetText(board::Field::kName, name);
  record.SetText(board::Field::kNumber, name + ".example.net");
  return record;
}

// Standard error of the calls made meanwhile, kept for the test to read.
class CapturedErr {
 public:
  CapturedErr() : saved_(::dup(2)) {
    std::string name = (std::filesystem::temp_directory_path() / "zelto-crash-err-XXXXXX").string();
    fd_ = ::mkstemp(name.data());
    ::unlink(name.c_str());
    std::fflush(stderr);
    ::dup2(fd_, 2);
  }
  ~CapturedErr() { Restore(); }
  std::string Restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
      const off_t size = ::lseek(fd_, 0, SEEK_END);
      text_.assign(static_cast<size_t>(size), '\0');
      if (::pread(fd_, text_.data(), text_.size(), 0) < 0) text_.clear();
      ::close(fd_);
    }
    return text_;
  }

 private:
  int saved_;
  int fd_ = -1;
  std::string text_;
};

class Board {
 public:
  Board() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-crash-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~Board() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }
  board::BoardDir dir() const { return board::BoardDir(root_); }

  void WriteList(const Names& names) {
    std::ofstream out(root_ / "zelto.dat", std::ios::binary);
    for (const auto& name : names) out.write(Named(name).bytes().data(), board::kRecordSize);
  }
  // zelto sysop command on the board, in this process; its exit status, and
  // its standard output in out when asked.
  int Zelto(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {"zelto", "--board", root_.string()});
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    std::fflush(stdout);
    const int saved = ::dup(1);
    std::string name = (std::filesystem::temp_directory_path() / "zelto-crash-out-XXXXXX").string();
    const int file = ::mkstemp(name.data());
    ::unlink(name.c_str());
    ::dup2(file, 1);
    struct Restore {
      int saved, file;
      std::string* out;
      ~Restore() {
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        if (out) {
          out->assign(static_cast<size_t>(::lseek(file, 0, SEEK_END)), '\0');
          if (::pread(file, out->data(), out->size(), 0) < 0) out->clear();
        }
        ::close(file);
      }
    } restore{saved, file, out};
    return *sysop::RunCommandLine(static_cast<int>(argv.size()), argv.data());
  }
  // The bytes of zelto.dat, and its records' names ("" a blank one).
  std::string Bytes() const {
    std::ifstream in(root_ / "zelto.dat", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Names Slots() const {
    const std::string bytes = Bytes();
    Names names;
    for (size_t at = 0; at + board::kRecordSize <= bytes.size(); at += board::kRecordSize)
      names.emplace_back(Record::FromBytes({bytes.data() + at, board::kRecordSize}).Text(board::Field::kName));
    return names;
  }
  // The journal's changes, oldest first, without the recover lines.
  std::vector<board::Change> Journal() const {
    std::vector<board::Change> lines;
    board::Journal(dir()).ForEach(
        [&](const board::Change& change) {
          if (change.what != "recover") lines.push_back(change);
          return true;
        },
        [&](size_t line, const std::string& what) { ADD_FAILURE() << "journal line " << line << ": " << what; });
    return lines;
  }
  // Opens the list as the door's host does when the plug-in opens zelto.dat.
  void OpenAsTheDoor() {
    auto file = board::BoardFile::Open(root_ / "zelto.dat", "r+");
    ASSERT_TRUE(file);
    if (!board::HasPendingChange(dir())) return;
    ASSERT_EQ(file->Lock(true), 0);
    board::Recover(dir(), root_ / "zelto.dat", "caller");
    file->Lock(false);
  }
  void OpenAsACommand() { ASSERT_EQ(Zelto({"list"}), 0); }

 private:
  fs::path root_;
};

}  // namespace zelto::test
