#include "board/write_ahead.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <vector>

#include "board/fd.h"
#include "board/fnv.h"
#include "board/journal.h"

namespace zelto::board {
namespace {

// The frame's layout: see WalFrame below.
constexpr char kMagic[8] = {'Z', 'E', 'L', 'T', 'O', 'W', 'A', 'L'};
constexpr char kEnd[8] = {'Z', 'E', 'L', 'T', 'O', 'E', 'N', 'D'};
constexpr size_t kHeaderSize = 96;
constexpr size_t kImageSize = 4 + kRecordSize;
constexpr size_t kTrailerSize = 16;
constexpr size_t kPiece = 256 * 1024;

struct Header {
  char magic[8];
  uint64_t frame_bytes;
  int64_t entry_before;
  int64_t entry_after;
  int64_t journal_before;
  uint64_t images;
  uint64_t text_bytes;
  uint64_t appends;  // 1: the change only appends records, which are not in the frame
  uint64_t text_length;  // with appends: the journal text's length and checksum, the text not in the frame
  uint64_t text_sum;
  uint64_t image_bytes;  // the records' part of the frame
  uint64_t reserved;
};
static_assert(sizeof(Header) == kHeaderSize);


// The frame's checksum.
using Checksum = Fnv1a;

std::string Reason(int error) { return error == 0 ? "short write" : ErrorText(error); }


int SyncFile(int fd) { return Calls().fdatasync(fd) == 0 ? 0 : errno; }
int Truncate(int fd, off_t size) { return Calls().ftruncate(fd, size) == 0 ? 0 : errno; }

int64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// The mode new files of the board get: zelto.dat's read and write bits.
mode_t ModeOf(int entry_fd) {
  struct stat st {};
  return ::fstat(entry_fd, &st) == 0 ? (st.st_mode & 0666) : 0600;
}


std::filesystem::path PendingPath(const BoardDir& board) {
  return board.PathFor(kPendingFileName).value_or(board.root() / std::string(kPendingFileName));
}

// The journal the change's line goes to: the file Journal reads.
std::filesystem::path JournalPath(const BoardDir& board) { return Journal(board).path(); }


// The record at slot as the file holds it: zeros past its end.
Record::Bytes ReadSlot(int fd, int32_t slot, int64_t file_size) {
  Record::Bytes bytes{};
  const off_t at = static_cast<off_t>(slot - 1) * static_cast<off_t>(kRecordSize);
  if (at < file_size) {
    const size_t have = static_cast<size_t>(std::min<int64_t>(kRecordSize, file_size - at));
    if (!ReadAll(fd, bytes.data(), have, at)) throw StoreError("cannot read entry " + std::to_string(slot));
  }
  return bytes;
}

// Reads the records of slots first to first + count - 1 as the file holds
// them (zeros past its end) into out, in one read.
void ReadSlots(int fd, int32_t first, size_t count, int64_t file_size, std::vector<char>& out) {
  out.assign(count * kRecordSize, '\0');
  const off_t at = static_cast<off_t>(first - 1) * static_cast<off_t>(kRecordSize);
  if (at >= file_size) return;
  const size_t have = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), file_size - at));
  if (!ReadAll(fd, out.data(), have, at)) throw StoreError("cannot read entry " + std::to_string(first));
}

// The frame's records: the last write of each slot, in slot order.
struct Image {
  int32_t slot;
  size_t index;  // into the change
};
std::vector<Image> ImagesOf(const ListChange& change) {
  std::vector<Image> images;
  images.reserve(change.size());
  for (size_t i = 0; i < change.size(); ++i) images.push_back(Image{change.SlotAt(i), i});
  std::stable_sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.slot < b.slot; });
  std::vector<Image> last;
  last.reserve(images.size());
  for (const Image& image : images) {
    if (!last.empty() && last.back().slot == image.slot) last.back() = image;
    else last.push_back(image);
  }
  return last;
}

// Writes pieces at growing offsets, gathering them into blocks and summing
// them; the first error is kept and later pieces are dropped.
class FrameWriter {
 public:
  FrameWriter(int fd, off_t at) : fd_(fd), at_(at) {}
  void Put(const void* data, size_t size) {
    sum_.Add(data, size);
    const char* bytes = static_cast<const char*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    if (buffer_.size() >= kPiece) Flush();
  }
  void Flush() {
    if (error_ == 0 && !buffer_.empty()) error_ = WriteAll(fd_, buffer_.data(), buffer_.size(), at_);
    at_ += static_cast<off_t>(buffer_.size());
    buffer_.clear();
  }
  Checksum& sum() { return sum_; }
  int error() const { return error_; }
  off_t at() const { return at_ + static_cast<off_t>(buffer_.size()); }

 private:
  int fd_;
  off_t at_;
  Checksum sum_;
  std::vector<char> buffer_;
  int error_ = 0;
};

