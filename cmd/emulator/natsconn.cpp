#include "cmd/emulator/natsconn.h"

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "cmd/emulator/heldrecords.h"
#include "lib/natsclient.h"
#include "lib/natserrors.h"
#include "lib/natsteardown.h"

namespace emu {

namespace {

constexpr std::size_t kHeldLimitBytes = 8 * 1024 * 1024;
// While the client keeps taking records, a publisher more than this ahead
// of it waits; one that has taken nothing for kStall is not waited for.
constexpr std::size_t kAheadBytes = 256 * 1024;
constexpr Duration kStall = 100 * kMillisecond;
constexpr auto kRetryWhileAway = std::chrono::milliseconds(50);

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

NatsConnection::NatsConnection()
    : held_(std::make_shared<HeldRecords>(kHeldLimitBytes, kAheadBytes, kStall)) {}

NatsConnection::~NatsConnection() { close(); }

std::unique_ptr<NatsConnection> NatsConnection::connect(std::string_view serverListText,
                                                        LateRefusal lateRefusal,
                                                        std::string& error) {
  std::unique_ptr<NatsConnection> connection(new NatsConnection());
  // The hooks share the records: the client's state, which holds them,
  // may outlive this connection (a callback that comes late, a stuck
  // client), and a late wake() must find them.
  std::shared_ptr<HeldRecords> held = connection->held_;

  ClientHooks hooks;
  hooks.connected = [](natsConnection* nc) {
    serverMaxPayload.store(natsConnection_GetMaxPayload(nc));
  };
  // Sends what is held while the client takes it. A record the client
  // refuses because it is away stays held, first in line; one it can never
  // take is dropped and reported.
  // Whether the client refused the record at the front because it is away;
  // only the client's thread touches it.
  auto clientAway = std::make_shared<bool>(false);
  // At most what a publisher may run ahead goes per call, so the thread
  // comes back within milliseconds even with 8 MiB held.
  hooks.work = [held, clientAway, refused = std::move(lateRefusal)](natsConnection* nc) {
    auto send = [&](const HeldRecord& record) {
      natsStatus s = sendNow(nc, record);
      if (refusedForGood(s) && refused) refused(record.nodeID, natsErrorText(s));
      return s == NATS_OK || refusedForGood(s);
    };
    *clientAway = !held->sendInOrder(send, kAheadBytes);
  };
  hooks.finish = [held](natsConnection* nc) {
    held->sendInOrder([nc](const HeldRecord& record) { return sendNow(nc, record) == NATS_OK; });
    held->drop();
    flushWhileConnected(nc, kCloseFlushBudget);
  };
  // While the client is away, records held meanwhile cannot go before the
  // one it refused: the thread tries again after a while (or once the
  // connection is back and wakes it), not at every new record.
  hooks.sleep = [held, clientAway](std::chrono::milliseconds timeout) {
    if (*clientAway) {
      held->waitForWake(std::min(timeout, kRetryWhileAway));
    } else {
      held->waitForRecords(timeout);
    }
  };
  hooks.wake = [held] { held->wake(); };

  connection->client_ = NatsClient::connect(serverListText, "emulator", std::move(hooks), error);
  if (!connection->client_) return nullptr;
  return connection;
}

std::string& NatsConnection::beginRecord(std::string_view subject) {
  return held_->beginRecord(subject);
}

bool NatsConnection::holdRecord(std::string_view nodeID, std::string& error) {
  int64_t maxPayload = serverMaxPayload.load(std::memory_order_relaxed);
  if (maxPayload > 0 && static_cast<int64_t>(held_->recordPayloadSize()) > maxPayload) {
    held_->dropRecord();
    error = natsErrorText(NATS_MAX_PAYLOAD);
    return false;
  }
  if (!held_->holdRecord(nodeID)) {
    error = natsErrorText(NATS_INSUFFICIENT_BUFFER);
    return false;
  }
  return true;
}

void NatsConnection::dropRecord() { held_->dropRecord(); }

void NatsConnection::endPass() { held_->handOver(); }

bool NatsConnection::close() {
  if (!client_) return true;
  held_->handOver();
  bool finished = client_->close(kCloseDeadline);
  if (!finished) {
    // The client's thread still uses the client, and its hooks the records
    // they share: the client is kept for good, and the process ends
    // without waiting.
    keepForGood(std::shared_ptr<NatsClient>(client_.release()));
    return false;
  }
  client_.reset();
  return true;
}

}  // namespace emu
