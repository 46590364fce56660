#include "lib/natsclient.h"

#include <nats/nats.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "lib/callbackguard.h"
#include "lib/handshakewatchdog.h"
#include "lib/logger.h"
#include "lib/natserrors.h"
#include "lib/natsteardown.h"
#include "lib/natsurl.h"
#include "lib/random.h"

namespace emu {

namespace {

constexpr int64_t kWriteDeadlineMs = 5000;
constexpr int64_t kReconnectWaitMs = 2000;
constexpr int64_t kReconnectJitterMs = 100;
constexpr int64_t kReconnectJitterTLSMs = 1000;

// The wait before each pass over the servers, the client's own default (2 s
// plus a random extra below the jitter), given as a handler because this
// version of the client sleeps its own wait without first looking whether
// the connection was closed meanwhile: a close just as the reconnection
// starts, such as a stop right after the loss was noticed, waited the whole
// 2 s. After asking a handler the client looks before it sleeps.
// The jitter has a generator of its own (see random.h).
template <int64_t JitterMs>
int64_t reconnectDelay(natsConnection*, int, void*) noexcept {
  return guarded("reconnectDelay", [] {
    thread_local std::minstd_rand jitter(static_cast<unsigned>(unpredictableSeed()));
    return kReconnectWaitMs + static_cast<int64_t>(jitter() % JitterMs);
  });
}

struct OptionsDeleter {
  void operator()(natsOptions* o) const { natsOptions_Destroy(o); }
};
using OptionsPtr = std::unique_ptr<natsOptions, OptionsDeleter>;

// What the client makes of a read that fails because the socket was shut
// down under it.
bool failedByShutdown(natsStatus s) {
  return s == NATS_PROTOCOL_ERROR || s == NATS_IO_ERROR || s == NATS_CONNECTION_CLOSED;
}

// A failure to connect that a server coming up later can end: nothing
// accepted the connection, or nothing answered in time.
bool noServerFound(natsStatus s) { return s == NATS_NO_SERVER || s == NATS_TIMEOUT; }

void blockStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // pthread_sigmask returns its error rather than setting errno.
  if (int error = pthread_sigmask(SIG_BLOCK, &stops, nullptr); error != 0) {
    errno = error;
    abortOnFault("pthread_sigmask");
  }
}

}  // namespace

void Alarm::sleepFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (timeout == kUntilWoken) {
    rung_.wait(lock, [&] { return ringing_; });
  } else {
    rung_.wait_for(lock, timeout, [&] { return ringing_; });
  }
  ringing_ = false;
}

void Alarm::ring() {
  std::lock_guard<std::mutex> lock(mu_);
  ringing_ = true;
  rung_.notify_all();
}

void ConnectionUser::serverError(int, const std::string& line) { writeStderr(line); }
void ConnectionUser::sleep(std::chrono::milliseconds timeout) { alarm_.sleepFor(timeout); }
void ConnectionUser::wake() { alarm_.ring(); }

struct NatsClient::State {
  std::shared_ptr<ConnectionUser> user;
  std::string serverListText;
  std::string name;
  // The reconnect waits' sleep: rung by close() alone, so that a wake of
  // the user's (a record to send) never cuts a wait short.
  Alarm alarm;
  std::atomic<bool> closing{false};
  std::atomic<bool> closedByServer{false};
  std::atomic<bool> up{false};
  std::mutex linkMu;  // held while `up` changes and the change is reported
  std::atomic<unsigned long long> clientID{0};
  // Set by a connection's closed callback as the last thing it does: from
  // then on no callback of that connection reaches this state.
  std::mutex closedMu;
  std::condition_variable closedCv;
  bool closedCallbackRan = false;  // guarded by closedMu

  std::mutex doneMu;
  std::condition_variable doneCv;
  bool done = false;  // guarded by doneMu

  // The thread's own and touched only on it, but for the watchdog, which
  // the connection's callbacks also tell of a handshake to come (it keeps
  // a lock of its own).
  OptionsPtr options;
  std::unique_ptr<HandshakeWatchdog> watchdog;
  natsConnection* nc = nullptr;
  bool wantsTLS = false;

