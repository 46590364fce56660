#include "cmd/emulator/natsconn.h"

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "cmd/emulator/confirmations.h"
#include "cmd/emulator/heldrecords.h"
#include "lib/natsclient.h"
#include "lib/natserrors.h"
#include "lib/natsteardown.h"
#include "lib/ticker.h"

namespace emu {

namespace {

constexpr std::size_t kHeldLimitBytes = 8 * 1024 * 1024;
// While the client keeps taking records, a publisher more than this ahead
// of it waits; one that has taken nothing for kStall is not waited for.
constexpr std::size_t kAheadBytes = 256 * 1024;
constexpr Duration kStall = 100 * kMillisecond;
constexpr auto kRetryWhileAway = std::chrono::milliseconds(50);
// A confirmation of what the server has read is asked for at most this
// often, and waited for this long: a PONG later than that is not waited
// for, and the next one confirms as much. The wait fits in the margin of
// the close's deadline (natsteardown.h), since a close may find one under
// way.
constexpr Duration kConfirmEvery = 100 * kMillisecond;
constexpr int64_t kConfirmWaitMs = 50;

// The server's limit on payloads, as the connection last told it; read on
// the publishing thread, so that a payload the client would refuse is
// refused there, with its own log line, rather than after it was held.
std::atomic<int64_t> serverMaxPayload{0};

// Held subjects end in a NUL (heldrecords.h), as the client wants them.
natsStatus sendNow(natsConnection* nc, const HeldRecord& record) {
  return natsConnection_Publish(nc, record.subject.data(), record.payload.data(),
                                static_cast<int>(record.payload.size()));
}

bool refusedForGood(natsStatus s) { return s == NATS_MAX_PAYLOAD || s == NATS_INVALID_SUBJECT; }

}  // namespace

// The client's user on the emulator's side: it sends what the run loop
// holds, in order, on the client's thread.
class RecordSender final : public ConnectionUser {
 public:
  explicit RecordSender(NatsConnection::LateRefusal lateRefusal)
      : held_(kHeldLimitBytes, kAheadBytes, kStall),
        confirmations_(kConfirmEvery),
        lateRefusal_(std::move(lateRefusal)) {}

  HeldRecords& held() { return held_; }

  void connected(natsConnection* nc) override {
    serverMaxPayload.store(natsConnection_GetMaxPayload(nc));
  }

  // Sends what is held while the client takes it. A record the client
  // refuses because it is away stays held, first in line; one it can never
  // take is dropped and reported. At most what a publisher may run ahead
  // goes per call, so the thread comes back within milliseconds even with
  // 8 MiB held. Then, once a period, the server is asked to confirm what it
  // has read.
  void work(natsConnection* nc) override {
    auto send = [&](const HeldRecord& record) {
      natsStatus s = sendNow(nc, record);
      if (s == NATS_OK) confirmations_.written();
      if (refusedForGood(s) && lateRefusal_) lateRefusal_(record.nodeID, natsErrorText(s));
      return s == NATS_OK || refusedForGood(s);
    };
    clientAway_ = !held_.sendInOrder(send, kAheadBytes);
    Duration now = monotonicNow();
    if (!clientAway_ && confirmations_.dueIn(now) == 0) {
      // While reconnecting, a flush would wait its whole timeout for nothing.
      confirmations_.round(
          [&] {
            return natsConnection_Status(nc) == NATS_CONN_STATUS_CONNECTED &&
                   natsConnection_FlushTimeout(nc, kConfirmWaitMs) == NATS_OK;
          },
          now);
    }
  }

  void linkChanged(bool up) override {
    if (!up) confirmations_.linkLost();
  }

  // The records sent here are the last. The close's flush, when it
  // succeeds, confirms every record; when it fails, every record since the
  // last confirmation may be lost, with those never sent.
  void finish(natsConnection* nc) override {
    held_.sendInOrder([&](const HeldRecord& record) {
      bool sent = sendNow(nc, record) == NATS_OK;
      if (sent) confirmations_.written();
      return sent;
    });
    unsentInFinish_ = held_.drop();
    // A flush that could not write its PING may report success on a
    // connection its reader is about to find lost (confirmations.h): the
    // status after it catches what has been seen by then.
    confirmations_.confirmAtClose([&] {
      return flushWhileConnected(nc, kCloseFlushBudget) &&
             natsConnection_Status(nc) == NATS_CONN_STATUS_CONNECTED;
    });
  }

