#include "cmd/watch/core/node_index.h"

#include <cstddef>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace emu {
namespace {

struct Node {
  std::string id;
  std::size_t hash;
};

// A table as the tracker keeps it: a node that leaves gives its place to
// the last one. The hashes are the test's, so that ids can be made to
// collide and their probe runs to wrap round the end of the slots.
class Table {
 public:
  void add(const std::string& id, std::size_t hash) {
    nodes_.push_back({id, hash});
    index_.insert(hash, nodes_.size() - 1);
  }
  void remove(std::size_t place) {
    index_.erase(nodes_[place].hash, place);
    std::size_t last = nodes_.size() - 1;
    if (place != last) {
      index_.relocate(nodes_[last].hash, last, place);
      nodes_[place] = nodes_[last];
    }
    nodes_.pop_back();
  }
  // The place found for `id`, or nodes().size().
  std::size_t find(const std::string& id, std::size_t hash) const {
    return index_.find(id, hash, nodes_);
  }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  std::vector<Node> nodes_;
  NodeIndex index_;
};

void expectAllFound(const Table& table, const std::string& context) {
  for (std::size_t place = 0; place < table.nodes().size(); ++place) {
    const Node& n = table.nodes()[place];
    EXPECT_EQ(table.find(n.id, n.hash), place) << context << ": " << n.id;
  }
}

TEST(NodeIndex, FindsEveryIdAndNoOtherAsItGrows) {
  Table table;
  for (int i = 0; i < 5000; ++i) {
    std::string id = "pbx-" + std::to_string(i);
    table.add(id, std::hash<std::string>()(id));
  }
  expectAllFound(table, "5000 ids");
  std::string stranger = "pbx-5000";
  EXPECT_EQ(table.find(stranger, std::hash<std::string>()(stranger)), table.nodes().size());
  // The same hash is no match without the same id.
  EXPECT_EQ(table.find("pbx-x", table.nodes()[7].hash), table.nodes().size());
}

// Ids whose hashes share their low bits sit in one run of slots; one that
// leaves from anywhere in the run must leave every other one found, also
// where the run wraps from the last slot round to the first.
TEST(NodeIndex, KeepsEveryIdOfAProbeRunFoundWhenOneLeaves) {
  struct Case {
    std::string name;
    std::vector<std::size_t> hashes;  // of ids a, b, c, ... in that order
    std::size_t leaves;               // the place of the one that leaves
  };
  // The index starts with 16 slots: hash & 15 is an id's own slot.
  const Case cases[] = {
      {"the first of one run", {3, 19, 35, 51}, 0},
      {"the middle of one run", {3, 19, 35, 51}, 2},
      {"the last of one run", {3, 19, 35, 51}, 3},
      {"two runs that meet", {3, 19, 4, 35, 20}, 0},
      {"a run round the end", {14, 15, 31, 47, 30}, 1},
      {"the one past the end", {15, 31, 47}, 0},
      {"one that wrapped", {15, 31, 47, 0}, 2},
      {"one before a run at home past the end", {14, 15, 0, 16}, 0},
  };
  for (const Case& c : cases) {
    Table table;
    for (std::size_t i = 0; i < c.hashes.size(); ++i) {
      table.add(std::string(1, static_cast<char>('a' + i)), c.hashes[i]);
    }
    Node leaving = table.nodes()[c.leaves];
    table.remove(c.leaves);
    EXPECT_EQ(table.find(leaving.id, leaving.hash), table.nodes().size()) << c.name;
    expectAllFound(table, c.name);
  }
}

// Arrivals and departures in a random order, the ids' hashes drawn from a
// few values so that runs form, break and wrap; the index agrees with a
// map of every id to its place all along.
TEST(NodeIndex, AgreesWithAMapThroughManyArrivalsAndDeparturesOfCollidingIds) {
  std::mt19937 random(7);
  Table table;
  int next = 0;
  for (int step = 0; step < 20000; ++step) {
    bool leave = !table.nodes().empty() && random() % 3 == 0;
    if (leave) {
      table.remove(random() % table.nodes().size());
    } else {
      // Six homes in the first 16 slots, and hashes past them whose low bits
      // are the same.
      std::size_t hash = (random() % 6) * 3 + 16 * (random() % 8);
      table.add("id-" + std::to_string(next++), hash);
    }
    if (step % 1000 != 0) continue;
    std::unordered_map<std::string, std::size_t> places;
    for (std::size_t place = 0; place < table.nodes().size(); ++place) {
      places[table.nodes()[place].id] = place;
    }
    for (const Node& n : table.nodes()) {
      ASSERT_EQ(table.find(n.id, n.hash), places[n.id]) << "step " << step << ": " << n.id;
    }
  }
  expectAllFound(table, "at the end");
}

}  // namespace
}  // namespace emu
