/*
 * Queues records between the thread that makes them and the sender's thread. Records are built in
 * pass_ without a lock, handOver() moves them to incoming_ under mu_, and sendInOrder() swaps them
 * into outgoing_ and sends from there, again unlocked. Bytes are counted as the client's buffer
 * would hold them, and these counts both refuse records at limit_ and make the producer wait at
 * ahead_.
 */
#include "cmd/emulator/heldrecords.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lib/ticker.h"

namespace emu {

namespace {

// A record lies in a batch as this header, the subject, a NUL, the payload and the node id.
// Records follow each other without padding, so the header is copied in and out with memcpy.
struct Header {
  std::uint32_t subjectSize;
  std::uint32_t payloadSize;
  std::uint32_t nodeIDSize;
};

std::size_t decimalDigits(std::size_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// "PUB <subject> <size>\r\n", the payload and "\r\n".
std::size_t clientBufferSize(std::size_t subjectSize, std::size_t payloadSize) {
  // A 10-byte subject with a 200-byte payload takes 4 + 10 + 1 + 3 + 2 + 200 + 2 = 222 bytes.
  return 4 + subjectSize + 1 + decimalDigits(payloadSize) + 2 + payloadSize + 2;
}

}  // namespace

std::size_t HeldRecords::sizeOf(std::string_view subject, std::string_view payload) {
  return clientBufferSize(subject.size(), payload.size());
}

// The views returned point into the batch's bytes and last only until those change. `length` is
// the distance to the next record's header.
HeldRecord HeldRecords::oldest(const Batch& batch, std::size_t& length) {
  Header header;
  const char* at = batch.bytes.data() + batch.next;
  std::memcpy(&header, at, sizeof header);
  HeldRecord record;
  record.subject = {at + sizeof header, header.subjectSize};
  record.payload = {record.subject.data() + record.subject.size() + 1, header.payloadSize};
  record.nodeID = {record.payload.data() + record.payload.size(), header.nodeIDSize};
  length = static_cast<std::size_t>(record.nodeID.data() + record.nodeID.size() - at);
  return record;
}

bool HeldRecords::hold(const HeldRecord& record) {
  beginRecord(record.subject).append(record.payload);
  return holdRecord(record.nodeID);
}

// The header goes first and gets its sizes once the payload is known.
std::string& HeldRecords::beginRecord(std::string_view subject) {
  // Places are kept as offsets, since appending may move the string's memory.
  std::string& bytes = pass_.bytes;
  recordAt_ = bytes.size();
  bytes.append(sizeof(Header), '\0');
  bytes.append(subject);
  bytes.push_back('\0');
  payloadAt_ = bytes.size();
  return bytes;
}

// The record's own size is not part of the check, so the total may pass limit_ by one record. When
// false is returned, the record begun is gone.
bool HeldRecords::holdRecord(std::string_view nodeID) {
  if (heldAtHandOver_ + passBytes_ >= limit_) {
    // The sender may have taken records since the last look. The record
    // begun is set aside meanwhile: the records before it are handed over
    // without it.
    std::string record(pass_.bytes, recordAt_);
    std::size_t payloadOffset = payloadAt_ - recordAt_;
    // The unfinished record must leave pass_ before the hand-over: its header has no sizes yet,
    // and the sender could not step over it.
    dropRecord();
    handOver();
    if (heldAtHandOver_ >= limit_) return false;
    recordAt_ = pass_.bytes.size();
    payloadAt_ = recordAt_ + payloadOffset;
    pass_.bytes.append(record);
  }
  std::string& bytes = pass_.bytes;
  const std::size_t subjectSize = payloadAt_ - recordAt_ - sizeof(Header) - 1;
  const std::size_t payloadSize = bytes.size() - payloadAt_;
  Header header{static_cast<std::uint32_t>(subjectSize), static_cast<std::uint32_t>(payloadSize),
                static_cast<std::uint32_t>(nodeID.size())};
  std::memcpy(bytes.data() + recordAt_, &header, sizeof header);
  bytes.append(nodeID);
  // Has to be the same measure as sizeOf(), which sendInOrder() uses to subtract; otherwise
  // heldBytes_ would drift.
  passBytes_ += clientBufferSize(subjectSize, payloadSize);
  ++passRecords_;
  if (passBytes_ >= kPassBytes) handOver();
  return true;
}

void HeldRecords::handOver() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!pass_.empty()) {
    // The sender waits only for an empty queue, and a napping one looks at
    // the queue when its nap ends.
    bool wakeSender = incoming_.empty() && !napping_;
    // Swapping saves the copy when the sender has taken everything; otherwise the bytes go behind
    // those waiting, which keeps the order.
    if (incoming_.empty()) {
      std::swap(incoming_, pass_);
    } else {
      incoming_.bytes.append(pass_.bytes);
    }
    pass_.clear();
    heldBytes_ += passBytes_;
    heldRecords_ += passRecords_;
    passBytes_ = 0;
    passRecords_ = 0;
    if (wakeSender) recordsHeld_.notify_one();
  }
  // Holds the producer back until the sender catches up, but gives up once nothing has been sent
  // for stall_. Each accountSent() moves that deadline on.
  while (heldBytes_ >= ahead_) {
    Duration left = lastSentAt_ + stall_ - monotonicNow();
    if (left <= 0) break;
    recordsSent_.wait_for(lock, std::chrono::nanoseconds(left));
  }
  heldAtHandOver_ = heldBytes_;
}