// zelto.wal holds one frame:
//   header (kHeaderSize bytes): kMagic, then as 64-bit numbers the frame's
//     length, zelto.dat's length before and after, zelto.log's length
//     before, the number of records, the length of the journal text, and 1
//     when the change only appends records past the file's end: then the
//     frame holds none of them, nor the journal text but its length and
//     checksum, and a change found unfinished is undone (the file cut back
//     to its old length) rather than made again, which spares writing an
//     import twice;
//   the records, each a 32-bit slot and its 640 bytes, or for a blank
//     record (640 zero bytes) the slot negated alone, so that the undo of
//     an import, which blanks its records, stays small;
//   the journal text: the bytes appended to zelto.log at its old length;
//   the checksum (64-bit FNV-1a of everything before it) and kEnd.
// Numbers are in the machine's own byte order: the frame never leaves it.
struct WalFrame {
  Header header{};

  // Writes the whole frame to fd: body puts the records and the journal
  // text (from kHeaderSize on) and fills in the header's counts; then the
  // trailer and last the header go down. 0, or the errno of the write that
  // failed.
  int Encode(int fd, const std::function<void(FrameWriter&)>& body) {
    FrameWriter frame(fd, kHeaderSize);
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    body(frame);
    header.frame_bytes = static_cast<uint64_t>(frame.at()) + kTrailerSize;
    frame.Flush();
    Checksum sum;
    sum.Add(&header, sizeof header);
    // The checksum covers the header too: it is summed first, then the rest
    // is folded in as written.
    const uint64_t total = sum.value() ^ frame.sum().value();
    char trailer[kTrailerSize];
    std::memcpy(trailer, &total, 8);
    std::memcpy(trailer + 8, kEnd, 8);
    int error = frame.error();
    if (error == 0) error = WriteAll(fd, trailer, sizeof trailer, frame.at());
    if (error == 0) error = WriteAll(fd, &header, sizeof header, 0);
    return error;
  }

  // Reads the header of the frame in fd (size bytes long) and checks the
  // frame whole: its marks, its counts agreeing with each other and with
  // the file, and its checksum. False for a frame cut short or torn.
  bool Validate(int fd, int64_t size) {
    bool whole = static_cast<size_t>(size) >= kHeaderSize + kTrailerSize &&
                 ReadAll(fd, &header, sizeof header, 0) && std::memcmp(header.magic, kMagic, 8) == 0 &&
                 header.frame_bytes <= static_cast<uint64_t>(size) && header.images <= kEntryCapacity &&
                 header.image_bytes <= header.images * kImageSize &&
                 header.frame_bytes == kHeaderSize + header.image_bytes + header.text_bytes + kTrailerSize &&
                 header.entry_after >= 0 && header.journal_before >= 0;
    if (!whole) return false;
    Checksum sum;
    sum.Add(&header, sizeof header);
    Checksum body;
    std::vector<char> block(kPiece);
    for (uint64_t at = kHeaderSize, end = header.frame_bytes - kTrailerSize; whole && at < end;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), end - at));
      whole = ReadAll(fd, block.data(), n, static_cast<off_t>(at));
      body.Add(block.data(), n);
      at += n;
    }
    char trailer[kTrailerSize];
    uint64_t stored = 0;
    whole = whole && ReadAll(fd, trailer, sizeof trailer, static_cast<off_t>(header.frame_bytes - kTrailerSize));
    if (whole) std::memcpy(&stored, trailer, 8);
    return whole && std::memcmp(trailer + 8, kEnd, 8) == 0 && stored == (sum.value() ^ body.value());
  }

  // The journal text the frame holds (with appends, only its id).
  bool DecodeText(int fd, std::string& text) const {
    text.assign(header.text_bytes, '\0');
    return ReadAll(fd, text.data(), text.size(), static_cast<off_t>(kHeaderSize + header.image_bytes));
  }

  // Calls each(slot, bytes) for every record image in turn (a slot out of
  // range passed over); false when they cannot be read.
  bool DecodeImages(int fd, const std::function<void(int32_t, const Record::Bytes&)>& each) const {
    const uint64_t images_end = kHeaderSize + header.image_bytes;
    for (uint64_t i = 0, at = kHeaderSize; i < header.images && at + 4 <= images_end; ++i) {
      int32_t slot;
      Record::Bytes bytes{};
      if (!ReadAll(fd, &slot, 4, static_cast<off_t>(at))) return false;
      at += 4;
      if (slot > 0) {
        if (at + kRecordSize > images_end || !ReadAll(fd, bytes.data(), kRecordSize, static_cast<off_t>(at)))
          return false;
        at += kRecordSize;
      } else if (slot != INT32_MIN) {
        slot = -slot;  // a blank record
      }
      if (slot < 1 || slot > kEntryCapacity) continue;
      each(slot, bytes);
    }
    return true;
  }
};

