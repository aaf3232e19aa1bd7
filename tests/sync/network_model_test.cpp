// A model of many boards following each other, run in-process on the same
// pure functions the command uses (sync::Reconcile, the origins' export):
// random networks of 2 to 10 boards and a plain guide's list, random follow
// graphs with cycles, random orders of syncs, random changes here and at
// the guide, then quiet rounds. After quiet every board has settled; no
// board's entry went back to a state it had left; no entry its origin
// removed is anywhere; and every entry a board added and kept reaches every
// board that follows it, directly or through others that did not delete or
// edit their copy.
//
// ZELTO_MODEL_SEEDS=N runs N seeds (100 by default, seconds), ZELTO_MODEL_SEED=N
// that one only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "board/address.h"
#include "sysop/sync/reconcile.h"

namespace zelto::sysop::sync {
namespace {

using board::Field;
using board::Record;
using board::RecordList;

Record Entry(const std::string& name, const std::string& number, const std::string& comment) {
  Record record;
  record.SetText(Field::kName, name);
  record.SetText(Field::kNumber, number);
  record.SetText(Field::kComment1, comment);
  return record;
}

// "name@number#comment" of every entry, in order.
std::vector<std::string> Texts(const RecordList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); ++i)
    out.push_back(std::string(list.Text(i, Field::kName)) + "@" + std::string(list.Text(i, Field::kNumber)) + "#" +
                  std::string(list.Text(i, Field::kComment1)));
  return out;
}

struct Board {
  std::string url, self;
  RecordList list;
  SyncState state;
  Origins origins;
  std::vector<size_t> follows;  // board numbers; the guide is kGuide
  ListRead published;           // its last export
  // Keys (origin board, address) this board deleted or edited here: it
  // neither holds nor passes on their origin's state.
  std::set<std::string> hidden;
};

constexpr size_t kGuide = 1000;

class Model {
 public:
  explicit Model(unsigned seed) : random_(seed) {
    const size_t n = 2 + random_() % 9;
    for (size_t i = 0; i < n; ++i) {
      boards_.emplace_back();
      boards_.back().url = "https://b" + std::to_string(i) + ".example/list.json";
      boards_.back().self = "KEY" + std::to_string(i);
    }
    // Each board follows one to three others (cycles come of it), and some
    // the guide, in a random order of priority.
    for (size_t i = 0; i < n; ++i) {
      std::set<size_t> to;
      const size_t count = 1 + random_() % std::min<size_t>(3, n - 1);
      while (to.size() < count) {
        const size_t j = random_() % n;
        if (j != i) to.insert(j);
      }
      if (random_() % 3 == 0) to.insert(kGuide);
      boards_[i].follows.assign(to.begin(), to.end());
      std::shuffle(boards_[i].follows.begin(), boards_[i].follows.end(), random_);
    }
    for (size_t i = 0; i < n; ++i) Export(i);
    PublishGuide();
  }

  size_t size() const { return boards_.size(); }

  // A round of random changes, then every board syncs and exports in a
  // random order.
  void Busy() {
    for (size_t i = 0; i < boards_.size(); ++i)
      if (random_() % 2 == 0) Change(i);
    if (random_() % 3 == 0) ChangeGuide();
    Round();
  }

  // Rounds until one changes nothing: the number that changed.
  int Quiet() {
    int rounds = 0;
    while (Round()) {
      if (++rounds > 12) break;
    }
    return rounds;
  }

  // Syncs and exports every board once, in a random order; true when a
  // list changed.
  bool Round() {
    std::vector<size_t> order(boards_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random_);
    bool changed = false;
    for (const size_t i : order) {
      changed |= Sync(i);
      const std::string before = Published(i);
      Export(i);
      changed |= Published(i) != before;
      Note(i);
    }
    return changed;
  }

