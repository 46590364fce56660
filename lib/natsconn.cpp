#include "lib/natsconn.h"

#include <nats/nats.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "lib/logger.h"
#include "lib/natsurl.h"
#include "lib/random.h"

namespace emu {

namespace {

constexpr int64_t kCloseFlushTimeoutMs = 2000;
constexpr int64_t kWriteDeadlineMs = 5000;
constexpr int64_t kReconnectWaitMs = 2000;
constexpr int64_t kReconnectJitterMs = 100;
constexpr int64_t kReconnectJitterTLSMs = 1000;
constexpr std::size_t kReconnectBufferBytes = 8 * 1024 * 1024;

struct StatusText {
  natsStatus status;
  std::string_view text;
};

constexpr std::array<StatusText, 8> kStatusTexts{{
    {NATS_NO_SERVER, "nats: no servers available for connection"},
    {NATS_CONNECTION_CLOSED, "nats: connection closed"},
    {NATS_DRAINING, "nats: connection draining"},
    {NATS_INSUFFICIENT_BUFFER, "nats: outbound buffer limit exceeded"},
    {NATS_MAX_PAYLOAD, "nats: maximum payload exceeded"},
    {NATS_INVALID_SUBJECT, "nats: invalid subject"},
    {NATS_TIMEOUT, "nats: timeout"},
    {NATS_CONNECTION_AUTH_FAILED, "nats: authorization violation"},
}};

void onServerError(natsConnection* nc, natsSubscription*, natsStatus status, void*) {
  const char* text = nats_GetLastError(nullptr);
  std::string serverText = text != nullptr && *text != '\0' ? text : natsStatus_GetText(status);
  uint64_t id = 0;
  natsConnection_GetClientID(nc, &id);
  writeStderr(asyncErrorLine(serverText, id));
}

// The wait before each pass over the servers, the client's own default (2 s
// plus a random extra below the jitter), given as a handler because this
// version of the client sleeps its own wait without first looking whether
// the connection was closed meanwhile: a close just as the reconnection
// starts, such as a stop right after the loss was noticed, waited the whole
// 2 s. After asking a handler the client looks before it sleeps.
// The jitter has a generator of its own: the process source feeds the node
// values and the chaos faults alone, in the order the run draws them.
template <int64_t JitterMs>
int64_t reconnectDelay(natsConnection*, int, void*) {
  thread_local std::minstd_rand jitter(static_cast<unsigned>(unpredictableSeed()));
  return kReconnectWaitMs + static_cast<int64_t>(jitter() % JitterMs);
}

struct OptionsDeleter {
  void operator()(natsOptions* o) const { natsOptions_Destroy(o); }
};
using OptionsPtr = std::unique_ptr<natsOptions, OptionsDeleter>;

natsStatus configure(natsOptions* opts, const ServerList& servers) {
  natsStatus s = natsOptions_SetMaxReconnect(opts, -1);
  if (s == NATS_OK) s = natsOptions_SetErrorHandler(opts, onServerError, nullptr);
  if (s == NATS_OK) s = natsOptions_SetWriteDeadline(opts, kWriteDeadlineMs);
  // The client holds nothing while reconnecting; held records are kept here
  // (Handle). This version of the client starts its reader and flusher
  // threads before it writes out its reconnect buffer, and when that write
  // fails (the server goes again meanwhile) it starts a second pair on the
  // next reconnection and later stops only one flusher: the next lost
  // connection, or the close, then waits for good on the other. With nothing
  // to write out, that step cannot fail.
  if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(opts, 0);
  if (s == NATS_OK && servers.wantsTLS) s = natsOptions_SetSecure(opts, true);
  if (s == NATS_OK) {
    natsCustomReconnectDelayHandler delay = servers.wantsTLS
                                                ? reconnectDelay<kReconnectJitterTLSMs>
                                                : reconnectDelay<kReconnectJitterMs>;
    s = natsOptions_SetCustomReconnectDelay(opts, delay, nullptr);
  }
  if (s == NATS_OK && !servers.urls.empty()) {
    std::vector<const char*> urls;
    for (const std::string& url : servers.urls) urls.push_back(url.c_str());
    s = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
  }
  return s;
}

struct HeldRecord {
  std::string subject;
  std::string payload;
};

// What a record takes in a reconnect buffer: "PUB <subject> <size>\r\n",
// the payload and "\r\n", as the client counts its own.
std::size_t heldSize(std::string_view subject, std::string_view payload) {
  return 4 + subject.size() + 1 + std::to_string(payload.size()).size() + 2 + payload.size() + 2;
}

}  // namespace

// The records accepted while the connection is down, oldest first, in place
// of the client's own reconnect buffer (see configure). They go out, in
// order, ahead of the first record published once the connection is back,
// or in the close.
struct NatsConnection::Handle {
  natsConnection* nc = nullptr;
  std::deque<HeldRecord> held;
  std::size_t heldBytes = 0;

