// The emulator's connection to the NATS servers: connect, publish, close.
//
// Records are taken at once and never wait on the client: they are held
// here (heldrecords.h), handed over a pass at a time, and the client's own
// thread (natsclient.h) sends them, in order. While the connection is down,
// or the client is stuck, up to 8 MiB of records are held and go out once
// it is back; past that each record is refused. The client's thread asks
// the server, once a period, to confirm what it has read, so that a stop
// knows what may be lost. While the client keeps taking them, a run that
// publishes faster than the server reads is slowed down to its pace, as a
// client that writes on the caller's thread would slow it.

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace emu {

class NatsClient;
class RecordSender;

class NatsConnection {
 public:
  // A record the client refused after it was held (the server's limit on
  // payloads shrank across a reconnection): the node it is about, as given
  // to publish(), and the error text.
  using LateRefusal = std::function<void(std::string_view nodeID, const std::string& error)>;

  // Connects to the servers of the -nats text. On failure returns null and
  // puts the text to log into `error`.
  static std::unique_ptr<NatsConnection> connect(std::string_view serverListText,
                                                 LateRefusal lateRefusal, std::string& error);

  ~NatsConnection();
  NatsConnection(const NatsConnection&) = delete;
  NatsConnection& operator=(const NatsConnection&) = delete;

  // Takes one message, in steps, so that its payload is written where it
  // is held: beginRecord() returns the text to append the payload to, then
  // holdRecord() takes it or dropRecord() forgets it; nothing else may be
  // published between. holdRecord() returns false with the error text in
  // `error` when the message was refused: "nats: outbound buffer limit
  // exceeded" once 8 MiB are held, "nats: maximum payload exceeded" for a
  // payload the server would refuse. `nodeID` is kept beside the record for
  // the late refusal's report.
  std::string& beginRecord(std::string_view subject);
  bool holdRecord(std::string_view nodeID, std::string& error);
  void dropRecord();
  // Hands the records published since the last call to the client's thread,
  // all in one step; a run loop calls it at the end of each pass. While the
  // client keeps taking records and is more than 256 KiB behind, waits for it.
  void endPass();

  // On a live connection sends what is still held, then waits for the
  // server to take in what is buffered (closing resets the socket, which
  // would drop records the server has not read yet), up to the close's
  // flush budget and no longer once the connection is lost
  // (natsteardown.h); then ends the connection. Records held while
  // disconnected are dropped. Returns false when the client did not finish
  // within the close deadline: it is stuck, and the process should end
  // without waiting for it.
  bool close();

  // After close(): how many records, each already logged as sent, the
  // server never confirmed having read (confirmations.h): 0 when the
  // close's flush succeeded. Otherwise counted are the records still held
  // (the connection was down, the client refused them, or it was stuck) and
  // every record written to the client since the server last confirmed what
  // it had read, whether it sits in the client, in the kernel or unread at
  // the server. Some of the latter may still have been read, so the count
  // is what may have been lost, at most, not what was.
  std::size_t unsentAtClose() const { return unsentAtClose_; }

 private:
  NatsConnection();
  // The client's user, shared with the client's state, which may outlive
  // this connection (a callback that comes late, a stuck client).
  std::shared_ptr<RecordSender> sender_;
  std::unique_ptr<NatsClient> client_;
  std::size_t unsentAtClose_ = 0;
};

// The line logged after the stop line when the close could not write out
// `records` records (NatsConnection::unsentAtClose).
std::string unsentAtCloseLine(std::size_t records);

}  // namespace emu