// Writes the records in slot order, a run of neighbours at a time.
// (images: one write per slot, in slot order, kept packed.)
int WriteImages(int fd, const ListChange& images) {
  std::vector<char> run;
  for (size_t i = 0; i < images.size();) {
    size_t j = i;
    run.clear();
    while (j < images.size() && images.SlotAt(j) == images.SlotAt(i) + static_cast<int32_t>(j - i) && j - i < 256) {
      const Record record = images.RecordAt(j);
      run.insert(run.end(), record.bytes().begin(), record.bytes().end());
      ++j;
    }
    const off_t at = static_cast<off_t>(images.SlotAt(i) - 1) * static_cast<off_t>(kRecordSize);
    if (int error = WriteAll(fd, run.data(), run.size(), at); error != 0) return error;
    i = j;
  }
  return 0;
}

Fd OpenJournal(const BoardDir& board, mode_t mode) {
  return Fd(OpenFile(JournalPath(board), O_RDWR | O_APPEND | O_CREAT, mode));
}

// True for a failure that may pass (a disk error, a full disk, no
// descriptor left), after which the next open may well write the journal;
// false for one that stays (a journal that is a directory, not ours to
// write), whose line would only be held back to fail again.
bool Passing(int error) {
  switch (error) {
    case EIO: case ENOSPC: case EDQUOT: case EMFILE: case ENFILE: case ENOMEM: case EAGAIN: case EINTR:
      return true;
    default:
      return false;
  }
}

// The journal line of a change already on disk that could not be brought to
// zelto.log: written to zelto.wal as a frame of no records (the list's
// length as it now is) holding the line, and synced, so that the next open
// appends it as it finishes any change (and journals that it did), or finds
// it there whole when only its sync failed. What the change tells:
// journal_error, and whether the line waits there.
Applied KeepLine(const BoardDir& board, mode_t mode, const Change& line, bool end_cut, int64_t entry_size,
                 int64_t journal_before, const std::string& journal_error, int error_number) {
  if (!Passing(error_number)) return {false, journal_error};
  const std::filesystem::path pending_path = PendingPath(board);
  const bool fresh = !std::filesystem::exists(pending_path);
  Fd pending(OpenFile(pending_path, O_RDWR | O_CREAT, mode));
  if (!pending.ok()) return {false, journal_error};
  // Where the line goes: the journal's end before it (-1: not known, the
  // journal never opened; its end now).
  struct stat journal_st {};
  const int64_t journal_size = journal_before >= 0                                       ? journal_before
                               : ::stat(JournalPath(board).c_str(), &journal_st) == 0 ? journal_st.st_size
                                                                                       : 0;
  WalFrame wal;
  Header& header = wal.header;
  int error = Truncate(pending.get(), 0);
  if (error == 0)
    error = wal.Encode(pending.get(), [&](FrameWriter& frame) {
      header.entry_before = header.entry_after = entry_size;
      header.journal_before = journal_size;
      WriteJournalText(line, end_cut, [&](std::string_view piece) {
        frame.Put(piece.data(), piece.size());
        header.text_bytes += piece.size();
      });
    });
  if (error == 0) error = SyncFile(pending.get());
  if (error == 0 && fresh) error = SyncDirectoryOf(pending_path.parent_path());
  if (error != 0) {
    Truncate(pending.get(), 0);
    return {false, journal_error};
  }
  return {false, journal_error, false, true};
}


// A change of zelto.dat on its way to the disk, under zelto.dat's exclusive
// lock: what ApplyChange's steps share.
class ChangeOnDisk {
 public:
  // Opens zelto.dat, for a change whose journal line is line (stamped).
  ChangeOnDisk(const BoardDir& board, const std::filesystem::path& entry_path, Change& line);
  ChangeOnDisk(const ChangeOnDisk&) = delete;
  ChangeOnDisk& operator=(const ChangeOnDisk&) = delete;

  // The records as they are and as they will be: the first to put back
  // should a write fail, the second for the frame. change is kept by
  // reference (when already in slot order), so it outlives this.
  void ReadRecords(const ListChange& change);
  // Records behind a blank slot that the change writes over go into its
  // journal line: the list never shows them, but they are not lost unseen.
  void JournalHiddenRecords();
  // Nothing to write and nothing to journal.
  bool Empty() const {
    return after_->empty() && line_.before.empty() && line_.after.empty() && line_.what.empty();
  }
  void OpenJournal();

  // One record into a slot that held no entry (an add), or one blanked (the
  // deletion of the last entry): a single write, which either lands whole
  // or is put back, needs no frame.
  bool IsSingleWrite() const {
    return after_->size() == 1 &&
           (before_.empty() || before_.RecordAt(0).IsBlank() || after_->RecordAt(0).IsBlank());
  }
  Applied WriteSingleRecord(SyncTiming timing);

  void WriteFrame();
  void WriteRecords();
  std::optional<Applied> AppendLine();
  void EmptyFrame() { Truncate(pending_.get(), 0); }