  natsStatus configure(const ServerList& servers);
  natsStatus open();
  void run(const std::shared_ptr<State>& self, std::promise<std::string>& started);
  void serve();
  void established(natsConnection* connection);
  void reportServerClose();
  void reopen();
  bool openAfterWaits();
  void finish(const std::shared_ptr<State>& self);
  void sleep(std::chrono::milliseconds timeout);
  void wake();
  void setUp(bool nowUp);
  void reportServerError(int status, const std::string& line);
};

// Settings, against the client's defaults:
// - reconnection without limit;
// - the client's defaults for the rest: 2 s connect timeout, pings every 2
//   minutes with 2 outstanding, servers tried in random order, no retry of
//   the first connect; the reconnect wait given as a handler (see
//   reconnectDelay);
// - a write deadline, so a server that stops reading cannot block writing
//   for good: the connection is then taken as lost;
// - no reconnect buffer in the client: this version starts its reader and
//   flusher threads before it writes its reconnect buffer out, and when
//   that write fails (the server goes again meanwhile) it starts a second
//   pair on the next reconnection and later stops only one flusher: the
//   next lost connection, or the close, then waits for good on the other.
//   With nothing to write out, that step cannot fail. Users of this client
//   hold their own records while the connection is down (the emulator
//   keeps them in its held-records queue);
// - a handler that prints the errors the server reports on its own, and
//   handlers that follow the connection's state;
// - TLS required when the list says tls:// (the client ignores the scheme).
natsStatus NatsClient::State::configure(const ServerList& servers) {
  natsOptions* raw = nullptr;
  natsStatus s = natsOptions_Create(&raw);
  options.reset(raw);
  if (s == NATS_OK) s = natsOptions_SetName(raw, name.c_str());
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(raw, -1);
  if (s == NATS_OK) {
    s = natsOptions_SetErrorHandler(
        raw,
        [](natsConnection* nc, natsSubscription*, natsStatus status, void* state) noexcept {
          guarded("onError", [&] {
            const char* text = nats_GetLastError(nullptr);
            std::string serverText = text != nullptr && *text != '\0' ? text
                                                                      : natsStatus_GetText(status);
            uint64_t id = 0;
            natsConnection_GetClientID(nc, &id);
            static_cast<State*>(state)->reportServerError(status, asyncErrorLine(serverText, id));
          });
        },
        this);
  }
  if (s == NATS_OK) s = natsOptions_SetWriteDeadline(raw, kWriteDeadlineMs);
  if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(raw, 0);
  if (s == NATS_OK && servers.wantsTLS) s = natsOptions_SetSecure(raw, true);
  if (s == NATS_OK) {
    natsCustomReconnectDelayHandler delay = servers.wantsTLS ? reconnectDelay<kReconnectJitterTLSMs>
                                                             : reconnectDelay<kReconnectJitterMs>;
    s = natsOptions_SetCustomReconnectDelay(raw, delay, nullptr);
  }
  auto* self = this;
  if (s == NATS_OK) {
    s = natsOptions_SetDisconnectedCB(
        raw,
        [](natsConnection*, void* state) noexcept {
          guarded("onDisconnected", [&] {
            auto* st = static_cast<State*>(state);
            st->setUp(false);
            st->watchdog->expectHandshake();
          });
        },
        self);
  }
  if (s == NATS_OK) {
    s = natsOptions_SetReconnectedCB(
        raw,
        [](natsConnection* connection, void* state) noexcept {
          guarded("onReconnected", [&] { static_cast<State*>(state)->established(connection); });
        },
        self);
  }
  if (s == NATS_OK) {
    s = natsOptions_SetClosedCB(
        raw,
        [](natsConnection*, void* state) noexcept {
          guarded("onClosed", [&] {
            auto* st = static_cast<State*>(state);
            if (!st->closing.load()) {
              st->setUp(false);
              st->closedByServer.store(true);
              st->wake();
            }
            std::lock_guard<std::mutex> lock(st->closedMu);
            st->closedCallbackRan = true;
            st->closedCv.notify_all();
          });
        },
        self);
  }
  if (s == NATS_OK && !servers.urls.empty()) {
    std::vector<const char*> urls;
    for (const std::string& url : servers.urls) urls.push_back(url.c_str());
    s = natsOptions_SetServers(raw, urls.data(), static_cast<int>(urls.size()));
  }
  wantsTLS = servers.wantsTLS;
  return s;
}

