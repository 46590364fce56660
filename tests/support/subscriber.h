// A NATS subscriber on korvo.metrics.> that keeps every message it receives,
// with its arrival time, for tests to compare with what the emulator logged.

#pragma once

#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace emu::testing {

// The subjects of every record of every node.
inline const std::string kAllRecords = "korvo.metrics.>";

struct Message {
  std::string subject;
  std::string payload;
  std::chrono::steady_clock::time_point arrived;
};

class Subscriber {
 public:
  // Connects (reconnecting quickly and without limit if the server goes) and
  // subscribes; returns once the server has registered the subscription.
  explicit Subscriber(const std::string& url, const std::string& subject = kAllRecords);
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  std::vector<Message> messages() const;
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until nothing new has arrived for `quiet`.
  void waitQuiet(std::chrono::milliseconds quiet) const;

 private:
  static void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
  static void onComplete(void* closure);
  static constexpr std::chrono::seconds kDeliveriesEndWait{5};

  natsConnection* nc_ = nullptr;
  natsSubscription* sub_ = nullptr;
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<Message> messages_;
  bool deliveriesEnded_ = false;  // guarded by mu_
};

// The members of a flat JSON object, in order, each value as its raw text
// (strings keep their quotes). Empty when the text is not such an object.
std::vector<std::pair<std::string, std::string>> flatJSONMembers(const std::string& text);

}  // namespace emu::testing
