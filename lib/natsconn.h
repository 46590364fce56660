// The connection to the NATS servers: connect with the emulator's settings,
// publish, close. This is the only place that speaks to the client library;
// its status codes become the short "nats: ..." texts the log shows.
//
// Settings: reconnection without limit; the client's defaults for everything
// else (2 s wait plus jitter between passes over the servers, 2 s connect
// timeout, pings every 2 minutes with 2 outstanding, servers tried in random
// order, no retry of the first connect), the wait given through a handler so
// that a close does not sleep it out; the 8 MiB reconnect buffer kept here
// instead of in the client, which mishandles a failure while it writes its
// own out (see natsconn.cpp); a write deadline so a server that stops
// reading cannot block publishing for good; and a handler that prints errors
// the server reports on its own.

#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace emu {

class NatsConnection {
 public:
  // Connects to the servers of the -nats text. On failure returns null and
  // puts the client's error text into `error`.
  static std::unique_ptr<NatsConnection> connect(std::string_view serverListText,
                                                 std::string& error);

  // Closes the connection (see close()).
  ~NatsConnection();
  NatsConnection(const NatsConnection&) = delete;
  NatsConnection& operator=(const NatsConnection&) = delete;

  // Hands one message to the client, which buffers it and returns at once.
  // While the connection is down the message is held here, 8 MiB at most,
  // and handed over in order ahead of the first one published once the
  // connection is back. Returns an empty text when the message was taken,
  // else the error text.
  std::string publish(const std::string& subject, std::string_view payload);

  // On a live connection hands over what is still held, then waits up to
  // about 2 s for the server to take in what is buffered (closing resets the
  // socket, which would drop records the server has not read yet); then ends
  // the connection. Records held while disconnected are dropped.
  void close();

 private:
  static std::unique_ptr<NatsConnection> connectHere(std::string_view serverListText,
                                                     std::string& error);
  struct Handle;
  explicit NatsConnection(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The text for a client status code (a natsStatus value): the texts users of
// NATS clients know ("nats: no servers available for connection", ...), else
// "nats: " and the library's own text in lower case.
std::string natsErrorText(int status);

// The line for an error the server reports outside any call:
// "nats: <server text> on connection [<id>]\n".
std::string asyncErrorLine(std::string_view serverText, unsigned long long connectionID);

}  // namespace emu
