#include "cmd/watch/core/node_index.h"

namespace emu {

void NodeIndex::insert(std::size_t hash, std::size_t place) {
  // At most half full, so that a probe ends soon.
  if (2 * (used_ + 1) > slots_.size()) grow();
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].place != 0) i = (i + 1) & mask;
  slots_[i] = {static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(place + 1)};
  ++used_;
}

std::size_t NodeIndex::slotOf(std::size_t hash, std::size_t place) const {
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].place != place + 1) i = (i + 1) & mask;
  return i;
}

void NodeIndex::erase(std::size_t hash, std::size_t place) {
  std::size_t mask = slots_.size() - 1;
  std::size_t hole = slotOf(hash, place);
  for (std::size_t j = (hole + 1) & mask; slots_[j].place != 0; j = (j + 1) & mask) {
    // An entry whose own slot lies after the hole, up to where it sits, is
    // found without passing the hole; any other would be lost, so it fills it.
    std::size_t home = slots_[j].hash & mask;
    bool reachable = hole < j ? hole < home && home <= j : hole < home || home <= j;
    if (reachable) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = Slot{};
  --used_;
}

void NodeIndex::relocate(std::size_t hash, std::size_t from, std::size_t to) {
  slots_[slotOf(hash, from)].place = static_cast<std::uint32_t>(to + 1);
}

void NodeIndex::grow() {
  std::vector<Slot> old(2 * slots_.size());
  old.swap(slots_);
  std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.place == 0) continue;
    // The low bits of the full hash are the kept ones, so the slot's place
    // follows from them alone.
    std::size_t i = slot.hash & mask;
    while (slots_[i].place != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace emu
