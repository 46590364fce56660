#include "lib/natserrors.h"

#include <nats/nats.h>

#include <array>

namespace emu {

namespace {

struct StatusText {
  natsStatus status;
  std::string_view text;
};

constexpr std::array<StatusText, 8> kStatusTexts{{
    {NATS_NO_SERVER, "nats: no servers available for connection"},
    {NATS_CONNECTION_CLOSED, "nats: connection closed"},
    {NATS_DRAINING, "nats: connection draining"},
    {NATS_INSUFFICIENT_BUFFER, "nats: outbound buffer limit exceeded"},
    {NATS_MAX_PAYLOAD, "nats: maximum payload exceeded"},
    {NATS_INVALID_SUBJECT, "nats: invalid subject"},
    {NATS_TIMEOUT, "nats: timeout"},
    {NATS_CONNECTION_AUTH_FAILED, "nats: authorization violation"},
}};

// "SSL handshake error: 62:hostname mismatch:..." -> "hostname mismatch:...";
// empty when the detail is not of that form.
std::string_view tlsReason(std::string_view lastError) {
  constexpr std::string_view kMarker = "SSL handshake error: ";
  std::size_t at = lastError.find(kMarker);
  if (at == std::string_view::npos) return {};
  std::string_view reason = lastError.substr(at + kMarker.size());
  std::size_t digits = 0;
  while (digits < reason.size() && reason[digits] >= '0' && reason[digits] <= '9') ++digits;
  if (digits > 0 && digits < reason.size() && reason[digits] == ':') {
    reason.remove_prefix(digits + 1);
  }
  return reason;
}

}  // namespace

std::string natsErrorText(int status) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.status == status) return std::string(entry.text);
  }
  std::string text = "nats: ";
  for (const char* c = natsStatus_GetText(static_cast<natsStatus>(status)); *c != '\0'; ++c) {
    text += (*c >= 'A' && *c <= 'Z') ? static_cast<char>(*c - 'A' + 'a') : *c;
  }
  return text;
}

std::string connectErrorText(int status, std::string_view lastError) {
  std::string text = natsErrorText(status);
  std::string_view reason = status == NATS_SSL_ERROR ? tlsReason(lastError) : std::string_view();
  if (!reason.empty()) text.append(": ").append(reason);
  return text;
}

std::string asyncErrorLine(std::string_view serverText, unsigned long long connectionID) {
  std::string line = "nats: ";
  line.append(serverText);
  line += " on connection [" + std::to_string(connectionID) + "]\n";
  return line;
}

}  // namespace emu