natsStatus NatsClient::State::open() {
  natsStatus s = natsConnection_Connect(&nc, options.get());
  if (s != NATS_OK) {
    nc = nullptr;
    return s;
  }
  established(nc);
  user->connected(nc);
  return s;
}

// On the connected path (the first connect, and each reconnection on the
// client's callback thread): the watchdog is told which socket is the
// established connection and stops sweeping. Asked after the client says it
// is connected: by the time a late callback runs, the connection may be
// lost again and an attempt under way, whose socket must not be spared.
void NatsClient::State::established(natsConnection* connection) {
  char* ip = nullptr;
  int port = 0;
  bool known = natsConnection_GetLocalIPAndPort(connection, &ip, &port) == NATS_OK;
  std::free(ip);
  if (natsConnection_Status(connection) != NATS_CONN_STATUS_CONNECTED) return;
  if (known) watchdog->established(port);
  uint64_t id = 0;
  if (natsConnection_GetClientID(connection, &id) == NATS_OK) clientID.store(id);
  setUp(true);
}

// The change and its report are made under one lock: the loss and the
// return are seen on different threads (the callback thread, the client's
// own), and without it a report of the one could overtake the other's.
void NatsClient::State::setUp(bool nowUp) {
  std::lock_guard<std::mutex> lock(linkMu);
  if (up.exchange(nowUp) == nowUp) return;
  user->linkChanged(nowUp);
  // Back up: what waited for the connection can go now.
  if (nowUp) wake();
}

void NatsClient::State::reportServerError(int status, const std::string& line) {
  user->serverError(status, line);
}

void NatsClient::State::reportServerClose() {
  const char* text = nullptr;
  natsStatus s = natsConnection_GetLastError(nc, &text);
  if (s != NATS_OK && text != nullptr && *text != '\0') {
    reportServerError(s, asyncErrorLine(text, clientID.load()));
  }
}

// A connection the server closed for good is replaced by a new one with the
// same settings, tried after the reconnect wait until one opens or the
// client is closed.
void NatsClient::State::reopen() {
  reportServerClose();
  natsConnection_Destroy(nc);
  nc = nullptr;
  closedByServer.store(false);
  {
    // The callback that reported the close may still be on its way out.
    std::unique_lock<std::mutex> lock(closedMu);
    closedCv.wait_for(lock, kClosedCallbackWait, [&] { return closedCallbackRan; });
    closedCallbackRan = false;
  }
  openAfterWaits();
}

// Tries to open a connection after each reconnect wait, until one opens
// (true) or the client is closed (false).
bool NatsClient::State::openAfterWaits() {
  while (!closing.load()) {
    watchdog->expectHandshake();
    int64_t wait = wantsTLS ? reconnectDelay<kReconnectJitterTLSMs>(nullptr, 0, nullptr)
                            : reconnectDelay<kReconnectJitterMs>(nullptr, 0, nullptr);
    alarm.sleepFor(std::chrono::milliseconds(wait));
    if (closing.load()) return false;
    if (open() == NATS_OK) return true;
  }
  return false;
}

void NatsClient::State::sleep(std::chrono::milliseconds timeout) { user->sleep(timeout); }

void NatsClient::State::wake() { user->wake(); }

// Sleeps until woken: by the program (work to do), by the connection's
// callbacks (back up, closed) or by close(); never on a timer of its own.
void NatsClient::State::serve() {
  while (!closing.load()) {
    if (closedByServer.load()) {
      reopen();
      continue;
    }
    user->work(nc);
    sleep(kUntilWoken);
  }
}

