// Eight boards sharing their lists over loopback, each the real zelto with
// a key of its own, each publishing its list signed where one web server
// serves them all. Two follow a guide's list (a syncterm.lst in a ZIP, as
// the guides publish it, changed now and then); six follow each other in a
// ring with chords, and bridges to the guide's followers, each source pinned
// to its publisher's key. Twenty seeded rounds of changes (zelto add, edit,
// delete and sort, and a door caller adding a board) and of syncs and
// exports in a random order, then quiet rounds. After quiet: every board
// settled within two rounds and one more changes no byte of any list or
// export; no board holds an address twice; nothing its origin removed is
// anywhere, and an entry dropped by its origin while the ring still held
// copies is gone from all; what a board added and kept is on every board
// that follows it, directly or through others, also where another source
// that listed the same address dropped it; a board's own delete or edit of
// another's entry stays; and no board went back to a state it had left.
//
// ZELTO_CONVERGENCE_SEED=N runs with seed N in place of the default.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"
#include "sync/http_server.h"

namespace e2e {
namespace {

using zelto::sysop::testing::HttpRequest;
using zelto::sysop::testing::HttpResponse;
using zelto::sysop::testing::HttpServer;

const bool kNoProxy = ::setenv("no_proxy", "127.0.0.1", 1) == 0 && ::setenv("NO_PROXY", "127.0.0.1", 1) == 0;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string HttpDate(time_t seconds) {
  char text[64];
  struct tm parts {};
  ::gmtime_r(&seconds, &parts);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// A directory on a web server: "/PATH" is the file there, served as a web
// server serves a file (an ETag of its bytes, Last-Modified its mtime, 304
// for a request that names either), and a temporary home for the drop
// files; all of it removed at the end.
class WebRoot {
 public:
  WebRoot() : server_([this](const HttpRequest& request) { return Answer(request); }) {
    std::string pattern = (fs::temp_directory_path() / "zelto-network-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~WebRoot() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path File(const std::string& path) const { return dir_ / path; }
  std::string Url(const std::string& path) const { return server_.Url("/" + path); }

 private:
  HttpResponse Answer(const HttpRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const fs::path file = dir_ / request.path.substr(1);
    struct stat status {};
    if (request.path.find("..") != std::string::npos || ::stat(file.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode))
      return HttpResponse{404, {}, "no such file"};
    const std::string body = Slurp(file);
    const std::string etag =
        "\"" + std::to_string(body.size()) + "-" + std::to_string(std::hash<std::string>{}(body)) + "\"";
    const std::string modified = HttpDate(status.st_mtim.tv_sec);
    HttpResponse response{200, {{"ETag", etag}, {"Last-Modified", modified}}, {}};
    const std::string none_match = request.Header("if-none-match"), since = request.Header("if-modified-since");
    if (!none_match.empty() ? none_match == etag : since == modified) {
      response.status = 304;
      return response;
    }
    response.headers.emplace_back("Content-Type", request.path.ends_with(".zip") ? "application/zip"
                                                                                : "application/json");
    response.body = body;
    return response;
  }

  fs::path dir_;
  std::mutex mutex_;
  HttpServer server_;
};

// The boards: 0 and 1 follow the guide, 2 to 7 are the ring R0 to R5.
constexpr size_t kBoards = 8;
constexpr size_t kGuide = 100;  // "the guide" as a source or an origin
const char* const kBoardNames[kBoards] = {"G0", "G1", "R0", "R1", "R2", "R3", "R4", "R5"};

// What each board follows, in its order of sources. The ring: each R follows
// the one before it first; chords across it, and bridges to and from the
// guide's followers. Every board is at most two hops from every other, so a
// change anywhere reaches everywhere within two rounds in any order.
const std::vector<size_t> kFollows[kBoards] = {
    {kGuide, 3, 7},  // G0: the guide, R1, R5
    {kGuide, 2, 5},  // G1: the guide, R0, R3
    {7, 3, 6},       // R0: R5, R1, R4
    {2, 1, 5},       // R1: R0, G1, R3
    {3, 6, 7},       // R2: R1, R4, R5
    {4, 0, 1},       // R3: R2, G0, G1
    {5, 0, 1},       // R4: R3, G0, G1
    {6, 2, 4},       // R5: R4, R0, R2
};

// An entry's key: its origin (a board, or the guide) and its address.
using Key = std::pair<size_t, std::string>;

struct GuideBoard {
  std::string name, host, type;
  int port;
  std::string tag;  // its Comment: what makes each state of it one of its own
};

class Network {
 public:
  explicit Network(unsigned seed) : random_(seed) {
    // The guide's list: thirty boards, one of them (Darkstar) also listed by
    // R2 on its own, with texts of its own.
    const char* const names[] = {
        "Aftershock",      "Black Flag",   "Cyberia",        "Darkstar",      "Electric Dreams", "Fido Falls",
        "Ghost Town",      "Hacker's Den", "Iron Gate",      "Jolt Cola",     "Kaos Theory",     "Lost Arcade",
        "Midnight Oil",    "Neon Alley",   "Outer Limits",   "Pirate's Cove", "Quantum Leap",    "Rusty Nail",
        "Silicon Valley",  "Thunderdome",  "Under the Hood", "Vortex",        "Warp Zone",       "Xanadu",
        "Yesteryear",      "Zero Cool",    "Amber Waves",    "Blue Moon",     "Crimson Tide",    "Deep Space"};
    for (size_t i = 0; i < std::size(names); ++i) {
      std::string host;
      for (const char c : std::string(names[i]))
        if (std::isalnum(static_cast<unsigned char>(c))) host += static_cast<char>(std::tolower(c));
      host += ".example.net";
      guide_.push_back(
          {names[i], host, i % 5 == 4 ? "SSH" : "Telnet", i % 3 == 0 ? 23 : 2323 + int(i), Tag(kGuide, host)});
    }
    friend_address_ = guide_[3].host;
    fs::create_directories(web_.File("guide"));
    PublishGuide();

    for (size_t b = 0; b < kBoards; ++b) {
      std::vector<Entry> own;
      for (int n = 0; n < 3; ++n) {
        const std::string address = Fresh();
        own.push_back({std::string(kBoardNames[b]) + " " + address.substr(0, address.find('.')), "", address, "", "",
                       "", Tag(b, address), ""});
      }
      if (b == 4) own.push_back({"Darkstar (R2's)", "", friend_address_, "", "", "", Tag(b, friend_address_), ""});
      boards_.push_back(Board::Fixture(own));
      const Captured made = RunCommand(*boards_[b], {"key", "--new"});
      EXPECT_EQ(made.status, Exited(0)) << made.err;
      keys_.push_back(made.out.substr(0, made.out.find('\n')));
      fs::create_directories(web_.File(kBoardNames[b]));
    }
    for (size_t b = 0; b < kBoards; ++b) {
      for (const size_t source : kFollows[b]) {
        const Captured added =
            source == kGuide ? RunCommand(*boards_[b], {"sync", "--add", web_.Url("guide/bbslist.zip")})
                             : RunCommand(*boards_[b], {"sync", "--add", ListUrl(source), "--key", keys_[source]});
        EXPECT_EQ(added.status, Exited(0)) << added.err;
      }
      EXPECT_TRUE(Succeeded(Export(b))) << kBoardNames[b];
    }
  }

  // One busy round: changes on some boards (and a door caller's on one,
  // now and then), the guide's changes, then every board syncs and exports
  // in a random order.
  void Busy(int round) {
    for (size_t b = 0; b < kBoards; ++b)
      if (random_() % 3 == 0) Change(b);
    if (round == 5 || round == 14) DoorAdd(random_() % kBoards);
    if (round % 4 == 3) ChangeGuide(round == 11);
    // The zombie: R0 adds an entry, and once the ring holds copies of it,
    // removes it.
    if (round == 6) Add(2, &zombie_);
    if (round == 9) {
      size_t holding = 0;
      for (size_t b = 0; b < kBoards; ++b) holding += Shown(b).count(zombie_.second);
      EXPECT_GE(holding, 6u) << "the zombie has not spread yet";
      Delete(2, zombie_);
    }
    Round();
  }

  // Every board syncs and exports once, in a random order; true when any
  // list or export changed. The order runs in waves of boards none of
  // which follows another, each wave's boards at the same time: none reads
  // what another of them writes, so a wave is the same as its boards one
  // after the other.
  bool Round() {
    std::vector<size_t> rest(kBoards);
    for (size_t b = 0; b < kBoards; ++b) rest[b] = b;
    std::shuffle(rest.begin(), rest.end(), random_);
    auto apart = [](const std::vector<size_t>& wave, size_t c) {
      for (const size_t w : wave) {
        const auto &of_w = kFollows[w], &of_c = kFollows[c];
        if (std::find(of_w.begin(), of_w.end(), c) != of_w.end() ||
            std::find(of_c.begin(), of_c.end(), w) != of_c.end())
          return false;
      }
      return true;
    };
    bool changed = false;
    while (!rest.empty()) {
      std::vector<size_t> wave, later;
      for (const size_t c : rest) (apart(wave, c) ? wave : later).push_back(c);
      rest = later;
      std::vector<std::string> before;
      for (const size_t b : wave) before.push_back(Files(b));
      std::vector<Captured> syncs(wave.size()), exports(wave.size());
      std::vector<std::thread> threads;
      for (size_t i = 0; i < wave.size(); ++i)
        threads.emplace_back([&, i] {
          syncs[i] = RunCommand(*boards_[wave[i]], {"sync"});
          exports[i] = Export(wave[i]);
        });
      for (std::thread& thread : threads) thread.join();
      for (size_t i = 0; i < wave.size(); ++i) {
        const size_t b = wave[i];
        EXPECT_EQ(syncs[i].status, Exited(0)) << kBoardNames[b] << ": " << syncs[i].err;
        EXPECT_TRUE(Succeeded(exports[i])) << kBoardNames[b];
        changed |= Files(b) != before[i];
        Note(b);
      }
    }
    return changed;
  }

  // Rounds until one changes nothing: how many changed (at most six).
  int Quiet() {
    int rounds = 0;
    while (rounds < 6 && Round()) ++rounds;
    return rounds;
  }

  void Check() {
    std::map<std::string, std::vector<Key>> live;  // address -> the keys live at it
    for (const auto& [key, tags] : history_)
      if (!gone_.count(key)) live[key.second].push_back(key);
    for (size_t b = 0; b < kBoards; ++b) {
      const std::map<std::string, std::string> shown = Shown(b);
      // Nothing its origin removed, nor what this board hid, is here.
      for (const auto& [address, tag] : shown) {
        const Key key = tags_.at(tag);
        EXPECT_FALSE(gone_.count(key)) << kBoardNames[b] << " holds " << tag << " at " << address << ", removed by "
                                       << Name(key.first);
        EXPECT_FALSE(hidden_[b].count(key)) << kBoardNames[b] << " holds " << tag << " at " << address
                                            << ", deleted or edited there";
      }
      for (const auto& [address, keys] : live) {
        auto it = shown.find(address);
        const std::string held = it == shown.end() ? "(none)" : it->second;
        // Its own entry here, else the newest state of a key that reaches it.
        std::vector<std::string> expected;
        for (const Key& key : keys)
          if (key.first == b) expected = {history_.at(key).back()};
        if (expected.empty())
          for (const Key& key : keys)
            if (Reaches(key, b)) expected.push_back(history_.at(key).back());
        if (expected.empty()) continue;
        EXPECT_THAT(expected, ::testing::Contains(held))
            << kBoardNames[b] << " at " << address << " holds " << held;
      }
    }
    // No board went back to a state of a key it had left: each state of a
    // key is new when its origin makes it.
    for (size_t b = 0; b < kBoards; ++b)
      for (const auto& [key, tags] : seen_[b]) {
        const std::set<std::string> distinct(tags.begin(), tags.end());
        EXPECT_EQ(distinct.size(), tags.size()) << kBoardNames[b] << " went back at " << key.second << ": "
                                                << ::testing::PrintToString(tags);
      }
  }

  // What the scenarios check by name.
  const Key& zombie() const { return zombie_; }
  const std::string& friend_address() const { return friend_address_; }
  const std::string& Current(const Key& key) const { return history_.at(key).back(); }
  // Address -> the tag (comment) of the entry shown there, once each.
  std::map<std::string, std::string> Shown(size_t b) const {
    std::map<std::string, std::string> shown;
    for (const Entry& entry : boards_[b]->Records()) {
      if (entry[kName].empty()) continue;
      const std::string address = AddressOf(entry[kNumber]);
      if (!tags_.count(entry[kComment1])) {
        ADD_FAILURE() << kBoardNames[b] << ": an entry of unknown texts: " << entry[kName] << " " << entry[kComment1];
        continue;
      }
      EXPECT_TRUE(shown.emplace(address, entry[kComment1]).second)
          << kBoardNames[b] << " holds " << address << " twice";
    }
    return shown;
  }

 private:
  static std::string Name(size_t origin) { return origin == kGuide ? "the guide" : kBoardNames[origin]; }
  // The host of a number ("ssh://host:port", "host:port", "host").
  static std::string AddressOf(const std::string& number) {
    const size_t scheme = number.find("://");
    const std::string rest = scheme == std::string::npos ? number : number.substr(scheme + 3);
    std::string host = rest.substr(0, rest.find(':'));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
  }
  std::string ListUrl(size_t b) const { return web_.Url(std::string(kBoardNames[b]) + "/list.json"); }
  fs::path ListFile(size_t b) const { return web_.File(std::string(kBoardNames[b]) + "/list.json"); }

  Captured Export(size_t b) const {
    return RunCommand(*boards_[b], {"export", "--output", ListFile(b).string(), "--sign"});
  }
  std::string Files(size_t b) const {
    return boards_[b]->Read("zelto.dat") + "\n--\n" + Slurp(ListFile(b)) + "\n--\n" +
           Slurp(ListFile(b).string() + ".minisig");
  }

  std::string Fresh() { return "e" + std::to_string(next_address_++) + ".example.org"; }
  // A new state of the key (origin, address): its comment.
  std::string Tag(size_t origin, const std::string& address) {
    const std::string tag = (origin == kGuide ? "g" : "t") + std::to_string(next_tag_++);
    tags_.emplace(tag, Key{origin, address});
    history_[Key{origin, address}].push_back(tag);
    return tag;
  }

  // Whether the key's state flows to board b: b follows its origin,
  // directly or through boards, none of which deleted or edited it there.
  bool Reaches(const Key& key, size_t b) const {
    std::set<size_t> done;
    std::vector<size_t> todo = {b};
    while (!todo.empty()) {
      const size_t at = todo.back();
      todo.pop_back();
      if (!done.insert(at).second || hidden_[at].count(key)) continue;
      for (const size_t source : kFollows[at]) {
        if (source == key.first) return true;
        if (source != kGuide) todo.push_back(source);
      }
    }
    return false;
  }

  // The states each board showed of each key, in order (a state once for
  // as long as it lasted).
  void Note(size_t b) {
    for (const auto& [address, tag] : Shown(b)) {
      auto& tags = seen_[b][tags_.at(tag)];
      if (tags.empty() || tags.back() != tag) tags.push_back(tag);
    }
  }

  // The number zelto gives the entry at address on board b.
  std::string NumberOf(size_t b, const std::string& address) const {
    const auto records = boards_[b]->Records();
    for (size_t i = 0; i < records.size(); ++i)
      if (!records[i][kName].empty() && AddressOf(records[i][kNumber]) == address) return std::to_string(i + 1);
    ADD_FAILURE() << kBoardNames[b] << " does not hold " << address;
    return "0";
  }

  void Add(size_t b, Key* made = nullptr) {
    const std::string address = Fresh();
    const std::string name = std::string(kBoardNames[b]) + " " + address.substr(0, address.find('.'));
    const Captured run =
        RunCommand(*boards_[b], {"add", "--name", name, "--number", address, "--comment1", Tag(b, address)});
    EXPECT_TRUE(Succeeded(run)) << kBoardNames[b];
    if (made) *made = Key{b, address};
  }
  void Delete(size_t b, const Key& key) {
    const Captured run = RunCommand(*boards_[b], {"delete", NumberOf(b, key.second)});
    EXPECT_TRUE(Succeeded(run)) << kBoardNames[b];
    if (key.first == b) gone_.insert(key);
    else hidden_[b].insert(key);
  }

  // One change on board b: an entry added, its own edited or deleted,
  // another's copy edited (it becomes this board's) or deleted here (hidden
  // here), or the list sorted. The scenarios' entries are left alone.
  void Change(size_t b) {
    std::vector<Key> own, others;
    for (const auto& [address, tag] : Shown(b)) {
      const Key key = tags_.at(tag);
      if (key == zombie_ || address == friend_address_) continue;
      (key.first == b ? own : others).push_back(key);
    }
    const unsigned what = random_() % 20;
    if (what < 7 || (own.empty() && what < 14)) {
      Add(b);
    } else if (what < 11 && !own.empty()) {
      const Key key = own[random_() % own.size()];
      const Captured run = RunCommand(*boards_[b], {"edit", NumberOf(b, key.second), "--comment1", Tag(b, key.second)});
      EXPECT_TRUE(Succeeded(run)) << kBoardNames[b];
    } else if (what < 14 && !own.empty()) {
      Delete(b, own[random_() % own.size()]);
    } else if (what < 16 && !others.empty()) {
      const Key key = others[random_() % others.size()];
      const std::string number = NumberOf(b, key.second);
      const Captured run = RunCommand(*boards_[b], {"edit", number, "--comment1", Tag(b, key.second)});
      EXPECT_TRUE(Succeeded(run)) << kBoardNames[b];
      hidden_[b].insert(key);
    } else if (what < 18 && !others.empty()) {
      Delete(b, others[random_() % others.size()]);
    } else {
      const Captured run = RunCommand(*boards_[b], {"sort", "--by", what % 2 ? "number" : "name"});
      EXPECT_TRUE(Succeeded(run)) << kBoardNames[b];
    }
  }

  // A door caller on board b adds a board through the add form.
  void DoorAdd(size_t b) {
    const fs::path drop = web_.File("door32.sys");
    std::ofstream(drop, std::ios::binary) << StdioDoor32Sys("Caller" + std::to_string(b), 100, "Caller" + std::to_string(b));
    const std::string address = Fresh(), tag = Tag(b, address);
    auto term = StartZelto(*boards_[b], {"--dropfile", drop.string()});
    ASSERT_TRUE(term->WaitForText(kListTitle));
    term->Type(std::string("AY") + "Door " + address.substr(0, address.find('.')) + "\rCaller\r" + address +
               "\r\r\r\r" + tag + "\r\r");
    ASSERT_TRUE(term->WaitUntil([&] { return Shown(b).count(address) != 0; }, "the caller's entry stored"));
    term->Type(key::kEsc);
    ASSERT_TRUE(term->WaitForText(kFarewell));
    EXPECT_EQ(term->WaitExit(), Exited(0));
    fs::remove(drop);
  }

  // The guide's next list: a board added, one edited, one dropped (Darkstar
  // when drop_friend, else never it).
  void ChangeGuide(bool drop_friend) {
    const std::string host = "new" + std::to_string(next_address_++) + ".example.net";
    guide_.push_back({"Newcomer " + std::to_string(next_address_), host, "Telnet", 23, Tag(kGuide, host)});
    size_t edit = random_() % guide_.size();
    if (guide_[edit].host == friend_address_) edit = (edit + 1) % guide_.size();
    guide_[edit].tag = Tag(kGuide, guide_[edit].host);
    size_t drop = random_() % guide_.size();
    if (drop_friend) {
      while (guide_[drop].host != friend_address_) drop = (drop + 1) % guide_.size();
    } else {
      while (guide_[drop].host == friend_address_ || drop == edit) drop = (drop + 1) % guide_.size();
    }
    gone_.insert(Key{kGuide, guide_[drop].host});
    guide_.erase(guide_.begin() + static_cast<std::ptrdiff_t>(drop));
    PublishGuide();
  }

  // The guide's ZIP as guides publish it: each terminal program's list in
  // its folder, the file dated a day after the last.
  void PublishGuide() {
    std::string lst = "; The BBS guide's list for SyncTERM\n";
    for (const GuideBoard& g : guide_)
      lst += "[" + g.name + "]\n\tConnectionType=" + g.type + "\n\tAddress=" + g.host + "\n\tPort=" +
             std::to_string(g.port) + "\n\tComment=" + g.tag + "\n";
    const fs::path zip = web_.File("guide/bbslist.zip");
    std::ofstream(zip, std::ios::binary | std::ios::trunc)
        << zelto::sysop::testing::ZipArchive({{"README.TXT", "The BBS guide, this month's lists.\r\n"},
                                              {"qodem/phonebook.txt", "# qodem\n"},
                                              {"SyncTERM/syncterm.lst", lst}});
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * (60 - published_++));
    fs::last_write_time(zip, when);
  }

  std::mt19937 random_;
  WebRoot web_;
  std::vector<std::unique_ptr<Board>> boards_;
  std::vector<std::string> keys_;
  std::vector<GuideBoard> guide_;
  std::map<std::string, Key> tags_;                  // every state made: tag -> its key
  std::map<Key, std::vector<std::string>> history_;  // each key's states, the current last
  std::set<Key> gone_;                               // removed by their origins
  std::set<Key> hidden_[kBoards];                    // deleted or edited on that board
  std::map<Key, std::vector<std::string>> seen_[kBoards];
  Key zombie_;
  std::string friend_address_;
  size_t next_address_ = 0, next_tag_ = 0;
  int published_ = 0;
};

TEST(SyncConvergence, EightBoardsFollowingAGuideAndEachOtherSettle) {
  // What "settled within two rounds" rests on: every board is at most two
  // hops from every other along the follows.
  for (size_t origin = 0; origin < kBoards; ++origin) {
    std::map<size_t, int> hops = {{origin, 0}};
    for (int hop = 1; hop <= 2; ++hop)
      for (size_t b = 0; b < kBoards; ++b)
        for (const size_t source : kFollows[b])
          if (!hops.count(b) && hops.count(source) && hops.at(source) == hop - 1) hops[b] = hop;
    ASSERT_EQ(hops.size(), kBoards) << "from " << kBoardNames[origin];
  }
  const char* asked = std::getenv("ZELTO_CONVERGENCE_SEED");
  const unsigned seed = asked ? static_cast<unsigned>(std::atoi(asked)) : 24;
  SCOPED_TRACE("seed " + std::to_string(seed));
  Network net(seed);

  // Before the guide drops Darkstar, the guide's followers show its copy
  // (the guide is their first source), and R2 its own.
  for (int round = 0; round < 11; ++round) net.Busy(round);
  const std::string darkstar = net.friend_address();
  for (const size_t b : {0, 1}) EXPECT_THAT(net.Shown(b)[darkstar], ::testing::StartsWith("g")) << kBoardNames[b];
  EXPECT_EQ(net.Shown(4)[darkstar], net.Current(Key{4, darkstar}));
  for (int round = 11; round < 20; ++round) net.Busy(round);

  const int rounds = net.Quiet();
  EXPECT_LE(rounds, 2) << "quiet rounds that still changed something";
  EXPECT_FALSE(net.Round()) << "one more round changed a list or an export";
  net.Check();
  // Named here too: the zombie is gone everywhere, and R2's own Darkstar
  // took the place of the guide's on every board.
  for (size_t b = 0; b < kBoards; ++b) {
    const auto shown = net.Shown(b);
    EXPECT_FALSE(shown.count(net.zombie().second)) << kBoardNames[b] << " still holds the zombie";
    EXPECT_EQ(shown.count(darkstar) ? shown.at(darkstar) : "(none)", net.Current(Key{4, darkstar}))
        << kBoardNames[b] << " at " << darkstar;
  }
}

}  // namespace
}  // namespace e2e
