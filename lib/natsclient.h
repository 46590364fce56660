// One connection to the NATS servers, owned by a thread of its own and kept
// usable through the faults of this client version (libnats 3.4.1) that we
// know of. Both programs build on it: the emulator sends records through it,
// the watcher subscribes through it.
//
// Every call into the client is made on the client's thread, never on the
// caller's: the client can hold its connection lock for seconds (a connect
// attempt in progress, a write to a server that stopped reading), and a run
// loop that waited on it would miss its ticks and its stop signals. What the
// program wants done with the connection it gives as a ConnectionUser, whose
// methods run there.
//
// What the client thread adds to the client itself:
// - a handshake watchdog (handshakewatchdog.h), so that a server that greets
//   and never answers costs one attempt of about 2.5 s, not the process:
//   this version's 2 s connect deadline is looked at only when bytes arrive
//   (a late PONG fails the attempt with "nats: protocol error"), so a server
//   that sends nothing after its greeting is otherwise waited on for good;
// - a new connection, with the same settings, when the server closes one for
//   good (a fatal -ERR such as 'Unknown Protocol Operation'): the client
//   would stay closed, and "no limit on reconnection" would not hold. The
//   server's text is printed once, as for other errors it reports;
// - a close with a deadline, so that a client that is stuck cannot keep the
//   process from ending.

#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

typedef struct __natsConnection natsConnection;

namespace emu {

// A sleep with no time limit: until woken.
inline constexpr std::chrono::milliseconds kUntilWoken = std::chrono::milliseconds::max();

// What a program does with its connection: the one seam between the client
// thread and its user. The client's state owns its user through a
// shared_ptr and keeps it as long as any callback of the client may still
// run, a client kept for good after a stuck close included, so nothing a
// callback touches can be gone before it. Every method runs on a thread of
// the client; one that throws is a fatal fault (callbackguard.h). Each has
// a default for a user that has nothing to do there.
// Sleeps until ring() is called or the time passes (kUntilWoken: no time).
class Alarm {
 public:
  void sleepFor(std::chrono::milliseconds timeout);
  void ring();

 private:
  std::mutex mu_;
  std::condition_variable rung_;
  bool ringing_ = false;  // guarded by mu_
};

class ConnectionUser {
 public:
  ConnectionUser() = default;
  virtual ~ConnectionUser() = default;
  ConnectionUser(const ConnectionUser&) = delete;
  ConnectionUser& operator=(const ConnectionUser&) = delete;

  // After each new connection: the first, and every one made after the
  // server closed one for good.
  virtual void connected(natsConnection*) {}
  // Whenever the thread wakes while a connection exists. Should return
  // within milliseconds, leaving the rest of a long job for the next call:
  // the thread also replaces connections the server closed and closes.
  virtual void work(natsConnection*) {}
  // Once, in close(), while the connection is up: the last things to send.
  virtual void finish(natsConnection*) {}
  // When the connection goes down or comes back up, in the order that
  // happened; on the client's callback thread or on its own. A watcher
  // shows this as its own state.
  virtual void linkChanged(bool /*up*/) {}
  // An error the server reported on its own: the client's status (a
  // natsStatus value) and its one line ("nats: <server text> on connection
  // [<id>]\n"). Written to standard error by default.
  virtual void serverError(int status, const std::string& line);
  // How the thread sleeps between works, at most the time given (the
  // thread itself gives kUntilWoken: it never wakes on a timer); and how
  // the client wakes it. A user overrides both or neither. A sleep should
  // return at once while work is left.
  virtual void sleep(std::chrono::milliseconds timeout);
  virtual void wake();
  // A first connection that found no server (nothing accepts, or nothing
  // answers in time), with the client's error text; on the client's thread.
  // A user that returns true has connect() succeed all the same: the
  // client keeps trying after the reconnect wait, as after a lost
  // connection, until one opens (connected, linkChanged) or it is closed.
  // By default, and for other failures (a list that does not parse, a
  // refusal in the handshake), connect() fails.
  virtual bool noServer(const std::string& /*error*/) { return false; }

 private:
  Alarm alarm_;  // the default sleep's
};

class NatsClient {
 public:
  // Connects to the servers of the -nats text under the connection name
  // `name` (what the server's /connz shows). On failure returns null and
  // puts the text to log into `error`. The client's threads keep SIGINT and
  // SIGTERM blocked: those signals are for the caller.
  static std::unique_ptr<NatsClient> connect(std::string_view serverListText, std::string_view name,
                                             std::shared_ptr<ConnectionUser> user,
                                             std::string& error);

  // Closes (see close()).
  ~NatsClient();
  NatsClient(const NatsClient&) = delete;
  NatsClient& operator=(const NatsClient&) = delete;

  // Whether the client is connected now (not reconnecting, not between
  // connections).
  bool connected() const;

  // Runs the user's finish on a live connection, then ends it. Returns false
  // when that has not finished within `deadline`: the client is stuck, and
  // the process should end without waiting for it (its threads are left).
  bool close(std::chrono::milliseconds deadline);

 private:
  struct State;
  NatsClient(std::shared_ptr<State> state, std::thread thread);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace emu