void HeldRecords::accountSent(std::size_t bytes, std::size_t records) {
  std::lock_guard<std::mutex> lock(mu_);
  heldBytes_ -= bytes;
  heldRecords_ -= records;
  lastSentAt_ = monotonicNow();
  recordsSent_.notify_all();
}

// Returns false only when `send` refuses; that record stays first in outgoing_ for the next call.
// The budget is checked before each record, so with a budget of 100 and records of 60, two go out.
bool HeldRecords::sendInOrder(const Send& send, std::size_t budget) {
  std::size_t sentInAll = 0;
  for (;;) {
    if (outgoing_.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      if (incoming_.empty()) return true;
      outgoing_.clear();
      std::swap(outgoing_, incoming_);
      tookRecords_ = true;
    }
    std::size_t sentBytes = 0;
    int sent = 0;
    bool refused = false;
    while (!outgoing_.empty() && sentInAll < budget) {
      std::size_t length = 0;
      HeldRecord record = oldest(outgoing_, length);
      if (!send(record)) {
        refused = true;
        break;
      }
      outgoing_.next += length;
      const std::size_t size = sizeOf(record.subject, record.payload);
      sentBytes += size;
      sentInAll += size;
      // Accounting in groups spares taking the lock for each record, while a waiting producer
      // still sees progress within a long batch.
      if (++sent == kRecordsPerAccount) {
        accountSent(sentBytes, static_cast<std::size_t>(sent));
        sentBytes = 0;
        sent = 0;
      }
    }
    if (sent > 0) accountSent(sentBytes, static_cast<std::size_t>(sent));
    if (refused) return false;
    if (sentInAll >= budget) return true;
  }
}

// Clears outgoing_, which sendInOrder() reads without the lock, so the two must not run at once.
// Records still in pass_ are neither dropped nor counted.
std::size_t HeldRecords::drop() {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t dropped = heldRecords_;
  incoming_.clear();
  outgoing_.clear();
  heldBytes_ = 0;
  heldRecords_ = 0;
  recordsSent_.notify_all();
  return dropped;
}

void HeldRecords::waitForRecords(std::chrono::milliseconds timeout) {
  // The longest timeout is kept apart because turning it into nanoseconds would overflow.
  bool forever = timeout == std::chrono::milliseconds::max();
  std::unique_lock<std::mutex> lock(mu_);
  // A round its budget ended left records in outgoing_: no nap before the
  // next, or a flood would wait a nap for every budget's worth.
  bool nap = tookRecords_ && outgoing_.empty();
  tookRecords_ = false;
  // The nap lets records gather after a busy round, and handOver() skips its notify meanwhile.
  // Only wake() cuts it short, and the full timeout starts after it.
  if (nap) {
    napping_ = true;
    recordsHeld_.wait_for(
        lock, forever ? kBusyNap : std::min<std::chrono::nanoseconds>(kBusyNap, timeout),
        [&] { return woken_; });
    napping_ = false;
  }
  // outgoing_ is the sender's own, and this is the sender: records it left
  // there (its budget ran out) are work too.
  auto work = [&] { return woken_ || !incoming_.empty() || !outgoing_.empty(); };
  if (forever) {
    recordsHeld_.wait(lock, work);
  } else {
    recordsHeld_.wait_for(lock, timeout, work);
  }
  woken_ = false;
}

// Sleeps on even when records arrive. A wake() made before the call still counts, since woken_
// stays set until a wait clears it.
void HeldRecords::waitForWake(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  recordsHeld_.wait_for(lock, timeout, [&] { return woken_; });
  woken_ = false;
}

void HeldRecords::wake() {
  std::lock_guard<std::mutex> lock(mu_);
  woken_ = true;
  recordsHeld_.notify_one();
}

std::size_t HeldRecords::heldBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  // passBytes_ changes without the lock, so this is for the thread that holds records.
  return heldBytes_ + passBytes_;
}

std::size_t HeldRecords::handedOverRecords() const {
  std::lock_guard<std::mutex> lock(mu_);
  return heldRecords_;
}

}  // namespace emu
