#include "lib/natsconn.h"

#include <nats/nats.h>

#include <array>
#include <vector>

#include "lib/logger.h"
#include "lib/natsurl.h"

namespace emu {

namespace {

constexpr int64_t kCloseFlushTimeoutMs = 2000;
constexpr int64_t kWriteDeadlineMs = 5000;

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

void onServerError(natsConnection* nc, natsSubscription*, natsStatus status, void*) {
  const char* text = nats_GetLastError(nullptr);
  std::string serverText = text != nullptr && *text != '\0' ? text : natsStatus_GetText(status);
  uint64_t id = 0;
  natsConnection_GetClientID(nc, &id);
  writeStderr(asyncErrorLine(serverText, id));
}

struct OptionsDeleter {
  void operator()(natsOptions* o) const { natsOptions_Destroy(o); }
};
using OptionsPtr = std::unique_ptr<natsOptions, OptionsDeleter>;

natsStatus configure(natsOptions* opts, const ServerList& servers) {
  natsStatus s = natsOptions_SetMaxReconnect(opts, -1);
  if (s == NATS_OK) s = natsOptions_SetErrorHandler(opts, onServerError, nullptr);
  if (s == NATS_OK) s = natsOptions_SetWriteDeadline(opts, kWriteDeadlineMs);
  if (s == NATS_OK && servers.wantsTLS) s = natsOptions_SetSecure(opts, true);
  if (s == NATS_OK && !servers.urls.empty()) {
    std::vector<const char*> urls;
    for (const std::string& url : servers.urls) urls.push_back(url.c_str());
    s = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
  }
  return s;
}

}  // namespace

struct NatsConnection::Handle {
  natsConnection* nc = nullptr;
};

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

std::string asyncErrorLine(std::string_view serverText, unsigned long long connectionID) {
  std::string line = "nats: ";
  line.append(serverText);
  line += " on connection [" + std::to_string(connectionID) + "]\n";
  return line;
}

std::unique_ptr<NatsConnection> NatsConnection::connect(std::string_view serverListText,
                                                        std::string& error) {
  natsOptions* raw = nullptr;
  natsStatus s = natsOptions_Create(&raw);
  OptionsPtr opts(raw);
  if (s == NATS_OK) s = configure(opts.get(), parseServerList(serverListText));
  auto handle = std::make_unique<Handle>();
  if (s == NATS_OK) s = natsConnection_Connect(&handle->nc, opts.get());
  if (s != NATS_OK) {
    error = natsErrorText(s);
    return nullptr;
  }
  return std::unique_ptr<NatsConnection>(new NatsConnection(std::move(handle)));
}

NatsConnection::NatsConnection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

NatsConnection::~NatsConnection() { close(); }

std::string NatsConnection::publish(const std::string& subject, std::string_view payload) {
  natsStatus s = natsConnection_Publish(handle_->nc, subject.c_str(), payload.data(),
                                        static_cast<int>(payload.size()));
  return s == NATS_OK ? std::string() : natsErrorText(s);
}

void NatsConnection::close() {
  if (handle_->nc == nullptr) return;
  if (natsConnection_Status(handle_->nc) == NATS_CONN_STATUS_CONNECTED) {
    natsConnection_FlushTimeout(handle_->nc, kCloseFlushTimeoutMs);
  }
  natsConnection_Close(handle_->nc);
  natsConnection_Destroy(handle_->nc);
  handle_->nc = nullptr;
}

}  // namespace emu