 private:
  void ReadBefore(const ListChange& change, const std::vector<Image>& order, bool in_order);
  int32_t FirstBlankBefore(int32_t last);
  int WriteOneRecord(bool& first_byte_written);
  std::string WriteEntryFile(const std::function<int()>& write);
  bool PutBack();
  void PutFrameBody(Header& header, FrameWriter& frame) const;
  void PutImages(Header& header, FrameWriter& frame) const;
  void PutText(Header& header, FrameWriter& frame) const;
  // The bytes the journal gets (WriteJournalText), made from line each time
  // they are wanted, a piece at a time: once for the frame (which holds
  // them, or their length and checksum), once to append them. Never held
  // whole, since for an import or a sync they are megabytes; line does not
  // change between, so both times give the same bytes.
  void JournalText(const std::function<void(std::string_view)>& put) const {
    WriteJournalText(line_, end_cut_, put);
  }
  std::string AppendLineText();
  Applied KeepLineInFrame(const std::string& journal_error) const {
    return KeepLine(board_, mode_, line_, end_cut_, entry_after_, journal_.ok() ? journal_before_ : -1,
                    journal_error, journal_errno_);
  }

  const BoardDir& board_;
  Change& line_;
  const std::string name_;
  Fd entry_;
  int64_t entry_before_ = 0;
  int64_t entry_after_ = 0;
  mode_t mode_ = 0;
  ListChange sorted_, before_;
  // A change already in slot order, each slot once (an import's or a sync's
  // run), is its own list of images: not copied, which for tens of
  // thousands of records is megabytes. Else sorted_.
  const ListChange* after_ = &sorted_;
  Fd journal_;
  int journal_open_error_ = 0;
  int64_t journal_before_ = 0;
  bool end_cut_ = false;
  int journal_errno_ = 0;  // why AppendLineText failed
  bool appends_only_ = false;
  std::filesystem::path pending_path_;
  Fd pending_;
};

ChangeOnDisk::ChangeOnDisk(const BoardDir& board, const std::filesystem::path& entry_path, Change& line)
    : board_(board), line_(line), name_(entry_path.filename().string()), entry_(OpenFile(entry_path, O_RDWR)) {
  if (!entry_.ok()) throw ChangeFailed(OpenError(name_, errno), true);
  entry_before_ = SizeOf(entry_.get());
  if (entry_before_ < 0) throw ChangeFailed(name_ + ": cannot read: " + Reason(errno), true);
  mode_ = ModeOf(entry_.get());
}

void ChangeOnDisk::ReadRecords(const ListChange& change) {
  const std::vector<Image> order = ImagesOf(change);
  bool in_order = order.size() == change.size();
  for (size_t k = 0; in_order && k < order.size(); ++k) in_order = order[k].index == k;
  if (in_order) after_ = &change;
  entry_after_ = entry_before_;
  try {
    ReadBefore(change, order, in_order);
  } catch (const ChangeFailed&) {
    throw;
  } catch (const StoreError& error) {
    throw ChangeFailed(name_ + ": " + error.what(), true);
  }
  if (change.length()) entry_after_ = std::max(entry_before_, *change.length());
}

// Reads the records in runs of neighbouring slots, a block at a time.
void ChangeOnDisk::ReadBefore(const ListChange& change, const std::vector<Image>& order, bool in_order) {
  std::vector<char> run;
  size_t run_from = 0, run_count = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const Image& image = order[k];
    if (image.slot < 1 || image.slot > kEntryCapacity)
      throw ChangeFailed(name_ + ": no slot " + std::to_string(image.slot), true);
    if (k >= run_from + run_count) {
      run_from = k;
      run_count = 1;
      while (run_from + run_count < order.size() && run_count < 256 &&
             order[run_from + run_count].slot == image.slot + static_cast<int32_t>(run_count))
        ++run_count;
      ReadSlots(entry_.get(), image.slot, run_count, entry_before_, run);
    }
    Record::Bytes old;
    std::memcpy(old.data(), run.data() + (k - run_from) * kRecordSize, kRecordSize);
    const off_t at = static_cast<off_t>(image.slot - 1) * static_cast<off_t>(kRecordSize);
    if (at < entry_before_) before_.Put(image.slot, Record(old));
    entry_after_ = std::max<int64_t>(entry_after_, at + static_cast<off_t>(kRecordSize));
    if (!in_order) sorted_.Put(image.slot, change.RecordAt(image.index));
  }
}

void ChangeOnDisk::JournalHiddenRecords() {
  std::vector<size_t> candidates;  // into before_
  for (size_t i = 0, a = 0; i < before_.size(); ++i) {
    while (after_->SlotAt(a) != before_.SlotAt(i)) ++a;
    const Record old = before_.RecordAt(i);
    if (!old.IsBlank() && old != after_->RecordAt(a)) candidates.push_back(i);
  }
  if (candidates.empty()) return;
  const int32_t first_blank = FirstBlankBefore(before_.SlotAt(candidates.back()));
  for (size_t i : candidates)
    if (first_blank != 0 && before_.SlotAt(i) > first_blank) line_.hidden.Add(before_.SlotAt(i), before_.RecordAt(i));
}

