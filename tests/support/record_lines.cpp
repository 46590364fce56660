/*
 * Splits a log into lines, names the node a line is about and compares logged lines with received
 * records. align() takes one node's lines and records, both in order, and matches them from the
 * front and then from the back, so that a single run of lost records is left between the two.
 */
#include "tests/support/record_lines.h"

#include <optional>

namespace emu::testing {

std::vector<Line> linesWithOffsets(const std::string& text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  // Text after the last newline is left out, as an unfinished line: "a\nbc" gives only "a" at 0.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back({start, text.substr(start, nl - start)});
  }
  return lines;
}

std::string recordLineNode(const std::string& message) {
  if (std::optional<SentLine> sent = parseSentLine(message)) return sent->node;
  if (message.rfind(kRefusalPrefix, 0) != 0) return "";
  // Without a colon, the count computed from npos is still far larger than the message, so substr
  // gives all the text after the prefix.
  std::size_t colon = message.find(':', kRefusalPrefix.size());
  return message.substr(kRefusalPrefix.size(), colon - kRefusalPrefix.size());
}

bool carries(const SentLine& logged, const Record& r) {
  SentLine want = expectedLine(r);
  return logged.node == want.node && logged.calls == want.calls &&
         logged.maxCalls == want.maxCalls && logged.idle == want.idle && logged.load == want.load &&
         logged.fail == want.fail && logged.status == want.status;
}

Alignment align(const std::vector<SentLine>& logged, const std::vector<Record>& received) {
  Alignment a;
  // All fields stay 0 here, so lost() is 0 even if lines were logged.
  if (received.empty()) return a;
  while (a.start < logged.size() && !carries(logged[a.start], received[0])) ++a.start;
  while (a.head < received.size() && a.start + a.head < logged.size() &&
         carries(logged[a.start + a.head], received[a.head])) {
    ++a.head;
  }
  // The bounds keep the tail from counting again what the head took. Logged A B C D E and received
  // A B E give head 2, tail 1 and the hole [2, 4), so lost() is 2. If the first record matches no
  // line, start is logged.size() and head and tail are 0; lost() is then 0 too, so it means
  // something only when head + tail covers the records.
  while (a.tail < received.size() - a.head && a.tail < logged.size() - a.start - a.head &&
         carries(logged[logged.size() - 1 - a.tail], received[received.size() - 1 - a.tail])) {
    ++a.tail;
  }
  a.holeFrom = a.start + a.head;
  a.holeTo = logged.size() - a.tail;
  return a;
}

}  // namespace emu::testing
