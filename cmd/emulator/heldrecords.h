// The emulator's records handed to its connection and not yet taken by the
// client, oldest first: the queue between the thread that holds records (the
// run loop) and the one thread that sends them to the client. It is bounded
// the way a client counts its reconnect buffer, so that while the server is
// away records are held up to the limit and refused past it.
//
// The holder gathers a pass's records on its own and hands them over in one
// step: one lock a pass, not one a record, and the records are written into
// memory the other thread is not using.

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/duration.h"

namespace emu {

// One record as it is held: what goes to the server, and the node it is
// about, for the line that reports it should the client refuse it later.
struct HeldRecord {
  std::string_view subject;  // followed by a NUL in memory, for clients that take C strings
  std::string_view payload;
  std::string_view nodeID;
};

class HeldRecords {
 public:
  // Sends one record; false when it was not taken.
  using Send = std::function<bool(const HeldRecord& record)>;

  // Refuses records once `limitBytes` are held. While at least `aheadBytes`
  // are held and the sender took a record less than `stall` ago, handOver()
  // waits for it to take more: a sender that keeps up slows the holder down;
  // one that has stalled (the client is reconnecting or stuck) is not waited
  // for.
  HeldRecords(std::size_t limitBytes, std::size_t aheadBytes, Duration stall)
      : limit_(limitBytes), ahead_(aheadBytes), stall_(stall) {}

  // For the holding thread: holds a copy of the record in the current pass.
  // Refused (false) only once the held size, the pass's records included,
  // has reached the limit, so the last record accepted may pass it. A pass
  // that grows past kPassBytes is handed over on its own.
  bool hold(const HeldRecord& record);

  // The same in steps, for a payload written where it is held, with no copy
  // of it: beginRecord() starts a record on `subject` at the end of the
  // pass and returns the text its payload is to be appended to; then either
  // holdRecord() holds it for `nodeID`, refusing it as hold() would, or
  // dropRecord() forgets it. Nothing else may touch the records between.
  std::string& beginRecord(std::string_view subject);
  std::size_t recordPayloadSize() const { return pass_.bytes.size() - payloadAt_; }
  bool holdRecord(std::string_view nodeID);
  void dropRecord() { pass_.bytes.resize(recordAt_); }

  // For the holding thread: makes the pass's records the sender's, after
  // every record held before them, then waits for room as the constructor
  // says.
  void handOver();

  static constexpr std::size_t kPassBytes = 64 * 1024;

  // Offers held records to `send`, oldest first, until one is refused; that
  // one and those after it stay held, ahead of any held later. Only one
  // thread sends. `send` runs without the lock, so a send that blocks never
  // makes hold() wait. Stops once `budget` bytes (as sizeOf counts them)
  // were taken, leaving the rest held. Returns false when a record was
  // refused.
  bool sendInOrder(const Send& send, std::size_t budget = SIZE_MAX);

  // For the sending thread: forgets every record handed over; returns how
  // many it forgot.
  std::size_t drop();

  // For the sending thread: sleeps until something is held, wake() is called
  // or `timeout` passes (never for milliseconds::max()). After a round that
  // sent records and left none it first naps for kBusyNap, which only wake()
  // cuts short: while records keep coming, one wake-up per record would cost
  // the holder a system call and the sender a context switch for each, more
  // than the rest of the handover together. So a record held while records
  // flow waits up to kBusyNap; one held after a quiet spell wakes the sender
  // at once. A round its budget ended is followed by the next at once.
  void waitForRecords(std::chrono::milliseconds timeout);
  // For the sending thread, when the client refused the first record (it is
  // away): sleeps until wake() is called or `timeout` passes, whatever is
  // held meanwhile, since new records cannot go before that one.
  void waitForWake(std::chrono::milliseconds timeout);
  void wake();

  static constexpr std::chrono::microseconds kBusyNap{200};

  // For the holding thread: the held size, the pass's records included.
  std::size_t heldBytes() const;
  // For any thread: the records handed over and not yet taken. A sender
  // settles its account every few records, so while one is in a round the
  // count may still include up to kRecordsPerAccount - 1 records it took.
  std::size_t handedOverRecords() const;
  static constexpr int kRecordsPerAccount = 64;

  // What a record takes in a client's buffer: "PUB <subject> <size>\r\n",
  // the payload and "\r\n". The node ID kept beside it is not counted.
  static std::size_t sizeOf(std::string_view subject, std::string_view payload);

 private:
  // Records laid end to end, each a header and then its bytes, so holding
  // one allocates nothing once the buffers have grown.
  struct Batch {
    std::string bytes;
    std::size_t next = 0;  // offset of the oldest record not yet sent
    bool empty() const { return next == bytes.size(); }
    void clear() {
      bytes.clear();
      next = 0;
    }
  };

  // The record at the batch's oldest, and the bytes it takes there.
  static HeldRecord oldest(const Batch& batch, std::size_t& length);
  void accountSent(std::size_t bytes, std::size_t records);

  const std::size_t limit_;
  const std::size_t ahead_;
  const Duration stall_;
  Batch pass_;                   // the holder's own: records not yet handed over
  std::size_t recordAt_ = 0;     // the holder's own: where the record begun starts in pass_
  std::size_t payloadAt_ = 0;    // and where its payload starts
  std::size_t passBytes_ = 0;    // the holder's own
  std::size_t passRecords_ = 0;  // the holder's own
  // The holder's own: the held size handed over, as of its last hand-over.
  // The sender only ever lowers the true one, so this plus passBytes_ is
  // never below the held size, and a record it leaves below the limit is
  // below it for sure.
  std::size_t heldAtHandOver_ = 0;
  mutable std::mutex mu_;
  std::condition_variable recordsHeld_;
  std::condition_variable recordsSent_;
  Batch incoming_;               // guarded by mu_: where a pass is handed over
  Batch outgoing_;               // the sender's own: taken from incoming_ whole
  std::size_t heldBytes_ = 0;    // guarded by mu_: incoming_ and outgoing_
  std::size_t heldRecords_ = 0;  // guarded by mu_: incoming_ and outgoing_
  Duration lastSentAt_ = 0;      // guarded by mu_
  bool woken_ = false;           // guarded by mu_
  bool napping_ = false;         // guarded by mu_: a hand-over need not wake the sender
  bool tookRecords_ = false;     // guarded by mu_: since the sender last waited
};

}  // namespace emu