// The first blank slot before last, or 0 when there is none.
int32_t ChangeOnDisk::FirstBlankBefore(int32_t last) {
  std::vector<char> block;
  for (int32_t slot = 1; slot < last; slot += 256) {
    const size_t n = static_cast<size_t>(std::min(256, last - slot));
    ReadSlots(entry_.get(), slot, n, entry_before_, block);
    for (size_t i = 0; i < n; ++i)
      if (block[i * kRecordSize] == '\0') return slot + static_cast<int32_t>(i);
  }
  return 0;
}

void ChangeOnDisk::OpenJournal() {
  journal_ = board::OpenJournal(board_, mode_);
  journal_open_error_ = journal_.ok() ? 0 : errno;
  journal_before_ = journal_.ok() ? SizeOf(journal_.get()) : 0;
  end_cut_ = journal_.ok() && JournalEndsCut(journal_.get(), journal_before_);
}

// Appends the journal line whole, or none of it; the error, if any.
std::string ChangeOnDisk::AppendLineText() {
  if (!journal_.ok()) {
    journal_errno_ = journal_open_error_;
    return OpenError(JournalPath(board_), journal_open_error_);
  }
  int put_error = 0;
  off_t at = journal_before_;
  JournalText([&](std::string_view piece) {
    if (put_error == 0) put_error = WriteAll(journal_.get(), piece.data(), piece.size(), at);
    at += static_cast<off_t>(piece.size());
  });
  if (put_error == 0) return "";
  journal_errno_ = put_error;
  Truncate(journal_.get(), journal_before_);
  return JournalPath(board_).string() + ": cannot write: " + Reason(put_error);
}

// Puts zelto.dat's records and length back as they were, on disk; false
// when that fails too.
bool ChangeOnDisk::PutBack() {
  return WriteImages(entry_.get(), before_) == 0 && Truncate(entry_.get(), entry_before_) == 0 &&
         SyncFile(entry_.get()) == 0;
}

// zelto.dat's records written (by write), its length set and the file
// synced; "", or what failed.
std::string ChangeOnDisk::WriteEntryFile(const std::function<int()>& write) {
  const char* step = "cannot write";
  int error = write();
  if (error == 0 && SizeOf(entry_.get()) != entry_after_) error = Truncate(entry_.get(), entry_after_);
  if (error == 0 && (error = SyncFile(entry_.get())) != 0) step = "cannot sync";
  return error == 0 ? "" : name_ + ": " + step + ": " + Reason(error);
}

// The record is synced before the journal line is written, so that no power
// cut leaves a line telling of a record the disk never got; with
// kAfterUnlock only the journal's sync is left to the caller.
Applied ChangeOnDisk::WriteSingleRecord(SyncTiming timing) {
  bool first_byte_written = true;
  if (std::string what = WriteEntryFile([&] { return WriteOneRecord(first_byte_written); }); !what.empty()) {
    const bool back = PutBack();
    throw ChangeFailed(what, back || !first_byte_written);
  }
  std::string journal_error = AppendLineText();
  if (journal_error.empty() && timing == SyncTiming::kAfterUnlock) return {true, "", true};
  if (journal_error.empty()) {
    if ((journal_errno_ = SyncFile(journal_.get())) != 0)
      journal_error = JournalPath(board_).string() + ": cannot sync: " + Reason(journal_errno_);
  }
  if (journal_error.empty()) return {};
  return KeepLineInFrame(journal_error);
}

// A record that fills a free slot inside the file goes down with its first
// byte last: the slot is blank until that byte lands, so a write cut short
// (a full disk) leaves the list as it was even when the slot cannot be put
// back. (Past the end, cutting the file back does that.)
int ChangeOnDisk::WriteOneRecord(bool& first_byte_written) {
  const bool fills = !after_->RecordAt(0).IsBlank() && !before_.empty();
  first_byte_written = !fills;
  if (!fills) return WriteImages(entry_.get(), *after_);
  const Record record = after_->RecordAt(0);
  const off_t at = static_cast<off_t>(after_->SlotAt(0) - 1) * static_cast<off_t>(kRecordSize);
  int error = WriteAll(entry_.get(), record.bytes().data() + 1, kRecordSize - 1, at + 1);
  if (error == 0) {
    error = WriteAll(entry_.get(), record.bytes().data(), 1, at);
    first_byte_written = error == 0;
  }
  return error;
}

// The frame, on disk before anything else.
void ChangeOnDisk::WriteFrame() {
  appends_only_ = before_.empty() && !after_->empty();
  pending_path_ = PendingPath(board_);
  const bool fresh = !std::filesystem::exists(pending_path_);
  pending_ = Fd(OpenFile(pending_path_, O_RDWR | O_CREAT, mode_));
  if (!pending_.ok()) throw ChangeFailed(OpenError(pending_path_.filename(), errno), true);
  WalFrame wal;
  int error = wal.Encode(pending_.get(), [&](FrameWriter& frame) { PutFrameBody(wal.header, frame); });
  const char* step = "cannot write";
  if (error == 0 && (error = SyncFile(pending_.get())) != 0) step = "cannot sync";
  if (error == 0 && fresh && (error = SyncDirectoryOf(pending_path_.parent_path())) != 0)
    step = "cannot sync the directory of";
  if (error != 0) {
    Truncate(pending_.get(), 0);
    throw ChangeFailed(pending_path_.filename().string() + ": " + step + ": " + Reason(error), true);
  }
}

