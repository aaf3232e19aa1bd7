#include "e2e/terminal.h"

#include <filesystem>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vterm.h>

#include "board/cp437.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// ANSI colour numbers 0 to 7 (red first) as PC colour numbers (blue first).
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int PcColour(const VTermColor& colour, bool foreground, bool bold) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return foreground ? (bold ? 15 : 7) : 0;
  if (!VTERM_COLOR_IS_INDEXED(&colour)) return -1;  // a true colour: none of ours
  int index = colour.indexed.idx;
  if (index >= 16) return -1;
  int pc = kAnsiToPc[index & 7] | (index & 8);
  if (foreground && bold) pc |= 8;
  return pc;
}

// Terminal replies (to a status query, say) go back to the program as input.
void WriteReply(const char* bytes, size_t length, void* user) {
  int fd = *static_cast<int*>(user);
  while (length > 0 && fd >= 0) {
    ssize_t n = write(fd, bytes, length);
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

ExitStatus FromWaitStatus(int raw) {
  if (WIFEXITED(raw)) return {true, WEXITSTATUS(raw), 0};
  if (WIFSIGNALED(raw)) return {false, -1, WTERMSIG(raw)};
  return {};
}

// argv/envp for execve, built before fork so the child only calls exec.
struct ExecImage {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecImage(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      if (eq != std::string_view::npos)
        merged[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [key, value] : env) {
      if (value) merged[key] = *value;
      else merged.erase(key);
    }
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    size_t argc = strings.size();
    for (const auto& [key, value] : merged) strings.push_back(key + "=" + value);
    for (size_t i = 0; i < strings.size(); ++i) {
      (i < argc ? argv : envp).push_back(strings[i].data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
};

}  // namespace

std::string Describe(const ExitStatus& status) {
  if (status.exited) return "exit status " + std::to_string(status.code);
  if (status.signal != 0) return std::string("killed by signal ") + strsignal(status.signal);
  return "not ended";
}

void PrintTo(const ExitStatus& status, std::ostream* os) { *os << Describe(status); }

int CellCount(std::string_view text) {
  int cells = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++cells;
  return cells;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// ---- Screen --------------------------------------------------------------

Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(vt_); }

void Screen::Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

void Screen::SetReplyFd(int* fd) { vterm_output_set_callback(vt_, WriteReply, fd); }

std::string Cp437AsUtf8(std::string_view cp437) {
  std::string out;
  for (unsigned char b : cp437) {
    if (b < 0x80) out += static_cast<char>(b);
    else zelto::board::AppendUtf8(out, zelto::board::Cp437ToUnicode(b));
  }
  return out;
}

std::vector<std::string> Replay(std::string_view bytes, int rows, int cols,
                                const std::function<std::string(const Screen&)>& watch) {
  Screen screen(rows, cols);
  std::vector<std::string> seen{watch(screen)};
  for (char byte : bytes) {
    screen.Feed(std::string_view(&byte, 1));
    std::string now = watch(screen);
    if (now != seen.back()) seen.push_back(now);
  }
  return seen;
}

// ---- Starting and ending -------------------------------------------------

Terminal::Terminal(const std::string& program, const LaunchOptions& options)
    : screen_(options.rows, options.cols), cp437_(options.cp437) {
  ExecImage image(program, options.args, options.env);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.cols);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + strerror(errno));
  if (pid_ == 0) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  screen_.SetReplyFd(&master_);
}

Terminal::~Terminal() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
}

void Terminal::Reap(bool wait) {
  if (status_ || pid_ <= 0) return;
  int raw = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &raw, wait ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) status_ = FromWaitStatus(raw);
}

bool Terminal::Running() {
  Reap(false);
  return !status_;
}

void Terminal::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  eof_ = true;
}

void Terminal::Signal(int signo) {
  if (Running()) kill(pid_, signo);
}

