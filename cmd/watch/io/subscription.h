// The watcher's subscription: one connection to the servers of the -nats
// list, kept by the same client thread as the emulator's (natsclient.h: the
// same list cleaning and TLS, reconnection without limit, the handshake
// watchdog, a new connection after a fatal server error), named
// "emulator-watch" for the server's connection list, and one subscription
// on each connection whose messages, state changes and server errors go to
// a listener.
//
// Deliveries come on the client's own threads, one message at a time. The
// client holds what the listener has not taken yet up to its pending limits
// (65,536 messages or 64 MiB) and drops what comes beyond; the count of
// dropped messages is kept here for the views to show.
//
// With a stream (jetstream.h) the subscription is a consumer of the stream
// instead: at the first connection the stream is judged or made, what it
// kept is read, and only then does the open return; every record then
// comes with the time the server stored it.

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/watch/core/link.h"
#include "cmd/watch/io/jetstream.h"

namespace emu {

class NatsClient;
class SubscriberUser;

class SubscriptionListener {
 public:
  virtual ~SubscriptionListener() = default;
  virtual void onMessage(std::string_view subject, std::string_view payload) = 0;
  // With a stream: a record as the stream delivered it, live.
  virtual void onStoredMessage(const StoredMessage& message) = 0;
  // With a stream, at the start: with -from, when the window begins (wall
  // clock); then what the stream kept from before the watch, in stream
  // order, and the end of it; then the records of a window of the past, as
  // onStoredMessage; and the end of all that was read, before any live
  // record.
  virtual void onWindowStart(Duration fromWall, Duration window) = 0;
  virtual void onStreamHistory(const StoredMessage& message) = 0;
  virtual void onStreamHistoryEnd() = 0;
  virtual void onStreamCaughtUp() = 0;
  virtual void onLink(LinkState state) = 0;
  // With a stream, connected: the stream gives no records, with the
  // client's words; onLink(kConnected) tells when it gives them again.
  virtual void onStreamFault(std::string error) = 0;
  // No server at the start: the client's error text; the client keeps
  // trying, and onLink(kConnected) tells of the first connection.
  virtual void onNoServer(std::string error) = 0;
  // A line such as "nats: Permissions Violation for Subscription to ... on connection [5]".
  virtual void onServerError(std::string line) = 0;
};

class Subscription {
 public:
  // Connects and subscribes; returns once the server has the subscription,
  // or once the first attempt found no server (the listener is told, and
  // the client keeps trying: the subscription is made on the connection
  // when it comes). On any other failure returns null with the client's
  // error text in `error`.
  // With a stream (`stream.name` not empty), a fault of the stream's is
  // told in the watcher's words, with `stream.fault` set, and `stream.made`
  // tells what the open made.
  struct StreamOutcome {
    bool fault = false;
    std::string made;
  };
  static std::unique_ptr<Subscription> open(std::string_view serverListText,
                                            const std::string& subject,
                                            const StreamSettings& stream,
                                            SubscriptionListener& listener, std::string& error,
                                            StreamOutcome& streamOutcome);
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Messages the client dropped so far because the listener fell behind.
  std::int64_t dropped() const;

  // With a durable consumer: every record up to `sequence` has been judged
  // and what its judgement made written, so a watcher started again under
  // the same name resumes after it.
  void acknowledgeThrough(std::uint64_t sequence);
  // The last sequence the server confirmed acknowledged; none without a
  // durable consumer.
  std::optional<std::uint64_t> acknowledged() const;
  // No message reaches the listener from now on; the last acknowledgements
  // are sent by close().
  void stopDelivering();

  // Closes the connection and waits for the deliveries under way to end, of
  // this subscription and of any it replaced. No listener call follows.
  // Returns false when that did not finish within the close deadline
  // (natsteardown.h): the client is stuck, its threads are left to it, and
  // the process should end without waiting for them (_Exit).
  bool close();

 private:
  Subscription(std::shared_ptr<SubscriberUser> subscriber, std::unique_ptr<NatsClient> client);
  // The client's user, reached by its callbacks; shared with the client's
  // state, which may outlive this (a stuck client).
  std::shared_ptr<SubscriberUser> subscriber_;
  std::unique_ptr<NatsClient> client_;
};

}  // namespace emu