void ChangeOnDisk::PutFrameBody(Header& header, FrameWriter& frame) const {
  header.entry_before = entry_before_;
  header.entry_after = entry_after_;
  header.journal_before = journal_before_;
  // Records only appended past the end need no image: cutting the file
  // back undoes them.
  header.appends = appends_only_ ? 1 : 0;
  header.images = appends_only_ ? 0 : after_->size();
  PutImages(header, frame);
  PutText(header, frame);
}

void ChangeOnDisk::PutImages(Header& header, FrameWriter& frame) const {
  static const Record::Bytes kZeros{};
  for (size_t i = 0; i < header.images; ++i) {
    const Record record = after_->RecordAt(i);
    const bool zeros = record.bytes() == kZeros;
    const int32_t s = zeros ? -after_->SlotAt(i) : after_->SlotAt(i);
    frame.Put(&s, sizeof s);
    if (!zeros) frame.Put(record.bytes().data(), record.bytes().size());
    header.image_bytes += zeros ? sizeof s : kImageSize;
  }
}

void ChangeOnDisk::PutText(Header& header, FrameWriter& frame) const {
  const bool appends = appends_only_;
  uint64_t text_bytes = 0, text_size = 0;
  Checksum text_sum;
  JournalText([&](std::string_view piece) {
    if (appends) text_sum.Add(piece.data(), piece.size());
    else frame.Put(piece.data(), piece.size());
    text_size += piece.size();
  });
  if (appends) header.text_length = text_size;
  else text_bytes = text_size;
  if (appends) {
    // The text stands in the frame only as its id, for the recover line.
    const std::string id = "{\"id\":\"" + line_.id + "\"}";
    frame.Put(id.data(), id.size());
    text_bytes = id.size();
  }
  header.text_bytes = text_bytes;
  header.text_sum = text_sum.value();
}

// The records, in place.
void ChangeOnDisk::WriteRecords() {
  if (std::string what = WriteEntryFile([&] { return WriteImages(entry_.get(), *after_); }); !what.empty()) {
    // Put back as it was, then drop the frame; should either fail, the frame
    // finishes the change at the next open.
    const bool back = PutBack() && Truncate(pending_.get(), 0) == 0 && SyncFile(pending_.get()) == 0;
    throw ChangeFailed(what, back);
  }
}

// The journal line. Should it not reach the disk, the frame stays, so
// that the next open writes it; an append's frame, which holds only the
// line's checksum, is written again holding the line. What the change
// tells then; nothing when the line is on disk.
std::optional<Applied> ChangeOnDisk::AppendLine() {
  if (std::string journal_error = AppendLineText(); !journal_error.empty()) {
    if (!appends_only_ && Passing(journal_errno_)) return Applied{false, journal_error, false, true};
    if (!appends_only_) {
      Truncate(pending_.get(), 0);
      SyncFile(pending_.get());
      return Applied{false, journal_error};
    }
    return KeepLineInFrame(journal_error);
  }
  if (int sync_error = SyncFile(journal_.get()); sync_error != 0)
    return Applied{false, JournalPath(board_).string() + ": cannot sync: " + Reason(sync_error), false, true};
  return std::nullopt;
}

// The change a crash left in zelto.wal, being finished under zelto.dat's
// exclusive lock: what Recover's steps share.
class Unfinished {
 public:
  Unfinished(const BoardDir& board, const std::filesystem::path& entry_path)
      : board_(board), entry_path_(entry_path), name_(entry_path.filename().string()) {}
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;

  // Opens zelto.wal; false when it holds nothing.
  bool OpenFrame();
  // The frame checked whole before anything is made of it.
  bool FrameWhole() { return wal_.Validate(pending_.get(), size_); }
  // Empties zelto.wal, on disk.
  void DropFrame() {
    if (Truncate(pending_.get(), 0) != 0 || SyncFile(pending_.get()) != 0)
      throw StoreError(found_.string() + ": cannot write: " + Reason(errno));
  }
  void OpenFiles();
  void FindLine();
  void RedoRecords();
  Recovery EnsureLine(std::string_view who);

 private:
  void FindAppendedLine();
  void FindFramedLine();
  void UndoAppend();
  void WriteRecordsAgain();
  int WriteLineAgain();
  int JournalRecover(std::string_view who, const std::string& id);

  const BoardDir& board_;
  const std::filesystem::path& entry_path_;
  const std::string name_;
  std::filesystem::path found_;
  Fd pending_;
  int64_t size_ = 0;
  WalFrame wal_;
  const Header& header_ = wal_.header;
  Fd entry_;
  int64_t entry_size_ = 0;
  std::string text_;
  Fd journal_;
  int journal_open_error_ = 0;
  off_t journal_at_ = 0;
  int64_t journal_size_ = 0;
  bool ours_ = false, whole_line_ = false;
  bool undone_ = false;
  bool changed_ = false;
};

