/*
 * Finds or creates a stream, replays its stored past through short-lived ordered consumers, and
 * opens the live subscription that follows. prepareStream() gathers facts from the server and
 * leaves the decision to planStream(). readStream() then makes two passes, each a readOrdered()
 * that drains one consumer into a callback, and both raise the same lastSequence. That number is
 * what a caller can give subscribeAfter() to go on from there. storedPlace() turns a client
 * message into the record form used throughout.
 */
#include "cmd/watch/io/jetstream.h"

#include <algorithm>
#include <memory>

#include "lib/natserrors.h"

namespace emu {

namespace {

// How long a read of the stream at the start waits for its next record.
constexpr std::int64_t kHistoryWaitMillis = 5000;

// These deleters let unique_ptr free the client library's objects on every return path; a null
// pointer from a failed call is simply not freed.
struct StreamInfoFree {
  void operator()(jsStreamInfo* si) const { jsStreamInfo_Destroy(si); }
};
struct SubscriptionFree {
  void operator()(natsSubscription* sub) const { natsSubscription_Destroy(sub); }
};
struct MessageFree {
  void operator()(natsMsg* m) const { natsMsg_Destroy(m); }
};

// A server without JetStream may answer with an error code, or nobody may listen on the API
// subject at all, which the client reports as no responders.
bool noJetStream(natsStatus s, jsErrCode code) {
  return code == JSNotEnabledErr || code == JSNotEnabledForAccountErr || s == NATS_NO_RESPONDERS;
}

// What the server says of the stream, or false with the reason.
bool askStream(jsCtx* js, const std::string& name, StreamFacts& facts, std::string& error) {
  jsStreamInfo* raw = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_GetStreamInfo(&raw, js, name.c_str(), nullptr, &code);
  std::unique_ptr<jsStreamInfo, StreamInfoFree> si(raw);
  // Not an error at this point: the fact is recorded and planStream() decides what it means. It is
  // tested first, so that it is not reported as a failed call.
  if (noJetStream(s, code)) {
    facts.jetStream = false;
    return true;
  }
  // The stream is absent: the call succeeds without setting facts.exists, which lets the plan
  // choose to make one.
  if (s == NATS_NOT_FOUND || code == JSStreamNotFoundErr) return true;
  if (s != NATS_OK) {
    error = "не удалось узнать о потоке: " + jetStreamError(s, code);
    return false;
  }
  facts.exists = true;
  for (int i = 0; i < si->Config->SubjectsLen; ++i)
    facts.subjects.push_back(si->Config->Subjects[i]);
  facts.maxBytes = si->Config->MaxBytes;
  facts.bytes = si->State.Bytes;
  facts.discardNew = si->Config->Discard == js_DiscardNew;
  facts.firstStored = si->State.Msgs > 0 ? si->State.FirstTime : 0;
  return true;
}

bool makeStream(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                std::string& error) {
  jsStreamConfig config;
  jsStreamConfig_Init(&config);
  // The configuration only borrows these pointers, so the array and the strings must live until
  // js_AddStream() returns.
  const char* subjects[] = {subject.c_str()};
  config.Name = settings.name.c_str();
  config.Subjects = subjects;
  config.SubjectsLen = 1;
  // Records on disk outlive a restart of the server.
  config.Storage = js_FileStorage;
  config.MaxAge = settings.bounds.maxAge;
  config.MaxBytes = settings.bounds.maxBytes;
  config.Replicas = settings.bounds.replicas;
  jsStreamInfo* raw = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_AddStream(&raw, js, &config, nullptr, &code);
  std::unique_ptr<jsStreamInfo, StreamInfoFree> si(raw);
  if (s == NATS_OK) return true;
  // The server refuses two streams that store the same subject. This case has its own message
  // because the user can cure it by naming the other stream.
  if (code == JSStreamSubjectOverlapErr) {
    error = "тему " + subject + " уже хранит другой поток: назовите его в -stream";
  } else {
    error = "не удалось создать поток: " + jetStreamError(s, code);
  }
  return false;
}

// Whether the consumer has anything to deliver: a record it has not sent
// yet, or one it sent that waits in the client. A push consumer sends at
// once, so its own count of what it holds may already be 0.
bool hasRecords(natsSubscription* sub, bool& any, std::string& error) {
  jsConsumerInfo* raw = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = natsSubscription_GetConsumerInfo(&raw, sub, nullptr, &code);
  std::unique_ptr<jsConsumerInfo, ConsumerInfoFree> ci(raw);
  if (s != NATS_OK) {
    error = "не удалось прочитать поток: " + jetStreamError(s, code);
    return false;
  }
  // With three records stored and all three already pushed, NumPending is 0 and Delivered.Consumer
  // is 3, so there is something to read. Only when both are 0 is the read empty.
  any = ci->NumPending > 0 || ci->Delivered.Consumer > 0;
  return true;
}

// Takes a record read, or says the read is over with it.
using StoredMessageTaker = std::function<bool(const StoredMessage&)>;

// Delivers what the consumer holds, up to the record after which it has
// none left to send, to `take`, until it says the read is over.
bool drain(natsSubscription* sub, const StoredMessageTaker& take, std::uint64_t& lastSequence,
           std::string& error) {
  bool more = false;
  // Asked before the first wait: on an empty stream the loop would sit out the full 5 s and then
  // report an error.
  if (!hasRecords(sub, more, error)) return false;
  while (more) {
    natsMsg* raw = nullptr;
    natsStatus s = natsSubscription_NextMsg(&raw, sub, kHistoryWaitMillis);
    std::unique_ptr<natsMsg, MessageFree> msg(raw);
    // A timeout is a failure here, since the loop goes on only while the server has said that a
    // record is due.
    if (s != NATS_OK) {
      error = "поток не отдал записей, что хранит: " + jetStreamError(s, static_cast<jsErrCode>(0));
      return false;
    }
    StoredMessage stored;
    if (!storedPlace(msg.get(), stored)) continue;
    // The record that ends the read is not counted in lastSequence, as the caller did not take it.
    if (!take(stored)) return true;
    // The two passes of readStream() overlap. If the first reached 900 and the second starts again
    // at 700, the value stays 900.
    lastSequence = std::max(lastSequence, stored.sequence);
    // The count travels with each record, so the one with 0 behind it ends the read without
    // another question to the server. Records stored after that are left to the live subscription.
    more = stored.pending > 0;
  }
  return true;
}

// Reads the stream's `subject` from where `policy` (and `startTime`, for a
// start by time) puts an ordered consumer, as drain() does, and ends the
// consumer.
bool readOrdered(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                 jsDeliverPolicy policy, Duration startTime, const StoredMessageTaker& take,
                 std::uint64_t& lastSequence, std::string& error) {
  jsSubOptions options;
  jsSubOptions_Init(&options);
  options.Stream = settings.name.c_str();
  // An ordered consumer needs no acknowledgements, so nothing here answers the messages it reads.
  options.Ordered = true;
  options.Config.DeliverPolicy = policy;
  options.Config.OptStartTime = startTime;
  natsSubscription* raw = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_SubscribeSync(&raw, js, subject.c_str(), nullptr, &options, &code);
  // The subscription is released on return, after drain() has finished with it.
  std::unique_ptr<natsSubscription, SubscriptionFree> sub(raw);
  if (s != NATS_OK) {
    error = "не удалось прочитать поток: " + jetStreamError(s, code);
    return false;
  }
  return drain(sub.get(), take, lastSequence, error);
}

}  // namespace

std::string jetStreamError(natsStatus s, jsErrCode code) {
  std::string text = natsErrorText(s);
  // The client keeps its last error text per thread, so this must run on the thread of the failed
  // call, before another client call replaces the text. The numeric code is used only when there
  // is no text, giving for example "(JetStream 10059)".
  if (const char* detail = nats_GetLastError(nullptr); detail != nullptr && *detail != '\0') {
    text += " (" + std::string(detail) + ")";
  } else if (code != 0) {
    text += " (JetStream " + std::to_string(code) + ")";
  }
  return text;
}

bool prepareStream(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                   std::string& made, Duration& firstStored, std::string& error) {
  StreamFacts facts;
  if (!askStream(js, settings.name, facts, error)) return false;
  // Set before the plan is carried out, so it describes the stream as it was found, even when that
  // stream is then refused.
  firstStored = facts.firstStored;
  StreamPlan plan = planStream(facts, settings.name, subject);
  switch (plan.step) {
    case StreamStep::kUse: return true;
    case StreamStep::kRefuse: error = plan.why; return false;
    case StreamStep::kMake:
      if (!makeStream(js, settings, subject, error)) return false;
      // `made` is written only when a stream was really created; after kUse it stays as the caller
      // passed it.
      made = streamMadeText(settings.name, subject, settings.bounds);
      return true;
  }
  // Reached only if the step is none of the values above; `error` is then left as it was.
  return false;
}

bool readStream(jsCtx* js, const StreamSettings& settings, const std::string& subject,
                const StreamReading& reading, const StoredMessageSink& past,
                const StoredMessageSink& window, std::uint64_t& lastSequence, std::string& error) {
  // For a watch that begins at 12:00:00 the second pass starts with the records of 11:58:00.
  Duration lookBackFrom = reading.from - kStreamLookBack;
  // The last records of the nodes silent since before the look-back; the
  // others' come with the look-back, in order with the rest of theirs.
  auto read = [&](const StoredMessage& m) {
    return !reading.through || m.sequence <= *reading.through;
  };
  // Always asks for more, because a subject whose last record is too new says nothing about the
  // subjects after it. The second pass brings that newer record, so passing it on here would
  // deliver it twice.
  auto olderOnly = [&](const StoredMessage& m) {
    if (m.storedAt < lookBackFrom && read(m)) past(m);
    return true;
  };
  // Take `from` at 600 s and `until` at 900 s: a record of 550 s goes to `past`, one of 600 s to
  // `window`, and one of 900 s ends the read. Stopping at the first record out of range relies on
  // stream order, where later records carry later times.
  auto inTime = [&](const StoredMessage& m) {
    if (!read(m)) return false;
    if (m.storedAt < reading.from) {
      past(m);
    } else if (reading.until == 0 || m.storedAt < reading.until) {
      window(m);
    } else {
      return false;
    }
    return true;
  };
  // The order matters: the older records must reach `past` before those of the look-back. If the
  // first pass fails, the second is not started and `error` keeps the first reason.
  return readOrdered(js, settings, subject, js_DeliverLastPerSubject, 0, olderOnly, lastSequence,
                     error) &&
         readOrdered(js, settings, subject, js_DeliverByStartTime, lookBackFrom, inTime,
                     lastSequence, error);
}

Duration storedTimeOf(jsCtx* js, const StreamSettings& settings, std::uint64_t sequence) {
  natsMsg* raw = nullptr;
  // Every failed request gives 0, a lost connection included, so 0 alone does not prove that the
  // record is gone.
  if (js_GetMsg(&raw, js, settings.name.c_str(), sequence, nullptr, nullptr) != NATS_OK) return 0;
  std::unique_ptr<natsMsg, MessageFree> msg(raw);
  return natsMsg_GetTime(msg.get());
}

// Subject and payload are views into `msg`, not copies: `stored` must not be used after the
// message is destroyed. On false it is left unchanged.
bool storedPlace(natsMsg* msg, StoredMessage& stored) {
  jsMsgMetaData* meta = nullptr;
  if (natsMsg_GetMetaData(&meta, msg) != NATS_OK) return false;
  stored.subject = natsMsg_GetSubject(msg);
  // The length is passed explicitly, since a payload may contain zero bytes and need not end in
  // one.
  stored.payload =
      std::string_view(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  stored.storedAt = meta->Timestamp;
  stored.sequence = meta->Sequence.Stream;
  stored.pending = meta->NumPending;
  // The first delivery counts as 1, so 2 or more means that the record was sent again.
  stored.redelivered = meta->NumDelivered > 1;
  jsMsgMetaData_Destroy(meta);
  return true;
}

// On success the caller owns the subscription, and `closure` must outlive it. The handler runs on
// a thread of the client library and has to destroy each message it receives.
natsStatus subscribeAfter(natsSubscription** sub, jsCtx* js, const StreamSettings& settings,
                          const std::string& subject, std::uint64_t afterSequence,
                          natsMsgHandler onMessage, void* closure, std::string& error) {
  jsSubOptions options;
  jsSubOptions_Init(&options);
  options.Stream = settings.name.c_str();
  options.Ordered = true;
  options.Config.DeliverPolicy = js_DeliverByStartSequence;
  // After 41 delivery starts at 42. An `afterSequence` of 0 gives 1, the first sequence a stream
  // can have, and so everything still stored.
  options.Config.OptStartSeq = afterSequence + 1;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s =
      js_Subscribe(sub, js, subject.c_str(), onMessage, closure, nullptr, &options, &code);
  if (s != NATS_OK) error = "не удалось подписаться на поток: " + jetStreamError(s, code);
  return s;
}

}  // namespace emu
