#include "cmd/emulator/confirmations.h"

#include <algorithm>

namespace emu {

Duration ServerConfirmations::dueIn(Duration now) const {
  if (unconfirmed() == 0 && !pending_) return kNotDue;
  if (!asked_) return 0;
  return std::max<Duration>(askedAt_ + every_ - now, 0);
}

// The counts are taken before the flush: only what was written before its
// PING is confirmed by its PONG, and only a loss after it voids it.
void ServerConfirmations::round(const std::function<bool()>& flush, Duration now) {
  if (pending_ && losses_.load(std::memory_order_relaxed) == pendingLosses_) {
    confirmed_.store(pendingWritten_, std::memory_order_relaxed);
  }
  pending_ = false;
  asked_ = true;
  askedAt_ = now;
  if (unconfirmed() == 0) return;
  std::uint64_t losses = losses_.load(std::memory_order_relaxed);
  std::size_t writtenBefore = written_.load(std::memory_order_relaxed);
  if (!flush()) return;
  pending_ = true;
  pendingWritten_ = writtenBefore;
  pendingLosses_ = losses;
}

bool ServerConfirmations::confirmAtClose(const std::function<bool()>& flush) {
  std::size_t writtenBefore = written_.load(std::memory_order_relaxed);
  pending_ = false;
  if (!flush()) return false;
  confirmed_.store(writtenBefore, std::memory_order_relaxed);
  return true;
}

// Confirmed is read first: written only grows, so it is never found below.
std::size_t ServerConfirmations::unconfirmed() const {
  std::size_t confirmed = confirmed_.load(std::memory_order_relaxed);
  std::size_t written = written_.load(std::memory_order_relaxed);
  return written > confirmed ? written - confirmed : 0;
}

}  // namespace emu