  // While the client is away, records held meanwhile cannot go before the
  // one it refused: the thread tries again after a while (or once the
  // connection is back and wakes it), not at every new record.
  // Records not yet confirmed wake it when a confirmation falls due.
  void sleep(std::chrono::milliseconds timeout) override {
    if (clientAway_) {
      held_.waitForWake(std::min(timeout, kRetryWhileAway));
    } else {
      held_.waitForRecords(std::min(timeout, untilConfirmationDue()));
    }
  }
  void wake() override { held_.wake(); }

  // Once the client's thread has finished: what finish() could not write
  // out, what is still held because finish() never ran (the connection was
  // down at the close), and what the server never confirmed.
  std::size_t unsentOnceFinished() {
    return unsentInFinish_ + held_.drop() + confirmations_.unconfirmed();
  }
  // While the client's thread may still run (it is stuck): what is still
  // held and what the server never confirmed, as far as can be seen from
  // another thread.
  std::size_t unsentWhileStuck() const {
    return held_.handedOverRecords() + confirmations_.unconfirmed();
  }

 private:
  // Rounded up, so that a confirmation a fraction of a millisecond away is
  // not slept for zero time, again and again.
  std::chrono::milliseconds untilConfirmationDue() const {
    Duration due = confirmations_.dueIn(monotonicNow());
    if (due == ServerConfirmations::kNotDue) return kUntilWoken;
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(due));
  }

  HeldRecords held_;
  ServerConfirmations confirmations_;
  const NatsConnection::LateRefusal lateRefusal_;
  // The client's thread's own.
  bool clientAway_ = false;  // the client refused the record at the front: it is away
  std::size_t unsentInFinish_ = 0;
};

NatsConnection::NatsConnection() = default;

NatsConnection::~NatsConnection() { close(); }

std::unique_ptr<NatsConnection> NatsConnection::connect(std::string_view serverListText,
                                                        LateRefusal lateRefusal,
                                                        std::string& error) {
  std::unique_ptr<NatsConnection> connection(new NatsConnection());
  connection->sender_ = std::make_shared<RecordSender>(std::move(lateRefusal));
  connection->client_ = NatsClient::connect(serverListText, "emulator", connection->sender_, error);
  if (!connection->client_) return nullptr;
  return connection;
}

std::string& NatsConnection::beginRecord(std::string_view subject) {
  return sender_->held().beginRecord(subject);
}

bool NatsConnection::holdRecord(std::string_view nodeID, std::string& error) {
  int64_t maxPayload = serverMaxPayload.load(std::memory_order_relaxed);
  if (maxPayload > 0 && static_cast<int64_t>(sender_->held().recordPayloadSize()) > maxPayload) {
    sender_->held().dropRecord();
    error = natsErrorText(NATS_MAX_PAYLOAD);
    return false;
  }
  if (!sender_->held().holdRecord(nodeID)) {
    error = natsErrorText(NATS_INSUFFICIENT_BUFFER);
    return false;
  }
  return true;
}

void NatsConnection::dropRecord() { sender_->held().dropRecord(); }

void NatsConnection::endPass() { sender_->held().handOver(); }

std::string unsentAtCloseLine(std::size_t records) {
  return "[emulator] при остановке не отправлено на сервер записей: " + std::to_string(records);
}

bool NatsConnection::close() {
  if (!client_) return true;
  sender_->held().handOver();
  bool finished = client_->close(kCloseDeadline);
  if (!finished) {
    // The client's thread still uses the client, and through it the
    // records: the client is kept for good, and the process ends without
    // waiting.
    unsentAtClose_ = sender_->unsentWhileStuck();
    keepForGood(std::shared_ptr<NatsClient>(client_.release()));
    return false;
  }
  client_.reset();
  unsentAtClose_ = sender_->unsentOnceFinished();
  return true;
}

}  // namespace emu