  void Check() {
    for (size_t b = 0; b < boards_.size(); ++b) {
      std::set<std::string> addresses;
      for (const std::string& text : Texts(boards_[b].list)) {
        const std::string address = text.substr(text.find('@') + 1, text.find('#') - text.find('@') - 1);
        EXPECT_TRUE(addresses.insert(address).second) << "board " << b << " holds " << address << " twice";
      }
    }
    // What each board added and still holds as it last wrote it, and what
    // the guide lists: each reaches the boards that follow it through
    // boards that did not hide it.
    for (const auto& [address, owner] : owner_) {
      const std::string current = Current(address);
      for (size_t b = 0; b < boards_.size(); ++b) {
        const bool held = Holds(b, current);
        if (current.empty()) {
          // Removed by its origin: no copy anywhere, but where a board
          // made it its own.
          // (An edit here of it, another board's own, may live on.)
          if (!boards_[b].hidden.count(address) && owner != b) {
            for (const std::string& text : Texts(boards_[b].list))
              EXPECT_FALSE(text.find("@" + address + "#") != std::string::npos && text.find(" by ") == std::string::npos)
                  << "board " << b << " still holds " << text << ", removed by its origin";
          }
          continue;
        }
        // An address another board edited here has two keys: a board that
        // follows both shows one of them, by its order of sources.
        if (Reaches(owner, b, address)) {
          EXPECT_TRUE(shadowed_.count(address) ? HoldsAddress(b, address) : held)
              << "board " << b << " lacks " << current << " (origin " << Name(owner) << ")";
        }
      }
    }
    // No board went back to a state of an address it had left.
    for (size_t b = 0; b < boards_.size(); ++b)
      for (const auto& [address, states] : seen_[b]) {
        // Per key (the origin's entry, or a board's edit of it, "by N"):
        // every text is new when made, so a key's text seen again after
        // another of the same key came back. (Another key shown between
        // two of the same, as when an edit elsewhere came and went, is no
        // going back.)
        std::map<std::string, std::vector<std::string>> by_key;
        for (const std::string& state : states) {
          if (state == "(none)") continue;
          const size_t by = state.find(" by ");
          auto& texts = by_key[by == std::string::npos ? "origin" : state.substr(by)];
          if (texts.empty() || texts.back() != state) texts.push_back(state);
        }
        for (const auto& [key, texts] : by_key) {
          std::set<std::string> distinct(texts.begin(), texts.end());
          EXPECT_EQ(distinct.size(), texts.size()) << "board " << b << " at " << address << " went back: "
                                                  << ::testing::PrintToString(states);
        }
      }
  }

 private:
  std::string Name(size_t owner) const { return owner == kGuide ? "the guide" : "board " + std::to_string(owner); }

