// A NATS server written for the tests, which behaves as it is told,
// connection by connection: it answers as a server does, greets and then
// never answers, sends a fatal -ERR after some records, or closes at once
// as a server on its way down does.
// It speaks just enough of the protocol for a publisher, and for a
// subscriber: it takes SUB and sends MSG when told to.

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace emu::testing {

enum class Behaviour {
  kAnswer,             // INFO, then PONG to every PING; takes records
  kSilentAfterInfo,    // INFO, then reads everything and answers nothing
  kFatalAfterRecords,  // as kAnswer, then -ERR 'Unknown Protocol Operation'
  kCloseAtOnce,        // closes before the INFO: the attempt fails at once
};

class ScriptedNatsServer {
 public:
  // The i-th connection behaves as script[i]; later ones as the last.
  // `fatalAfter`: records taken before the -ERR of kFatalAfterRecords.
  explicit ScriptedNatsServer(std::vector<Behaviour> script, std::size_t fatalAfter = 5);
  ~ScriptedNatsServer();
  ScriptedNatsServer(const ScriptedNatsServer&) = delete;
  ScriptedNatsServer& operator=(const ScriptedNatsServer&) = delete;

  int port() const { return port_; }
  std::string url() const;

  std::size_t connections() const;
  // Complete PUB messages taken, over all connections.
  std::size_t records() const;
  // How long the client kept connection `index` open, once it closed it.
  std::optional<std::chrono::milliseconds> heldOpen(std::size_t index) const;

  bool waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
  bool waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const;
  bool waitForClosed(std::size_t index, std::chrono::milliseconds timeout) const;

  // Closes every open connection, as a server that goes away would.
  void dropConnections();

  // SUB lines taken, over all connections.
  std::size_t subscriptions() const;
  bool waitForSubscriptions(std::size_t count, std::chrono::milliseconds timeout) const;
  // Sends a message on `subject` to the last subscription of every open
  // connection that made one.
  void deliver(const std::string& subject, const std::string& payload);
  // Sends every open connection the fatal -ERR 'Unknown Protocol Operation',
  // which makes the client close it for good.
  void endConnectionsForGood();

 private:
  struct Connection {
    int fd = -1;
    Behaviour behaviour = Behaviour::kAnswer;
    std::chrono::steady_clock::time_point accepted;
    std::optional<std::chrono::steady_clock::time_point> closed;
    std::optional<std::string> sid;  // of its last SUB
  };

  void acceptLoop();
  void serve(std::size_t index);
  void takeRecords(std::size_t index, int fd, std::string& pending, bool& fatalSent);
  // Whole, never interleaved with another thread's text to the connection.
  void send(int fd, const std::string& text);

  std::vector<Behaviour> script_;
  std::size_t fatalAfter_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Connection> connections_;
  std::size_t records_ = 0;
  std::size_t subscriptions_ = 0;
  std::mutex sendMu_;
  std::size_t fatalRecords_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace emu::testing
