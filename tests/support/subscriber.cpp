/*
 * Collects the messages of one subscription for a test to inspect. The library's delivery thread
 * stores each message under mu_ and signals arrived_, on which the waiting methods block; the
 * destructor uses the same pair to learn that deliveries have ended. flatJSONMembers() stands
 * apart: it splits a flat JSON object into members and keeps their order, duplicates and exact
 * spelling.
 */
#include "tests/support/subscriber.h"

#include <nats/nats.h>

#include <stdexcept>
#include <thread>

#include "lib/natsteardown.h"

namespace emu::testing {

Subscriber::Subscriber(const std::string& url, const std::string& subject) {
  natsOptions* opts = nullptr;
  natsOptions_Create(&opts);
  natsOptions_SetURL(opts, url.c_str());
  // -1 means no limit on the attempts, so the subscriber outlasts a server that stays down for
  // long.
  natsOptions_SetMaxReconnect(opts, -1);
  natsOptions_SetReconnectWait(opts, 100);
  natsOptions_SetReconnectBufSize(opts, 64 * 1024 * 1024);
  natsStatus s = natsConnection_Connect(&nc_, opts);
  natsOptions_Destroy(opts);
  // Each step runs only if those before it succeeded, so the exception names the first failure.
  if (s == NATS_OK) s = natsConnection_Subscribe(&sub_, nc_, subject.c_str(), onMessage, this);
  // Lifts the limits on messages and bytes waiting for delivery; beyond them the library would
  // drop messages, which would look like loss under test.
  if (s == NATS_OK) s = natsSubscription_SetPendingLimits(sub_, -1, -1);
  if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub_, onComplete, this);
  // The flush is a round trip, so the server has handled the subscription before the constructor
  // returns and messages published afterwards are not missed.
  if (s == NATS_OK) s = natsConnection_FlushTimeout(nc_, 5000);
  if (s != NATS_OK) throw std::runtime_error(std::string("subscriber: ") + natsStatus_GetText(s));
}

// The delivery thread may still be in a callback when the connection
// closes; the members it touches live until it says it has ended.
Subscriber::~Subscriber() {
  natsSubscription* subs[] = {sub_};
  closeThenDestroy(nc_, subs);
  std::unique_lock<std::mutex> lock(mu_);
  // The wait is bounded, so a completion callback that does not come cannot hang the test.
  arrived_.wait_for(lock, kDeliveriesEndWait, [&] { return deliveriesEnded_; });
}

void Subscriber::onComplete(void* closure) {
  auto* self = static_cast<Subscriber*>(closure);
  std::lock_guard<std::mutex> lock(self->mu_);
  self->deliveriesEnded_ = true;
  self->arrived_.notify_all();
}

void Subscriber::onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto* self = static_cast<Subscriber*>(closure);
  // The payload is copied by its length, as it may hold zero bytes, and before the message that
  // owns it is destroyed. The time is taken before the lock, so waiting for mu_ does not delay it.
  Message m{natsMsg_GetSubject(msg),
            std::string(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg))),
            std::chrono::steady_clock::now()};
  natsMsg_Destroy(msg);
  std::lock_guard<std::mutex> lock(self->mu_);
  self->messages_.push_back(std::move(m));
  self->arrived_.notify_all();
}

std::vector<Message> Subscriber::messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

bool Subscriber::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

void Subscriber::waitQuiet(std::chrono::milliseconds quiet) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Each arrival starts the quiet period anew. There is no overall limit: while messages keep
  // coming faster than `quiet`, this does not return.
  for (;;) {
    std::size_t seen = messages_.size();
    if (!arrived_.wait_for(lock, quiet, [&] { return messages_.size() != seen; })) return;
  }
}

std::vector<std::pair<std::string, std::string>> flatJSONMembers(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> members;
  std::size_t i = 0;
  // Members read before an error are dropped, so the caller gets all of them or none.
  auto fail = [&] {
    members.clear();
    return members;
  };
  auto readString = [&](std::string& out) {
    if (i >= text.size() || text[i] != '"') return false;
    // In the scan a backslash skips two bytes, so an escaped quote does not end the string. `out`
    // includes both quotes.
    std::size_t start = i++;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    if (i >= text.size()) return false;
    out = text.substr(start, ++i - start);
    return true;
  };
  if (text.empty() || text[i++] != '{') return fail();
  while (i < text.size()) {
    std::string key, value;
    if (!readString(key) || i >= text.size() || text[i++] != ':') return fail();
    if (i < text.size() && text[i] == '"') {
      if (!readString(value)) return fail();
    } else {
      std::size_t start = i;
      while (i < text.size() && text[i] != ',' && text[i] != '}') ++i;
      // The raw text is kept, so 1.0 and 1 stay different. Blanks are not skipped and nested
      // values are not understood.
      value = text.substr(start, i - start);
    }
    // The key loses its quotes and a string value keeps them: {"a":1,"b":"1"} gives a with 1 and b
    // with "1", quotes included.
    members.emplace_back(key.substr(1, key.size() - 2), value);
    if (i >= text.size()) return fail();
    // The brace must be the last byte, so even a trailing newline fails. An empty object fails as
    // well, for want of a key.
    if (text[i] == '}') return i + 1 == text.size() ? members : fail();
    if (text[i++] != ',') return fail();
  }
  return fail();
}

}  // namespace emu::testing