  natsStatus publishNow(const std::string& subject, std::string_view payload) {
    return natsConnection_Publish(nc, subject.c_str(), payload.data(),
                                  static_cast<int>(payload.size()));
  }

  // Like the client's buffer: refused only once the held size has reached
  // the limit, so the last record accepted may pass it.
  std::string hold(const std::string& subject, std::string_view payload) {
    if (heldBytes >= kReconnectBufferBytes) return natsErrorText(NATS_INSUFFICIENT_BUFFER);
    heldBytes += heldSize(subject, payload);
    held.push_back({subject, std::string(payload)});
    return std::string();
  }

  // Hands the held records to the client while it takes them; stops at the
  // first it does not (the connection went again) and keeps the rest.
  void sendHeld() {
    if (natsConnection_Status(nc) != NATS_CONN_STATUS_CONNECTED) return;
    while (!held.empty() && publishNow(held.front().subject, held.front().payload) == NATS_OK) {
      heldBytes -= heldSize(held.front().subject, held.front().payload);
      held.pop_front();
    }
  }

  void dropHeld() {
    held.clear();
    heldBytes = 0;
  }
};

std::string natsErrorText(int status) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.status == status) return std::string(entry.text);
  }
  std::string text = "nats: ";
  for (const char* c = natsStatus_GetText(static_cast<natsStatus>(status)); *c != '\0'; ++c) {
    text += (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
  }
  return text;
}

std::string asyncErrorLine(std::string_view serverText, unsigned long long connectionID) {
  std::string line = "nats: ";
  line.append(serverText);
  line += " on connection [" + std::to_string(connectionID) + "]\n";
  return line;
}

std::unique_ptr<NatsConnection> NatsConnection::connect(std::string_view serverListText,
                                                        std::string& error) {
  // Each thread of the client is started by the thread that first calls it
  // or by one of the client's own, and keeps its signal mask. SIGINT and
  // SIGTERM are for the run loop: taken by a client thread, they would cut
  // short the wait it is in, which the client reads as a lost connection
  // and so drops what it had not written yet. The client is therefore
  // started on a thread that blocks both; the caller keeps its own mask, so
  // that until the run registers for them they still end the process at once.
  std::unique_ptr<NatsConnection> connection;
  std::thread([&] {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    connection = connectHere(serverListText, error);
  }).join();
  return connection;
}

std::unique_ptr<NatsConnection> NatsConnection::connectHere(std::string_view serverListText,
                                                            std::string& error) {
  natsOptions* raw = nullptr;
  natsStatus s = natsOptions_Create(&raw);
  OptionsPtr opts(raw);
  if (s == NATS_OK) s = configure(opts.get(), parseServerList(serverListText));
  auto handle = std::make_unique<Handle>();
  if (s == NATS_OK) s = natsConnection_Connect(&handle->nc, opts.get());
  if (s != NATS_OK) {
    error = natsErrorText(s);
    return nullptr;
  }
  return std::unique_ptr<NatsConnection>(new NatsConnection(std::move(handle)));
}

NatsConnection::NatsConnection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

NatsConnection::~NatsConnection() { close(); }

std::string NatsConnection::publish(const std::string& subject, std::string_view payload) {
  Handle& h = *handle_;
  if (!h.held.empty()) {
    // A connection closed for good refuses everything; nothing held will go.
    if (natsConnection_IsClosed(h.nc)) h.dropHeld();
    h.sendHeld();
  }
  if (!h.held.empty()) return h.hold(subject, payload);
  natsStatus s = h.publishNow(subject, payload);
  // With no buffer of its own, the client refuses this way while it reconnects.
  if (s == NATS_INSUFFICIENT_BUFFER) return h.hold(subject, payload);
  return s == NATS_OK ? std::string() : natsErrorText(s);
}

void NatsConnection::close() {
  if (handle_->nc == nullptr) return;
  handle_->sendHeld();
  handle_->dropHeld();
  if (natsConnection_Status(handle_->nc) == NATS_CONN_STATUS_CONNECTED) {
    natsConnection_FlushTimeout(handle_->nc, kCloseFlushTimeoutMs);
  }
  natsConnection_Close(handle_->nc);
  natsConnection_Destroy(handle_->nc);
  handle_->nc = nullptr;
}

}  // namespace emu
