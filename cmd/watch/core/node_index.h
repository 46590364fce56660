// Node ids to their place in the tracker's table: open addressing over one
// flat array, so that finding a node among thousands costs one cache line
// besides the node's own. The index keeps a part of each id's hash and the
// place; the ids themselves stay in the table, where find compares them.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace emu {

class NodeIndex {
 public:
  // The place of the node `id` in `nodes` (any table whose entries have an
  // `id`, indexed by place), or nodes.size() when it is not there yet.
  template <typename Nodes>
  std::size_t find(std::string_view id, std::size_t hash, const Nodes& nodes) const;
  void insert(std::size_t hash, std::size_t place);
  // The entry of the node at `place` goes; the entries after it in its
  // probe run move back, so that each is still found.
  void erase(std::size_t hash, std::size_t place);
  // The node at `from` is now at `to`.
  void relocate(std::size_t hash, std::size_t from, std::size_t to);

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t place = 0;  // one past the node's place; 0 for an empty slot
  };
  void grow();
  std::size_t slotOf(std::size_t hash, std::size_t place) const;
  std::vector<Slot> slots_ = std::vector<Slot>(16);
  std::size_t used_ = 0;
};

template <typename Nodes>
std::size_t NodeIndex::find(std::string_view id, std::size_t hash, const Nodes& nodes) const {
  std::size_t mask = slots_.size() - 1;
  auto shortHash = static_cast<std::uint32_t>(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.place == 0) return nodes.size();
    if (slot.hash == shortHash && nodes[slot.place - 1].id == id) return slot.place - 1;
  }
}

}  // namespace emu
