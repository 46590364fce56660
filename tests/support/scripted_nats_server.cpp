/*
 * Plays a nats-server whose behaviour towards each connection is set by a script. One thread
 * accepts connections and starts a further thread for each, which sends INFO and then takes in the
 * client's messages. Connections, counters and subscription ids are shared under mu_, and changed_
 * wakes the waiting methods when they change. Entries of connections_ are never removed, so an
 * index stays valid for the server's life. Tests call the other methods from their own thread to
 * deliver messages, send an error or cut connections.
 */
#include "tests/support/scripted_nats_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/loopback.h"

namespace emu::testing {

namespace {

using Clock = std::chrono::steady_clock;

void sendAll(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. send may take only part of the text, hence the loop.
    ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string infoLine(int port, std::size_t clientID) {
  return "INFO {\"server_id\":\"scripted\",\"server_name\":\"scripted\",\"version\":\"2.9.10\","
         "\"proto\":1,\"go\":\"go1.19\",\"host\":\"127.0.0.1\",\"port\":" +
         std::to_string(port) +
         ",\"headers\":true,\"max_payload\":1048576,\"client_id\":" + std::to_string(clientID) +
         "}\r\n";
}

}  // namespace

ScriptedNatsServer::ScriptedNatsServer(std::vector<Behaviour> script, std::size_t fatalAfter)
    : script_(std::move(script)), fatalAfter_(fatalAfter) {
  // acceptLoop computes script_.size() - 1, which would wrap around for an empty script.
  if (script_.empty()) throw std::invalid_argument("empty script");
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  port_ = freeLoopbackPort();
  sockaddr_in addr = loopbackAddress(port_);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0) {
    throw std::runtime_error("scripted server cannot listen");
  }
  // Started last, because the thread uses the listening socket and the connection threads read
  // port_.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// Wakes every thread, joins them all and only then closes the sockets, so that no descriptor
// number can be reused while a thread still works with it. mu_ is released before the joins
// because serve takes it on its way out.
ScriptedNatsServer::~ScriptedNatsServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (Connection& c : connections_) shutdown(c.fd, SHUT_RDWR);
  }
  // Wakes the acceptor out of accept4. Once it is joined, threads_ can no longer grow and is read
  // without the lock.
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  for (std::thread& t : threads_) t.join();
  for (Connection& c : connections_) close(c.fd);
  close(listener_);
}

std::string ScriptedNatsServer::url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

void ScriptedNatsServer::acceptLoop() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    // A connection accepted after the destructor went through connections_ would never be shut
    // down, and its thread would block the join.
    if (stopping_) {
      close(fd);
      return;
    }
    std::size_t index = connections_.size();
    Connection c;
    c.fd = fd;
    // The last entry repeats: with a script of two, connection 0 gets the first, and connections
    // 1, 2 and later get the second.
    c.behaviour = script_[std::min(index, script_.size() - 1)];
    c.accepted = Clock::now();
    // The entry must exist before its thread starts, since serve looks it up by index.
    connections_.push_back(c);
    threads_.emplace_back([this, index] { serve(index); });
    changed_.notify_all();
  }
}

// Takes the complete PUB messages at the front of `pending`, answers PINGs,
// and sends the fatal error once enough records came on a connection told to.
void ScriptedNatsServer::takeRecords(std::size_t index, int fd, std::string& pending,
                                     bool& fatalSent) {
  Behaviour behaviour;
  {
    std::lock_guard<std::mutex> lock(mu_);
    behaviour = connections_[index].behaviour;
  }
  for (;;) {
    std::size_t eol = pending.find("\r\n");
    if (eol == std::string::npos) return;
    std::string line = pending.substr(0, eol);
    std::size_t used = eol + 2;
    if (line.rfind("PUB ", 0) == 0) {
      // The size is the last field, whether or not a reply subject stands before it.
      std::size_t size = std::stoul(line.substr(line.rfind(' ') + 1));
      // "PUB s 5" with its line end takes 9 bytes, so the message is whole at 9 + 5 + 2 = 16.
      // Until then everything stays in `pending` and is parsed again after the next read.
      if (pending.size() < used + size + 2) return;
      used += size + 2;
      std::lock_guard<std::mutex> lock(mu_);
      ++records_;
      if (behaviour == Behaviour::kFatalAfterRecords) ++fatalRecords_;
      changed_.notify_all();
    } else if (line.rfind("SUB ", 0) == 0) {
      std::lock_guard<std::mutex> lock(mu_);
      // The id is the last field, after an optional queue group. A later SUB on the same
      // connection replaces it.
      connections_[index].sid = line.substr(line.rfind(' ') + 1);
      ++subscriptions_;
      changed_.notify_all();
    } else if (line == "PING" && behaviour != Behaviour::kSilentAfterInfo) {
      send(fd, "PONG\r\n");
    }
    pending.erase(0, used);
    // fatalRecords_ adds up over all connections with this behaviour, while fatalSent belongs to
    // one. Once the total is reached, a new such connection gets the error after its first message
    // of any kind.
    if (behaviour == Behaviour::kFatalAfterRecords && !fatalSent) {
      std::lock_guard<std::mutex> lock(mu_);
      if (fatalRecords_ >= fatalAfter_) {
        send(fd, "-ERR 'Unknown Protocol Operation'\r\n");
        fatalSent = true;
      }
    }
  }
}

