#include "lib/natserrors.h"

#include <gtest/gtest.h>
#include <nats/nats.h>

namespace emu {
namespace {

TEST(NatsErrorText, GivesTheTextsTheManualNames) {
  EXPECT_EQ(natsErrorText(NATS_NO_SERVER), "nats: no servers available for connection");
  EXPECT_EQ(natsErrorText(NATS_INSUFFICIENT_BUFFER), "nats: outbound buffer limit exceeded");
  EXPECT_EQ(natsErrorText(NATS_CONNECTION_CLOSED), "nats: connection closed");
  EXPECT_EQ(natsErrorText(NATS_TIMEOUT), "nats: timeout");
  EXPECT_EQ(natsErrorText(NATS_CONNECTION_AUTH_FAILED), "nats: authorization violation");
  EXPECT_EQ(natsErrorText(NATS_SECURE_CONNECTION_WANTED), "nats: secure connection not available");
}

TEST(NatsErrorText, EveryStatusReadsAsOneLowerCaseNatsText) {
  for (int status = NATS_ERR; status <= NATS_MISSED_HEARTBEAT; ++status) {
    std::string text = natsErrorText(status);
    ASSERT_EQ(text.rfind("nats: ", 0), 0u) << status;
    EXPECT_GT(text.size(), 6u) << status;
    for (char c : text) {
      EXPECT_FALSE(c >= 'A' && c <= 'Z') << text;
      EXPECT_NE(c, '\n') << text;
    }
  }
}

TEST(ConnectErrorText, AddsTheReasonOfATLSFailureOnly) {
  struct Case {
    natsStatus status;
    const char* lastError;
    const char* want;
  };
  const Case cases[] = {
      {NATS_SSL_ERROR,
       "(conn.c:733): SSL handshake error: 62:hostname mismatch:expected=localhost:cert=/CN=other",
       "nats: ssl error: hostname mismatch:expected=localhost:cert=/CN=other"},
      {NATS_SSL_ERROR,
       "(conn.c:733): SSL handshake error: 20:unable to get local issuer certificate",
       "nats: ssl error: unable to get local issuer certificate"},
      {NATS_SSL_ERROR, "(conn.c:733): SSL handshake error: no code here",
       "nats: ssl error: no code here"},
      {NATS_SSL_ERROR, "(conn.c:512): unable to create SSL context", "nats: ssl error"},
      {NATS_SSL_ERROR, "", "nats: ssl error"},
      // Other failures keep their text, whatever the detail says.
      {NATS_NO_SERVER, "(comsock.c:200): SSL handshake error: 62:hostname mismatch",
       "nats: no servers available for connection"},
      {NATS_TIMEOUT, "", "nats: timeout"},
  };
  for (const Case& c : cases) EXPECT_EQ(connectErrorText(c.status, c.lastError), c.want);
}

TEST(AsyncErrorLine, NamesTheConnection) {
  EXPECT_EQ(
      asyncErrorLine("Permissions Violation for Publish to \"korvo.metrics.pbx-02\"", 7),
      "nats: Permissions Violation for Publish to \"korvo.metrics.pbx-02\" on connection [7]\n");
}

}  // namespace
}  // namespace emu