std::optional<ExitStatus> Terminal::WaitExit(std::chrono::milliseconds deadline) {
  auto until = Clock::now() + deadline;
  while (Running()) {
    if (Clock::now() >= until) return std::nullopt;
    if (eof_) std::this_thread::sleep_for(5ms);
    else Pump(10ms);
  }
  // The child is gone: take what it left in the line.
  while (!eof_ && ReadAvailable()) {
  }
  return status_;
}

// ---- Input and output ----------------------------------------------------

void Terminal::Type(std::string_view keys) {
  while (!keys.empty() && master_ >= 0) {
    ssize_t n = write(master_, keys.data(), keys.size());
    if (n > 0) {
      keys.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      Pump(5ms);  // let the program read; keep its output flowing meanwhile
    } else {
      return;  // the line is gone; the test's waits will say so
    }
  }
}

bool Terminal::ReadAvailable() {
  if (eof_) return false;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) {
    const std::string_view bytes(buffer, static_cast<size_t>(n));
    output_.append(bytes);
    screen_.Feed(cp437_ ? Cp437AsUtf8(bytes) : std::string(bytes));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  eof_ = true;  // EIO: every slave end is closed
  return false;
}

void Terminal::Pump(std::chrono::milliseconds span) {
  auto until = Clock::now() + span;
  for (;;) {
    while (ReadAvailable()) {
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (eof_ || left.count() <= 0) return;
    pollfd fd{master_, POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

void Terminal::WaitForQuiet(std::chrono::milliseconds quiet) {
  auto until = Clock::now() + kDeadline;
  size_t seen = output_.size();
  while (Clock::now() < until && !eof_) {
    Pump(quiet);
    if (output_.size() == seen) return;
    seen = output_.size();
  }
}

::testing::AssertionResult Terminal::WaitUntil(const std::function<bool()>& done,
                                               std::string_view what,
                                               std::chrono::milliseconds deadline) {
  auto until = Clock::now() + deadline;
  for (;;) {
    if (done()) return ::testing::AssertionSuccess();
    if (Clock::now() >= until || (eof_ && !done()))
      break;
    if (eof_) std::this_thread::sleep_for(5ms);
    else Pump(10ms);
  }
  return ::testing::AssertionFailure()
         << "gave up waiting for " << what << (eof_ ? " (the line is closed)" : "")
         << "; the screen:\n" << Dump();
}

::testing::AssertionResult Terminal::WaitForText(std::string_view text,
                                                 std::chrono::milliseconds deadline) {
  return WaitUntil([&] { return Contains(text); }, "\"" + std::string(text) + "\"", deadline);
}

::testing::AssertionResult Terminal::WaitForTextAt(int col, int row, std::string_view text,
                                                   std::chrono::milliseconds deadline) {
  std::ostringstream what;
  what << '"' << text << "\" at column " << col << ", row " << row;
  return WaitUntil([&] { return Text(col, row, CellCount(text)) == text; },
                   what.str(), deadline);
}

// ---- Reading the screen --------------------------------------------------

Cell Screen::CellAt(int col, int row) const {
  VTermScreenCell raw{};
  Cell cell;
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &raw)) {
    cell.text = " ";
    return cell;
  }
  if (raw.chars[0] == 0) cell.text = " ";
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i)
    zelto::board::AppendUtf8(cell.text, raw.chars[i]);
  bool reverse = raw.attrs.reverse;
  int fg = PcColour(raw.fg, true, raw.attrs.bold);
  int bg = PcColour(raw.bg, false, false);
  cell.fg = reverse ? bg : fg;
  cell.bg = reverse ? fg : bg;
  cell.blink = raw.attrs.blink;
  cell.default_bg = reverse ? VTERM_COLOR_IS_DEFAULT_FG(&raw.fg) : VTERM_COLOR_IS_DEFAULT_BG(&raw.bg);
  return cell;
}

std::string Screen::Exact(int col, int row) const {
  VTermScreenCell raw{};
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &raw)) return "?";
  std::ostringstream out;
  if (raw.chars[0] == 0) out << "U+20";
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i)
    out << "U+" << std::hex << static_cast<uint32_t>(raw.chars[i]) << std::dec;
  auto colour = [&](const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return std::string("default");
    if (VTERM_COLOR_IS_INDEXED(&c)) return std::to_string(c.indexed.idx);
    return "rgb" + std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," + std::to_string(c.rgb.blue);
  };
  const VTermScreenCellAttrs& a = raw.attrs;
  out << " fg " << colour(raw.fg, true) << " bg " << colour(raw.bg, false) << " bold " << a.bold
      << " underline " << a.underline << " italic " << a.italic << " blink " << a.blink << " reverse "
      << a.reverse << " strike " << a.strike << " font " << a.font << " lines " << a.dwl << a.dhl
      << " width " << static_cast<int>(raw.width);
  return out.str();
}