bool Unfinished::OpenFrame() {
  auto found = board_.Find(kPendingFileName);
  if (!found) return false;
  found_ = *found;
  pending_ = Fd(OpenFile(found_, O_RDWR));
  if (!pending_.ok()) {
    if (errno == ENOENT) return false;
    throw StoreError(OpenError(found_, errno));
  }
  size_ = SizeOf(pending_.get());
  return size_ > 0;
}

void Unfinished::OpenFiles() {
  entry_ = Fd(OpenFile(entry_path_, O_RDWR));
  if (!entry_.ok()) throw StoreError(name_ + ": cannot open to finish a change: " + Reason(errno));
  entry_size_ = SizeOf(entry_.get());
  if (!wal_.DecodeText(pending_.get(), text_)) throw StoreError(found_.string() + ": cannot read");
  journal_ = OpenJournal(board_, ModeOf(entry_.get()));
  journal_open_error_ = journal_.ok() ? 0 : errno;
  journal_at_ = static_cast<off_t>(header_.journal_before);
  journal_size_ = journal_.ok() ? SizeOf(journal_.get()) : 0;
}

// What follows the journal's old end: the line whole, the line torn (cut
// short, or with zeros where a power cut lost its bytes), or lines of
// someone else, after which it goes.
void Unfinished::FindLine() {
  if (header_.appends == 1) FindAppendedLine();
  else FindFramedLine();
}

// Only the text's length and checksum are known: the line is whole when
// they match; what stands after the old end is its torn start when it holds
// no line end of its own.
void Unfinished::FindAppendedLine() {
  const int64_t after_end = journal_size_ - journal_at_;
  if (!journal_.ok() || after_end <= 0) return;
  std::vector<char> block(kPiece);
  Checksum sum;
  bool line_end = false;
  for (int64_t at = 0; at < after_end;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), after_end - at));
    if (!ReadAll(journal_.get(), block.data(), n, journal_at_ + at)) break;
    const size_t counted = static_cast<size_t>(
        std::clamp<int64_t>(static_cast<int64_t>(header_.text_length) - at, 0, static_cast<int64_t>(n)));
    sum.Add(block.data(), counted);
    for (size_t i = 0; i < n; ++i) {
      const int64_t where = at + static_cast<int64_t>(i);
      if (block[i] == '\n' && where > 0 && where + 1 < after_end) line_end = true;
    }
    at += static_cast<int64_t>(n);
  }
  whole_line_ = static_cast<uint64_t>(after_end) >= header_.text_length && sum.value() == header_.text_sum;
  ours_ = !line_end;
}

void Unfinished::FindFramedLine() {
  const size_t after_end = journal_size_ > journal_at_ ? static_cast<size_t>(journal_size_ - journal_at_) : 0;
  std::string there(std::min(after_end, text_.size()), '\0');
  ours_ = !there.empty() && ReadAll(journal_.get(), there.data(), there.size(), journal_at_);
  whole_line_ = ours_ && there.size() == text_.size();
  for (size_t i = 0; ours_ && i < there.size(); ++i) {
    if (there[i] == '\0') whole_line_ = false;
    else if (there[i] != text_[i]) ours_ = whole_line_ = false;
  }
}

void Unfinished::RedoRecords() {
  if (header_.appends == 1 && !whole_line_) UndoAppend();
  else WriteRecordsAgain();
}

// An append cut short: its line never made it, so it is taken back.
void Unfinished::UndoAppend() {
  int error = Truncate(entry_.get(), header_.entry_before);
  if (error == 0) error = SyncFile(entry_.get());
  if (error != 0) throw StoreError(name_ + ": cannot write to undo a change: " + Reason(error));
  if (journal_.ok() && ours_ && Truncate(journal_.get(), journal_at_) != 0)
    throw StoreError(JournalPath(board_).string() + ": cannot write: " + Reason(errno));
  changed_ = undone_ = true;
}

// The records where zelto.dat does not hold them yet.
void Unfinished::WriteRecordsAgain() {
  ListChange differing;
  const bool read = wal_.DecodeImages(pending_.get(), [&](int32_t slot, const Record::Bytes& bytes) {
    if (ReadSlot(entry_.get(), slot, entry_size_) != bytes ||
        static_cast<int64_t>(slot) * static_cast<int64_t>(kRecordSize) > entry_size_)
      differing.Put(slot, Record(bytes));
  });
  if (!read) throw StoreError(found_.string() + ": cannot read");
  int error = WriteImages(entry_.get(), differing);
  changed_ = !differing.empty() || SizeOf(entry_.get()) != header_.entry_after;
  if (error == 0 && SizeOf(entry_.get()) != header_.entry_after) error = Truncate(entry_.get(), header_.entry_after);
  if (error == 0) error = SyncFile(entry_.get());
  if (error != 0) throw StoreError(name_ + ": cannot write to finish a change: " + Reason(error));
}