void ScriptedNatsServer::serve(std::size_t index) {
  // The descriptor is copied out, since a reference into connections_ could dangle when the vector
  // grows.
  int fd;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fd = connections_[index].fd;
    if (connections_[index].behaviour == Behaviour::kCloseAtOnce) {
      // Only shut down, not closed: the destructor closes every descriptor in connections_.
      shutdown(fd, SHUT_RDWR);
      connections_[index].closed = Clock::now();
      changed_.notify_all();
      return;
    }
  }
  // A NATS client waits for INFO before it sends anything. Client ids count from 1, indexes from
  // 0.
  send(fd, infoLine(port_, index + 1));
  std::string pending;
  bool fatalSent = false;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    takeRecords(index, fd, pending, fatalSent);
  }
  // Reached when the client hangs up as well as after a shutdown from this side, so both set the
  // closing time.
  std::lock_guard<std::mutex> lock(mu_);
  connections_[index].closed = Clock::now();
  changed_.notify_all();
}

std::size_t ScriptedNatsServer::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_.size();
}

std::size_t ScriptedNatsServer::records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

std::optional<std::chrono::milliseconds> ScriptedNatsServer::heldOpen(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= connections_.size() || !connections_[index].closed) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*connections_[index].closed -
                                                               connections_[index].accepted);
}

bool ScriptedNatsServer::waitForConnections(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns at once when the count is already reached; it never falls, so a connection made before
  // the call is not missed.
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

bool ScriptedNatsServer::waitForRecords(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return records_ >= count; });
}

bool ScriptedNatsServer::waitForClosed(std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] {
    return index < connections_.size() && connections_[index].closed.has_value();
  });
}

// sendMu_ keeps messages from different threads from mixing on one socket. Some callers hold mu_
// here, so code holding sendMu_ must not take mu_.
void ScriptedNatsServer::send(int fd, const std::string& text) {
  std::lock_guard<std::mutex> lock(sendMu_);
  sendAll(fd, text);
}

std::size_t ScriptedNatsServer::subscriptions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subscriptions_;
}

bool ScriptedNatsServer::waitForSubscriptions(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return subscriptions_ >= count; });
}

void ScriptedNatsServer::deliver(const std::string& subject, const std::string& payload) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Connection& c : connections_) {
    // The subject is not compared with the one subscribed to: every open connection that sent a
    // SUB gets the message, under its own id.
    if (c.closed || !c.sid) continue;
    send(c.fd, "MSG " + subject + " " + *c.sid + " " + std::to_string(payload.size()) + "\r\n" +
                   payload + "\r\n");
  }
}

void ScriptedNatsServer::endConnectionsForGood() {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Connection& c : connections_) {
    // Only the error is sent; the socket stays open from this side until the client closes it.
    if (!c.closed) send(c.fd, "-ERR 'Unknown Protocol Operation'\r\n");
  }
}

void ScriptedNatsServer::dropConnections() {
  std::lock_guard<std::mutex> lock(mu_);
  for (Connection& c : connections_) {
    // The shutdown ends the recv in serve, which then records the closing time. The listener stays
    // open, so clients can connect again.
    if (!c.closed) shutdown(c.fd, SHUT_RDWR);
  }
}

}  // namespace emu::testing
