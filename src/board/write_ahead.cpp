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
  const std::string name = entry_path.filename().string();
  Fd entry(OpenFile(entry_path, O_RDWR));
  if (!entry.ok()) throw ChangeFailed(OpenError(name, errno), true);
  const int64_t entry_before = SizeOf(entry.get());
  if (entry_before < 0) throw ChangeFailed(name + ": cannot read: " + Reason(errno), true);
  const mode_t mode = ModeOf(entry.get());

  // The records as they are and as they will be: the first to put back
  // should a write fail, the second for the frame.
  const std::vector<Image> order = ImagesOf(change);
  // A change already in slot order, each slot once (an import's or a sync's
  // run), is its own list of images: not copied, which for tens of thousands
  // of records is megabytes.
  bool in_order = order.size() == change.size();
  for (size_t k = 0; in_order && k < order.size(); ++k) in_order = order[k].index == k;
  ListChange sorted, before;
  const ListChange& after = in_order ? change : sorted;
  int64_t entry_after = entry_before;
  try {
    // Read in runs of neighbouring slots, a block at a time.
    std::vector<char> run;
    size_t run_from = 0, run_count = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      const Image& image = order[k];
      if (image.slot < 1 || image.slot > kEntryCapacity)
        throw ChangeFailed(name + ": no slot " + std::to_string(image.slot), true);
      if (k >= run_from + run_count) {
        run_from = k;
        run_count = 1;
        while (run_from + run_count < order.size() && run_count < 256 &&
               order[run_from + run_count].slot == image.slot + static_cast<int32_t>(run_count))
          ++run_count;
        ReadSlots(entry.get(), image.slot, run_count, entry_before, run);
      }
      Record::Bytes old;
      std::memcpy(old.data(), run.data() + (k - run_from) * kRecordSize, kRecordSize);
      const off_t at = static_cast<off_t>(image.slot - 1) * static_cast<off_t>(kRecordSize);
      if (at < entry_before) before.Put(image.slot, Record(old));
      entry_after = std::max<int64_t>(entry_after, at + static_cast<off_t>(kRecordSize));
      if (!in_order) sorted.Put(image.slot, change.RecordAt(image.index));
    }
  } catch (const ChangeFailed&) {
    throw;
  } catch (const StoreError& error) {
    throw ChangeFailed(name + ": " + error.what(), true);
  }
  if (change.length()) entry_after = std::max(entry_before, *change.length());
  // Records behind a blank slot that the change writes over go into its
  // journal line: the list never shows them, but they are not lost unseen.
  {
    std::vector<size_t> candidates;  // into before
    for (size_t i = 0, a = 0; i < before.size(); ++i) {
      while (after.SlotAt(a) != before.SlotAt(i)) ++a;
      const Record old = before.RecordAt(i);
      if (!old.IsBlank() && old != after.RecordAt(a)) candidates.push_back(i);
    }
    if (!candidates.empty()) {
      int32_t first_blank = 0;
      const int32_t last = before.SlotAt(candidates.back());
      std::vector<char> block;
      for (int32_t slot = 1; slot < last && first_blank == 0; slot += 256) {
        const size_t n = static_cast<size_t>(std::min(256, last - slot));
        ReadSlots(entry.get(), slot, n, entry_before, block);
        for (size_t i = 0; i < n && first_blank == 0; ++i)
          if (block[i * kRecordSize] == '\0') first_blank = slot + static_cast<int32_t>(i);
      }
      for (size_t i : candidates)
        if (first_blank != 0 && before.SlotAt(i) > first_blank) line.hidden.Add(before.SlotAt(i), before.RecordAt(i));
    }
  }
  if (after.empty() && line.before.empty() && line.after.empty() && line.what.empty()) return {};

  Fd journal = OpenJournal(board, mode);
  const int journal_open_error = journal.ok() ? 0 : errno;
  const int64_t journal_before = journal.ok() ? SizeOf(journal.get()) : 0;
  const bool end_cut = journal.ok() && JournalEndsCut(journal.get(), journal_before);
  // The bytes the journal gets (WriteJournalText) are made from line each time
  // they are wanted, a piece at a time: once for the frame (which holds them,
  // or their length and checksum), once to append them. Never held whole,
  // since for an import or a sync they are megabytes; line does not change
  // between, so both times give the same bytes.
  const auto text = [&](const std::function<void(std::string_view)>& put) { WriteJournalText(line, end_cut, put); };
  // Appends the journal line whole, or none of it; the error, if any.
  int journal_errno = 0;  // why append_line failed
  const auto append_line = [&]() -> std::string {
    if (!journal.ok()) {
      journal_errno = journal_open_error;
      return OpenError(JournalPath(board), journal_open_error);
    }
    int put_error = 0;
    off_t at = journal_before;
    text([&](std::string_view piece) {
      if (put_error == 0) put_error = WriteAll(journal.get(), piece.data(), piece.size(), at);
      at += static_cast<off_t>(piece.size());
    });
    if (put_error == 0) return "";
    journal_errno = put_error;
    Truncate(journal.get(), journal_before);
    return JournalPath(board).string() + ": cannot write: " + Reason(put_error);
  };

  // Puts zelto.dat's records and length back as they were, on disk; false
  // when that fails too.
  const auto put_back = [&] {
    return WriteImages(entry.get(), before) == 0 && Truncate(entry.get(), entry_before) == 0 &&
           SyncFile(entry.get()) == 0;
  };

  // One record into a slot that held no entry (an add), or one blanked (the
  // deletion of the last entry): a single write, which either lands whole or
  // is put back, needs no frame. The record is synced before the journal
  // line is written, so that no power cut leaves a line telling of a record
  // the disk never got; with kAfterUnlock only the journal's sync is left to
  // the caller.
  if (after.size() == 1 && (before.empty() || before.RecordAt(0).IsBlank() || after.RecordAt(0).IsBlank())) {
    const char* step = "cannot write";
    // A record that fills a free slot inside the file goes down with its
    // first byte last: the slot is blank until that byte lands, so a write
    // cut short (a full disk) leaves the list as it was even when the slot
    // cannot be put back. (Past the end, cutting the file back does that.)
    const bool fills = !after.RecordAt(0).IsBlank() && !before.empty();
    bool first_byte_written = !fills;
    int error = 0;
    if (fills) {
      const Record record = after.RecordAt(0);
      const off_t at = static_cast<off_t>(after.SlotAt(0) - 1) * static_cast<off_t>(kRecordSize);
      error = WriteAll(entry.get(), record.bytes().data() + 1, kRecordSize - 1, at + 1);
      if (error == 0) {
        error = WriteAll(entry.get(), record.bytes().data(), 1, at);
        first_byte_written = error == 0;
      }
    } else {
      error = WriteImages(entry.get(), after);
    }
    if (error == 0 && SizeOf(entry.get()) != entry_after) error = Truncate(entry.get(), entry_after);
    if (error == 0 && (error = SyncFile(entry.get())) != 0) step = "cannot sync";
    if (error != 0) {
      const bool back = put_back();
      throw ChangeFailed(name + ": " + step + ": " + Reason(error), back || !first_byte_written);
    }
    std::string journal_error = append_line();
    if (journal_error.empty() && timing == SyncTiming::kAfterUnlock) return {true, "", true};
    if (journal_error.empty()) {
      if ((journal_errno = SyncFile(journal.get())) != 0)
        journal_error = JournalPath(board).string() + ": cannot sync: " + Reason(journal_errno);
    }
    if (journal_error.empty()) return {};
    return KeepLine(board, mode, line, end_cut, entry_after, journal.ok() ? journal_before : -1, journal_error,
                    journal_errno);
  }

  // 1. The frame, on disk before anything else.
  const bool appends_only = before.empty() && !after.empty();
  const std::filesystem::path pending_path = PendingPath(board);
  const bool fresh = !std::filesystem::exists(pending_path);
  Fd pending(OpenFile(pending_path, O_RDWR | O_CREAT, mode));
  if (!pending.ok()) throw ChangeFailed(OpenError(pending_path.filename(), errno), true);
  {
    WalFrame wal;
    Header& header = wal.header;
    int error = wal.Encode(pending.get(), [&](FrameWriter& frame) {
      header.entry_before = entry_before;
      header.entry_after = entry_after;
      header.journal_before = journal_before;
      // Records only appended past the end need no image: cutting the file
      // back undoes them.
      const bool appends = appends_only;
      header.appends = appends ? 1 : 0;
      header.images = appends ? 0 : after.size();
      static const Record::Bytes kZeros{};
      for (size_t i = 0; i < header.images; ++i) {
        const Record record = after.RecordAt(i);
        const bool zeros = record.bytes() == kZeros;
        const int32_t s = zeros ? -after.SlotAt(i) : after.SlotAt(i);
        frame.Put(&s, sizeof s);
        if (!zeros) frame.Put(record.bytes().data(), record.bytes().size());
        header.image_bytes += zeros ? sizeof s : kImageSize;
      }
      uint64_t text_bytes = 0, text_size = 0;
      Checksum text_sum;
      text([&](std::string_view piece) {
        if (appends) text_sum.Add(piece.data(), piece.size());
        else frame.Put(piece.data(), piece.size());
        text_size += piece.size();
      });
      if (appends) header.text_length = text_size;
      else text_bytes = text_size;
      if (appends) {
        // The text stands in the frame only as its id, for the recover line.
        const std::string id = "{\"id\":\"" + line.id + "\"}";
        frame.Put(id.data(), id.size());
        text_bytes = id.size();
      }
      header.text_bytes = text_bytes;
      header.text_sum = text_sum.value();
    });
    const char* step = "cannot write";
    if (error == 0 && (error = SyncFile(pending.get())) != 0) step = "cannot sync";
    if (error == 0 && fresh && (error = SyncDirectoryOf(pending_path.parent_path())) != 0) step = "cannot sync the directory of";
    if (error != 0) {
      Truncate(pending.get(), 0);
      throw ChangeFailed(pending_path.filename().string() + ": " + step + ": " + Reason(error), true);
    }
  }

  // 2. The records, in place.
  const char* step = "cannot write";
  int error = WriteImages(entry.get(), after);
  if (error == 0 && SizeOf(entry.get()) != entry_after) error = Truncate(entry.get(), entry_after);
  if (error == 0 && (error = SyncFile(entry.get())) != 0) step = "cannot sync";
  if (error != 0) {
    // Put back as it was, then drop the frame; should either fail, the frame
    // finishes the change at the next open.
    const std::string what = name + ": " + step + ": " + Reason(error);
    const bool back = put_back() && Truncate(pending.get(), 0) == 0 && SyncFile(pending.get()) == 0;
    throw ChangeFailed(what, back);
  }

  // 3. The journal line. Should it not reach the disk, the frame stays, so
  // that the next open writes it; an append's frame, which holds only the
  // line's checksum, is written again holding the line.
  if (std::string journal_error = append_line(); !journal_error.empty()) {
    if (!appends_only && Passing(journal_errno)) return {false, journal_error, false, true};
    if (!appends_only) {
      Truncate(pending.get(), 0);
      SyncFile(pending.get());
      return {false, journal_error};
    }
    return KeepLine(board, mode, line, end_cut, entry_after, journal.ok() ? journal_before : -1, journal_error,
                    journal_errno);
  }
  if (int sync_error = SyncFile(journal.get()); sync_error != 0)
    return {false, JournalPath(board).string() + ": cannot sync: " + Reason(sync_error), false, true};

  // 4. Complete.
  Truncate(pending.get(), 0);
  return {};
}