  // The texts the origin of address holds now ("" when removed).
  std::string Current(const std::string& address) const {
    const size_t owner = owner_.at(address);
    const std::vector<std::string> texts = owner == kGuide ? guide_ : Texts(boards_[owner].list);
    for (const std::string& text : texts)
      if (text.find("@" + address + "#") != std::string::npos) return text;
    return "";
  }
  bool Holds(size_t b, const std::string& text) const {
    const auto texts = Texts(boards_[b].list);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  bool HoldsAddress(size_t b, const std::string& address) const {
    for (const std::string& text : Texts(boards_[b].list))
      if (text.find("@" + address + "#") != std::string::npos) return true;
    return false;
  }
  // Whether the origin's state of address flows to board b: b follows,
  // directly or through others, the origin, and neither b nor any board on
  // the way hid it.
  bool Reaches(size_t origin, size_t b, const std::string& address) const {
    if (b == origin) return false;
    std::set<size_t> done;
    std::vector<size_t> todo = {b};
    while (!todo.empty()) {
      const size_t at = todo.back();
      todo.pop_back();
      if (!done.insert(at).second || boards_[at].hidden.count(address)) continue;
      for (const size_t source : boards_[at].follows) {
        if (source == origin) return true;
        if (source != kGuide) todo.push_back(source);
      }
    }
    return false;
  }

  bool Sync(size_t i) {
    Board& board = boards_[i];
    ++now_;
    std::vector<ListRead> reads;
    for (const size_t source : board.follows) reads.push_back(source == kGuide ? guide_read_ : boards_[source].published);
    std::vector<ListRead*> pointers;
    for (ListRead& read : reads) pointers.push_back(&read);
    std::vector<std::string> order;
    for (const ListRead& read : reads) order.push_back(read.url);
    const Reconciled done = Reconcile(board.list, board.state, board.origins, pointers, board.self, now_, {},
                                      static_cast<size_t>(board::kEntryCapacity), order);
    if (done.plan.empty()) return false;
    board.list = Applied(board.list, done.plan);
    return true;
  }

  // What board i's export says, as text: its entries with their origins
  // and versions, and its removals.
  std::string Published(size_t i) const {
    const ListRead& read = boards_[i].published;
    std::string out;
    const auto texts = Texts(read.records);
    for (size_t e = 0; e < texts.size(); ++e)
      out += texts[e] + " " + read.origins[e].first + " " + std::to_string(read.origins[e].second) + "\n";
    for (const auto& removal : read.removed)
      out += "removed " + removal.number + " " + removal.origin + " " + std::to_string(removal.version) + "\n";
    return out;
  }

  void Export(size_t i) {
    Board& board = boards_[i];
    ++now_;
    const auto copies = CopiesOf(board.state);
    UpdateOwn(board.origins, board.list, copies, now_);
    ListRead read;
    read.url = board.url;
    read.records = board.list;
    for (size_t e = 0; e < board.list.size(); ++e) {
      const auto key = board::AddressKey(board.list.Text(e, Field::kNumber));
      read.origins.push_back(OriginOf(board.origins, copies, board.self, *key, board.list[e]));
    }
    read.removed = RemovalsOf(board.origins, board.self);
    read.keyed = true;
    board.published = std::move(read);
  }

  void PublishGuide() {
    ++now_;
    guide_read_ = ListRead{};
    guide_read_.url = "https://guide.example/syncterm.lst";
    for (const std::string& text : guide_) {
      const size_t at = text.find('@'), hash = text.find('#');
      guide_read_.records.push_back(
          Entry(text.substr(0, at), text.substr(at + 1, hash - at - 1), text.substr(hash + 1)));
      guide_read_.origins.emplace_back("", 0);
    }
  }

  // Remembers each board's state at every address, as it changes.
  void Note(size_t b) {
    std::map<std::string, std::string> now;
    for (const std::string& text : Texts(boards_[b].list))
      now[text.substr(text.find('@') + 1, text.find('#') - text.find('@') - 1)] = text;
    auto& seen = seen_[b];
    for (const auto& [address, owner] : owner_) {
      (void)owner;
      auto it = now.find(address);
      const std::string state = it == now.end() ? "(none)" : it->second;
      auto& states = seen[address];
      if (states.empty() && state == "(none)") continue;
      if (states.empty() || states.back() != state) states.push_back(state);
    }
  }

  std::string Fresh(size_t owner) {
    const std::string address = "e" + std::to_string(next_++) + ".example.org";
    owner_[address] = owner;
    return address;
  }

  // One change here: an entry added, its own edited or deleted, another's
  // copy edited or deleted here, or the list sorted.
  void Change(size_t i) {
    Board& board = boards_[i];
    std::vector<std::string> texts = Texts(board.list);
    auto address_of = [](const std::string& text) {
      return text.substr(text.find('@') + 1, text.find('#') - text.find('@') - 1);
    };
    const unsigned what = random_() % 6;
    RecordList list;
    if (what == 0 || texts.empty()) {
      const std::string address = Fresh(i);
      for (const std::string& text : texts) list.push_back(Parse(text));
      list.push_back(Entry("B" + std::to_string(i), address, "v" + std::to_string(++edits_)));
    } else if (what == 5) {
      std::sort(texts.begin(), texts.end(), std::greater<>());
      for (const std::string& text : texts) list.push_back(Parse(text));
    } else {
      const size_t pick = random_() % texts.size();
      const std::string address = address_of(texts[pick]);
      const bool own = owner_.count(address) && owner_.at(address) == i;
      const bool edit = what % 2 == 0;
      if (!own) board.hidden.insert(address);
      if (!own && edit) shadowed_.insert(address);
      for (size_t e = 0; e < texts.size(); ++e) {
        if (e != pick) {
          list.push_back(Parse(texts[e]));
        } else if (edit) {
          Record edited = Parse(texts[e]);
          edited.SetText(Field::kComment1, "v" + std::to_string(++edits_) + " by " + std::to_string(i));
          list.push_back(edited);
        }
      }
    }
    board.list = list;
  }

  void ChangeGuide() {
    const unsigned what = random_() % 3;
    if (what == 0 || guide_.empty()) {
      guide_.push_back("Guide@" + Fresh(kGuide) + "#g" + std::to_string(++edits_));
    } else {
      const size_t pick = random_() % guide_.size();
      if (what == 1) guide_.erase(guide_.begin() + static_cast<std::ptrdiff_t>(pick));
      else guide_[pick] = guide_[pick].substr(0, guide_[pick].find('#')) + "#g" + std::to_string(++edits_);
    }
    PublishGuide();
  }

  static Record Parse(const std::string& text) {
    const size_t at = text.find('@'), hash = text.find('#');
    return Entry(text.substr(0, at), text.substr(at + 1, hash - at - 1), text.substr(hash + 1));
  }

  std::mt19937 random_;
  std::vector<Board> boards_;
  std::vector<std::string> guide_;
  ListRead guide_read_;
  std::map<std::string, size_t> owner_;  // address -> the board (or the guide) that added it
  std::set<std::string> shadowed_;        // addresses some board edited another's copy of
  std::map<size_t, std::map<std::string, std::vector<std::string>>> seen_;
  int64_t now_ = 1800000000;
  size_t next_ = 0, edits_ = 0;
};

TEST(NetworkModel, RandomNetworksSettleWithoutEchoesFlipsOrLostEntries) {
  const char* asked = std::getenv("ZELTO_MODEL_SEEDS");
  const unsigned seeds = asked ? static_cast<unsigned>(std::atoi(asked)) : 100;
  const char* only = std::getenv("ZELTO_MODEL_SEED");
  for (unsigned seed = only ? static_cast<unsigned>(std::atoi(only)) : 1; seed <= (only ? seed : seeds); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Model model(seed);
    for (int round = 0; round < 8; ++round) model.Busy();
    const int rounds = model.Quiet();
    EXPECT_LE(rounds, 12);
    EXPECT_FALSE(model.Round()) << "one more round still changed a list or an export";
    model.Check();
    if (::testing::Test::HasFailure()) break;  // one seed's story is enough to read
  }
}

}  // namespace
}  // namespace zelto::sysop::sync
