#include "lib/natserrors.h"

#include <gtest/gtest.h>
#include <nats/nats.h>

namespace emu {
namespace {

TEST(NatsErrorText, GivesTheTextsUsersOfNATSKnow) {
  struct Case {
    natsStatus status;
    const char* want;
  };
  const Case cases[] = {
      {NATS_NO_SERVER, "nats: no servers available for connection"},
      {NATS_CONNECTION_CLOSED, "nats: connection closed"},
      {NATS_DRAINING, "nats: connection draining"},
      {NATS_INSUFFICIENT_BUFFER, "nats: outbound buffer limit exceeded"},
      {NATS_MAX_PAYLOAD, "nats: maximum payload exceeded"},
      {NATS_INVALID_SUBJECT, "nats: invalid subject"},
      {NATS_TIMEOUT, "nats: timeout"},
      {NATS_CONNECTION_AUTH_FAILED, "nats: authorization violation"},
      // Anything else: the library's own text in lower case.
      {NATS_INVALID_ARG, "nats: invalid argument"},
      {NATS_SSL_ERROR, "nats: ssl error"},
  };
  for (const Case& c : cases) EXPECT_EQ(natsErrorText(c.status), c.want);
}

TEST(AsyncErrorLine, NamesTheConnection) {
  EXPECT_EQ(asyncErrorLine("Permissions Violation for Publish to \"korvo.metrics.pbx-02\"", 7),
            "nats: Permissions Violation for Publish to \"korvo.metrics.pbx-02\" on connection [7]\n");
}

}  // namespace
}  // namespace emu