std::optional<Recovery> Recover(const BoardDir& board, const std::filesystem::path& entry_path, std::string_view who) {
  auto found = board.Find(kPendingFileName);
  if (!found) return std::nullopt;
  Fd pending(OpenFile(*found, O_RDWR));
  if (!pending.ok()) {
    if (errno == ENOENT) return std::nullopt;
    throw StoreError(OpenError(*found, errno));
  }
  const int64_t size = SizeOf(pending.get());
  if (size <= 0) return std::nullopt;
  const auto drop = [&] {
    if (Truncate(pending.get(), 0) != 0 || SyncFile(pending.get()) != 0)
      throw StoreError(found->string() + ": cannot write: " + Reason(errno));
  };

  // Checked whole before anything is made of it.
  WalFrame wal;
  const Header& header = wal.header;
  const bool whole = wal.Validate(pending.get(), size);
  if (!whole) {
    // Cut short: the change never reached zelto.dat.
    drop();
    return Recovery{};
  }

  const std::string name = entry_path.filename().string();
  Fd entry(OpenFile(entry_path, O_RDWR));
  if (!entry.ok()) throw StoreError(name + ": cannot open to finish a change: " + Reason(errno));
  const int64_t entry_size = SizeOf(entry.get());
  bool changed = false;
  std::string text;
  if (!wal.DecodeText(pending.get(), text)) throw StoreError(found->string() + ": cannot read");
  Fd journal = OpenJournal(board, ModeOf(entry.get()));
  const int journal_open_error = journal.ok() ? 0 : errno;
  // What follows the journal's old end: the line whole, the line torn (cut
  // short, or with zeros where a power cut lost its bytes), or lines of
  // someone else, after which it goes.
  const off_t journal_at = static_cast<off_t>(header.journal_before);
  const int64_t journal_size = journal.ok() ? SizeOf(journal.get()) : 0;
  bool ours = false, whole_line = false;
  if (header.appends == 1) {
    // Only the text's length and checksum are known: the line is whole when
    // they match; what stands after the old end is its torn start when it
    // holds no line end of its own.
    const int64_t after_end = journal_size - journal_at;
    if (journal.ok() && after_end > 0) {
      std::vector<char> block(kPiece);
      Checksum sum;
      bool line_end = false;
      for (int64_t at = 0; at < after_end;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), after_end - at));
        if (!ReadAll(journal.get(), block.data(), n, journal_at + at)) break;
        const size_t counted = static_cast<size_t>(
            std::clamp<int64_t>(static_cast<int64_t>(header.text_length) - at, 0, static_cast<int64_t>(n)));
        sum.Add(block.data(), counted);
        for (size_t i = 0; i < n; ++i) {
          const int64_t where = at + static_cast<int64_t>(i);
          if (block[i] == '\n' && where > 0 && where + 1 < after_end) line_end = true;
        }
        at += static_cast<int64_t>(n);
      }
      whole_line = static_cast<uint64_t>(after_end) >= header.text_length && sum.value() == header.text_sum;
      ours = !line_end;
    }
  } else {
    const size_t after_end = journal_size > journal_at ? static_cast<size_t>(journal_size - journal_at) : 0;
    std::string there(std::min(after_end, text.size()), '\0');
    ours = !there.empty() && ReadAll(journal.get(), there.data(), there.size(), journal_at);
    whole_line = ours && there.size() == text.size();
    for (size_t i = 0; ours && i < there.size(); ++i) {
      if (there[i] == '\0') whole_line = false;
      else if (there[i] != text[i]) ours = whole_line = false;
    }
  }
  bool undone = false;
  if (header.appends == 1 && !whole_line) {
    // An append cut short: its line never made it, so it is taken back.
    int error = Truncate(entry.get(), header.entry_before);
    if (error == 0) error = SyncFile(entry.get());
    if (error != 0) throw StoreError(name + ": cannot write to undo a change: " + Reason(error));
    if (journal.ok() && ours && Truncate(journal.get(), journal_at) != 0)
      throw StoreError(JournalPath(board).string() + ": cannot write: " + Reason(errno));
    changed = undone = true;
  }
  if (!undone) {
    // The records where zelto.dat does not hold them yet.
    ListChange differing;
    const bool read = wal.DecodeImages(pending.get(), [&](int32_t slot, const Record::Bytes& bytes) {
      if (ReadSlot(entry.get(), slot, entry_size) != bytes ||
          static_cast<int64_t>(slot) * static_cast<int64_t>(kRecordSize) > entry_size)
        differing.Put(slot, Record(bytes));
    });
    if (!read) throw StoreError(found->string() + ": cannot read");
    int error = WriteImages(entry.get(), differing);
    changed = !differing.empty() || SizeOf(entry.get()) != header.entry_after;
    if (error == 0 && SizeOf(entry.get()) != header.entry_after) error = Truncate(entry.get(), header.entry_after);
    if (error == 0) error = SyncFile(entry.get());
    if (error != 0) throw StoreError(name + ": cannot write to finish a change: " + Reason(error));
  }

  // The journal's line: there already, or written again.
  Recovery recovery;
  {
    const size_t id_at = text.find("\"id\":\"");
    recovery.id = id_at == std::string::npos ? "?" : text.substr(id_at + 6, text.find('"', id_at + 6) - id_at - 6);
  }
  if (!journal.ok()) {
    recovery.problem = OpenError(JournalPath(board), journal_open_error);
  } else {
    int error = 0;
    if (!whole_line && !undone) {
      changed = true;
      off_t end = static_cast<off_t>(journal_size);
      if (ours || journal_size <= journal_at) {
        end = std::min<off_t>(journal_at, static_cast<off_t>(journal_size));
        error = Truncate(journal.get(), end);
      }
      std::string append = text;
      if (end > 0 && JournalEndsCut(journal.get(), end) && (append.empty() || append[0] != '\n')) append.insert(0, "\n");
      if (error == 0) error = WriteAll(journal.get(), append.data(), append.size(), end);
    }
    if (changed && error == 0) {
      Change note;
      note.who = std::string(who);
      note.what = "recover";
      note.recovers = recovery.id;
      if (undone) note.note = "undone: the list is as it was before it";
      StampJournalLine(note);
      std::string line;
      WriteJournalLine(note, [&](std::string_view piece) { line += piece; });
      line += '\n';
      error = WriteAll(journal.get(), line.data(), line.size(), SizeOf(journal.get()));
    }
    if (error == 0 && changed) error = SyncFile(journal.get());
    if (error != 0) recovery.problem = JournalPath(board).string() + ": cannot write: " + Reason(error);
  }
  drop();
  if (!changed) recovery.id.clear();
  recovery.undone = undone;
  return recovery;
}

}  // namespace zelto::board