// The journal's line: there already, or written again, and the recovery
// journalled when anything was done.
Recovery Unfinished::EnsureLine(std::string_view who) {
  Recovery recovery;
  {
    const size_t id_at = text_.find("\"id\":\"");
    recovery.id = id_at == std::string::npos ? "?" : text_.substr(id_at + 6, text_.find('"', id_at + 6) - id_at - 6);
  }
  if (!journal_.ok()) {
    recovery.problem = OpenError(JournalPath(board_), journal_open_error_);
  } else {
    int error = WriteLineAgain();
    if (changed_ && error == 0) error = JournalRecover(who, recovery.id);
    if (error == 0 && changed_) error = SyncFile(journal_.get());
    if (error != 0) recovery.problem = JournalPath(board_).string() + ": cannot write: " + Reason(error);
  }
  if (!changed_) recovery.id.clear();
  recovery.undone = undone_;
  return recovery;
}

// The change's line appended again where it is not whole; 0 or the errno.
int Unfinished::WriteLineAgain() {
  if (whole_line_ || undone_) return 0;
  changed_ = true;
  int error = 0;
  off_t end = static_cast<off_t>(journal_size_);
  if (ours_ || journal_size_ <= journal_at_) {
    end = std::min<off_t>(journal_at_, static_cast<off_t>(journal_size_));
    error = Truncate(journal_.get(), end);
  }
  std::string append = text_;
  if (end > 0 && JournalEndsCut(journal_.get(), end) && (append.empty() || append[0] != '\n')) append.insert(0, "\n");
  if (error == 0) error = WriteAll(journal_.get(), append.data(), append.size(), end);
  return error;
}

// The "recover" line that tells what was done; 0 or the errno.
int Unfinished::JournalRecover(std::string_view who, const std::string& id) {
  Change note;
  note.who = std::string(who);
  note.what = "recover";
  note.recovers = id;
  if (undone_) note.note = "undone: the list is as it was before it";
  StampJournalLine(note);
  std::string line;
  WriteJournalLine(note, [&](std::string_view piece) { line += piece; });
  line += '\n';
  return WriteAll(journal_.get(), line.data(), line.size(), SizeOf(journal_.get()));
}

}  // namespace


ChangeFailed::ChangeFailed(const std::string& what, bool as_it_was)
    : StoreError(what + (as_it_was ? " (the list is as it was)" : " (the change will be finished at the next open)")),
      as_it_was_(as_it_was) {}

bool HasPendingChange(const BoardDir& board) {
  auto path = board.Find(kPendingFileName);
  if (!path) return false;
  struct stat st {};
  return ::stat(path->c_str(), &st) == 0 && st.st_size > 0;
}

std::string SyncBoardFiles(const BoardDir& board, const std::filesystem::path& entry_path) {
  (void)entry_path;  // synced before the line was written
  for (const std::filesystem::path& path : {JournalPath(board)}) {
    Fd fd(OpenFile(path, O_RDONLY));
    if (!fd.ok() && errno == ENOENT) continue;
    if (!fd.ok() || SyncFile(fd.get()) != 0) return path.string() + ": cannot sync: " + Reason(errno);
  }
  return "";
}

Applied ApplyChange(const BoardDir& board, const std::filesystem::path& entry_path, const ListChange& change,
                    Change& line, SyncTiming timing) {
  StampJournalLine(line);
  ChangeOnDisk disk(board, entry_path, line);
  disk.ReadRecords(change);
  disk.JournalHiddenRecords();
  if (disk.Empty()) return {};
  disk.OpenJournal();
  // A single record needs no frame: its write lands whole or is put back.
  if (disk.IsSingleWrite()) return disk.WriteSingleRecord(timing);
  // 1. The frame written to zelto.wal and synced.
  disk.WriteFrame();
  // 2. The records written to zelto.dat in place, and synced.
  disk.WriteRecords();
  // 3. The journal line appended to zelto.log and synced; when it is not,
  // what the change tells.
  if (std::optional<Applied> told = disk.AppendLine()) return *told;
  // 4. The frame emptied: the change is complete.
  disk.EmptyFrame();
  return {};
}

std::optional<Recovery> Recover(const BoardDir& board, const std::filesystem::path& entry_path, std::string_view who) {
  Unfinished unfinished(board, entry_path);
  // 1. The frame, read and checked whole.
  if (!unfinished.OpenFrame()) return std::nullopt;
  if (!unfinished.FrameWhole()) {
    // Cut short: the change never reached zelto.dat.
    unfinished.DropFrame();
    return Recovery{};
  }
  unfinished.OpenFiles();
  unfinished.FindLine();
  // 2. Its records made again, or an append cut short taken back.
  unfinished.RedoRecords();
  // 3. The journal's line there, and the recovery journalled.
  Recovery recovery = unfinished.EnsureLine(who);
  // 4. The frame emptied.
  unfinished.DropFrame();
  return recovery;
}

}  // namespace zelto::board
