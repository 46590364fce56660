/*
 * Judges a stream from the facts already gathered and words the result for the watcher's user.
 * planStream tries its refusals in a fixed order and returns at the first that applies, so each
 * later check can rely on what the earlier ones ruled out. The subject check and its message draw
 * on the two local helpers. Nothing here talks to the server or keeps state.
 */
#include "cmd/watch/core/stream_plan.h"

#include "lib/natssubject.h"

namespace emu {

namespace {

// One kept subject must cover the whole watched subject by itself; several that cover it only
// between them do not count.
bool keepsSubject(const StreamFacts& facts, std::string_view subject) {
  for (const std::string& kept : facts.subjects) {
    if (subjectCovers(kept, subject)) return true;
  }
  return false;
}

std::string listed(const std::vector<std::string>& subjects) {
  std::string text;
  for (const std::string& s : subjects) text += (text.empty() ? "" : ", ") + s;
  return text.empty() ? "никаких" : text;
}

}  // namespace

StreamPlan planStream(const StreamFacts& facts, std::string_view stream, std::string_view subject) {
  std::string name(stream);
  // Asked first: without JetStream `exists` says nothing, and its default of false would lead to
  // kMake.
  if (!facts.jetStream) {
    return {StreamStep::kRefuse,
            "на сервере NATS не включён JetStream: запустите nats-server с -js (или с "
            "jetstream {} в его настройках) либо наблюдайте без -stream"};
  }
  // Must precede the subject check, since a missing stream has an empty subject list and would be
  // refused instead of made.
  if (!facts.exists) return {StreamStep::kMake, {}};
  if (!keepsSubject(facts, subject)) {
    return {StreamStep::kRefuse, "поток " + name + " не хранит тему " + std::string(subject) +
                                     " (его темы: " + listed(facts.subjects) +
                                     "): назовите в -stream другой поток или добавьте эту тему "
                                     "в его темы"};
  }
  // The sign is tested before the cast, which would turn -1, no limit, into a huge unsigned
  // number. With a limit of 4096, 4096 bytes are full and 4095 are not.
  bool full = facts.maxBytes >= 0 && facts.bytes >= static_cast<std::uint64_t>(facts.maxBytes);
  // A full stream that drops its oldest records still takes new ones, so it falls through to kUse.
  if (full && facts.discardNew) {
    return {StreamStep::kRefuse, "поток " + name + " заполнен (" + std::to_string(facts.bytes) +
                                     " байт при пределе " + std::to_string(facts.maxBytes) +
                                     ") и не принимает новых записей: поднимите его предел "
                                     "max_bytes или очистите его"};
  }
  return {StreamStep::kUse, {}};
}

std::string streamMadeText(std::string_view stream, std::string_view subject,
                           const StreamBounds& bounds) {
  // The copies are named only above one: 3 replicas add ", в 3 копиях", 1 adds nothing.
  return "создан поток " + std::string(stream) + ": тема " + std::string(subject) +
         ", в файлах, записи не старше " + formatDuration(bounds.maxAge) + ", не больше " +
         std::to_string(bounds.maxBytes) + " байт" +
         (bounds.replicas > 1 ? ", в " + std::to_string(bounds.replicas) + " копиях" : "");
}

}  // namespace emu