// The client delivers a connection's callbacks on a thread of its own, the
// closed one last, and they reach this state: it may be freed only after
// that one ran. When it does not come in time (the callback thread is
// blocked, say on a standard error nobody reads), the state is kept for the
// rest of the process instead: a deliberate leak, still reachable, which
// nothing destroys, not even exit() (a static's destructor would run there
// while the client's threads may still use the state).
void NatsClient::State::finish(const std::shared_ptr<State>& self) {
  if (nc == nullptr) return;
  if (natsConnection_Status(nc) == NATS_CONN_STATUS_CONNECTED) user->finish(nc);
  natsConnection_Close(nc);
  natsConnection_Destroy(nc);
  nc = nullptr;
  bool ran;
  {
    std::unique_lock<std::mutex> lock(closedMu);
    ran = closedCv.wait_for(lock, kClosedCallbackWait, [&] { return closedCallbackRan; });
  }
  if (!ran) keepForGood(self);
}

// Each thread of the client is started by the thread that first calls it or
// by one of the client's own, and keeps its signal mask; this one blocks
// SIGINT and SIGTERM before its first call. Taken by a client thread, they
// would cut short the wait it is in, which the client reads as a lost
// connection and so drops what it had not written yet.
void NatsClient::State::run(const std::shared_ptr<State>& self,
                            std::promise<std::string>& started) {
  blockStopSignals();
  ServerList servers = parseServerList(serverListText);
  watchdog = std::make_unique<HandshakeWatchdog>(endpointsOf(servers));
  natsStatus s = configure(servers);
  watchdog->expectHandshake();
  if (s == NATS_OK) s = open();
  if (s != NATS_OK && watchdog->givenUp() > 0 && failedByShutdown(s)) {
    // The last attempt was one the watchdog gave up: the server did not
    // answer in time, whatever the read that failed made of it.
    s = NATS_TIMEOUT;
  }
  bool waitForServer = false;
  if (s != NATS_OK) {
    const char* detail = nats_GetLastError(nullptr);
    std::string error = connectErrorText(s, detail != nullptr ? detail : "");
    waitForServer = noServerFound(s) && user->noServer(error);
    if (!waitForServer) {
      started.set_value(error);
      watchdog->stop();
      return;
    }
  }
  started.set_value(std::string());
  if (waitForServer && !openAfterWaits()) {
    watchdog->stop();
    return;
  }
  serve();
  finish(self);
  // Stopped, not destroyed: a callback that comes late still reaches it.
  watchdog->stop();
}

std::unique_ptr<NatsClient> NatsClient::connect(std::string_view serverListText,
                                                std::string_view name,
                                                std::shared_ptr<ConnectionUser> user,
                                                std::string& error) {
  auto state = std::make_shared<State>();
  state->user = std::move(user);
  state->serverListText = serverListText;
  state->name = name;
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  // The promise stays with the thread's function, not with run(): a fault
  // that unwinds run() must not break it, or the caller would be told
  // before the fault's line is written and the process has ended.
  std::thread thread([state, started = std::move(started)]() mutable {
    guarded("clientThread", [&] {
      state->run(state, started);
      std::lock_guard<std::mutex> lock(state->doneMu);
      state->done = true;
      state->doneCv.notify_all();
    });
  });
  error = result.get();
  if (!error.empty()) {
    thread.join();
    return nullptr;
  }
  return std::unique_ptr<NatsClient>(new NatsClient(std::move(state), std::move(thread)));
}

NatsClient::NatsClient(std::shared_ptr<State> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

NatsClient::~NatsClient() { close(kCloseDeadline); }

bool NatsClient::connected() const { return state_->up.load(); }

// A thread that finished is joined, so that what it kept per thread (the
// TLS library keeps some) is freed before the process ends; one that is
// stuck is left to itself.
bool NatsClient::close(std::chrono::milliseconds deadline) {
  if (!thread_.joinable()) return true;
  state_->closing.store(true);
  state_->alarm.ring();
  state_->wake();
  bool finished;
  {
    std::unique_lock<std::mutex> lock(state_->doneMu);
    finished = state_->doneCv.wait_for(lock, deadline, [&] { return state_->done; });
  }
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return finished;
}

}  // namespace emu
