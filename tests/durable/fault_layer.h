// A layer between the board's code and the calls that change its files
// (board::Calls): it counts them, and at a chosen one stops the process as a
// kill would (no call after it reaches the disk) or fails it with an errno.
// It also keeps what each 512-byte sector of a file held at its last sync, so
// that a power cut can be played: each sector written since then keeps its
// new bytes or goes back to the old ones, and the length may go back too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zelto::test {

// Thrown at the call where a crash is played; nothing catches it on the way.
struct Crashed {};

class FaultLayer {
 public:
  // kFull: a disk that fills at the chosen call, which writes at most 256
  // bytes; every later write fails with ENOSPC (syncs and truncations work).
  enum class Mode { kCount, kCrash, kFail, kFull };
  // Installs the layer; the calls go straight to the system again when it goes.
  FaultLayer(Mode mode, int64_t at = -1, int error = 0);
  ~FaultLayer();
  FaultLayer(const FaultLayer&) = delete;
  FaultLayer& operator=(const FaultLayer&) = delete;

  // Fails the next count opens to write of the board file called name with
  // error (EMFILE, say); opens are not counted as calls.
  void FailOpens(const std::string& name, int error, int count = 1) {
    fail_open_name_ = name;
    fail_open_error_ = error;
    fail_opens_ = count;
  }

  // Fails the next count writes to the board file called name with error
  // (EIO, ENOSPC), besides what the mode does.
  void FailWrites(const std::string& name, int error, int count = 1) {
    fail_write_name_ = name;
    fail_write_error_ = error;
    fail_writes_ = count;
  }
  bool WriteAllowed(int fd);  // for the hooks

  // Calls made so far (every pwrite, fdatasync, fsync, ftruncate and rename).
  int64_t calls() const { return calls_; }
  // The index of the last call made on the board file called name, -1 for none.
  int64_t LastCallOn(const std::string& name) const {
    for (size_t i = call_files_.size(); i-- > 0;)
      if (call_files_[i] == name) return static_cast<int64_t>(i);
    return -1;
  }
  bool crashed() const { return crashed_; }
  // After a crash: loses or tears what was written since each file's last
  // sync, as a power cut may, choosing with random.
  void CutPower(std::mt19937& random);
  // The number of choices a power cut makes now (each sector written since
  // its file's last sync kept or lost, and each such file's length), and a
  // power cut that makes them as the bits of choices say, so that a test can
  // play every one.
  int Choices() const;
  void CutPower(uint64_t choices);

  // For the hooks.
  static FaultLayer* current;
  bool Enter(int fd, bool sync);  // false: the call is not made (errno set)
  bool OpenAllowed(const char* path);  // likewise, for an open
  // For a write that Enter let through: how many of size bytes it may write.
  size_t Room(size_t size);
  void BeforeWrite(int fd, int64_t at, int64_t size);
  void BeforeTruncate(int fd, int64_t size);
  void Synced(int fd);

 private:
  struct Unsynced {
    int64_t synced_size = 0;
    std::map<int64_t, std::string> old;  // sector -> its bytes at the last sync
  };
  Unsynced& Of(int fd, std::filesystem::path* path = nullptr);
  void Record(int fd, int64_t from, int64_t to);
  static bool Changed(const std::filesystem::path& path, const Unsynced& file);
  template <typename Choose>
  void Cut(Choose choose);

  Mode mode_;
  int64_t at_;
  int error_;
  int64_t calls_ = 0;
  bool crashed_ = false;
  std::map<std::filesystem::path, Unsynced> unsynced_;
  std::string fail_open_name_;
  int fail_open_error_ = 0;
  int fail_opens_ = 0;
  std::vector<std::string> call_files_;  // the file name of each call made
  std::string fail_write_name_;
  int fail_write_error_ = 0;
  int fail_writes_ = 0;
};

}  // namespace zelto::test