bool Screen::SameCell(const Screen& other, int col, int row) const {
  VTermScreenCell a{}, b{};
  const VTermPos pos{row - 1, col - 1};
  if (!vterm_screen_get_cell(screen_, pos, &a) || !vterm_screen_get_cell(other.screen_, pos, &b)) return false;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL; ++i) {
    const uint32_t x = i == 0 && a.chars[0] == 0 ? ' ' : a.chars[i], y = i == 0 && b.chars[0] == 0 ? ' ' : b.chars[i];
    if (x != y) return false;
    if (x == 0) break;
  }
  auto same_colour = [](const VTermColor& x, const VTermColor& y) {
    return (x.type & VTERM_COLOR_DEFAULT_MASK) == (y.type & VTERM_COLOR_DEFAULT_MASK) &&
           ((x.type & VTERM_COLOR_DEFAULT_MASK) != 0 || vterm_color_is_equal(&x, &y));
  };
  const VTermScreenCellAttrs &p = a.attrs, &q = b.attrs;
  return a.width == b.width && same_colour(a.fg, b.fg) && same_colour(a.bg, b.bg) && p.bold == q.bold &&
         p.underline == q.underline && p.italic == q.italic && p.blink == q.blink && p.reverse == q.reverse &&
         p.strike == q.strike && p.font == q.font && p.dwl == q.dwl && p.dhl == q.dhl;
}

std::string Screen::Text(int col, int row, int length) const {
  std::string text;
  for (int c = col; c < col + length && c <= cols_; ++c) text += CellAt(c, row).text;
  return text;
}

std::string Screen::Row(int row) const { return TrimRight(Text(1, row, cols_)); }

bool Screen::Contains(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row)
    if (Row(row).find(text) != std::string::npos) return true;
  return false;
}

std::pair<int, int> Screen::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.col + 1, pos.row + 1};
}

std::string Screen::Dump() const {
  std::ostringstream out;
  for (int row = 1; row <= rows_; ++row) {
    out << (row < 10 ? " " : "") << row << "|" << Row(row) << "\n";
  }
  return out.str();
}

// ---- Plain pipes ---------------------------------------------------------

Captured RunCaptured(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds deadline) {
  return RunCaptured(program, args, std::string(), deadline);
}

Captured RunCaptured(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                     std::chrono::milliseconds deadline) {
  ExecImage image(program, args, {});
  // The input from an unlinked file, so that no pipe can fill while the
  // output is not yet read.
  std::string in_path = (std::filesystem::temp_directory_path() / "zelto-input-XXXXXX").string();
  const int in = mkostemp(in_path.data(), O_CLOEXEC);
  if (in < 0) throw std::runtime_error("mkstemp");
  unlink(in_path.c_str());
  if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) || lseek(in, 0, SEEK_SET) != 0)
    throw std::runtime_error("input");
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
  }
  close(in);
  close(out[1]);
  close(err[1]);
  Captured result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  auto until = Clock::now() + deadline;
  while (open_count > 0 && Clock::now() < until) {
    poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (Clock::now() >= until) {  // still running at the deadline
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return result;
    }
    std::this_thread::sleep_for(5ms);
  }
  result.status = FromWaitStatus(raw);
  return result;
}

}  // namespace e2e
