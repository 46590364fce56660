// The -nats text as anyone might type it. Every URL handed to the client is
// non-empty, has a scheme, carries no blank at either end and no comma (the
// client misbehaves on blank entries); and the masked text for the log shows
// each entry as written except the secret the client would send: the
// password after "user:", or the whole token, up to the last "@".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/property.h"
#include "lib/natsurl.h"

using fuzzcheck::require;
using fuzzcheck::splitAt;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void checkServerList(std::string_view text) {
  emu::ServerList list = emu::parseServerList(text);
  bool sawTLS = false;
  for (const std::string& url : list.urls) {
    require(!url.empty(), "no URL is empty");
    require(url.find("://") != std::string::npos, "every URL has a scheme");
    require(!isBlank(url.front()) && !isBlank(url.back()), "no URL has a blank at either end");
    require(url.find(',') == std::string::npos, "no URL holds a comma");
    sawTLS = sawTLS || url.starts_with("tls://");
  }
  require(list.wantsTLS == sawTLS, "TLS is wanted exactly when an entry says tls://");
}

// An entry as the client reads it: the scheme ends at the first "://", the
// credentials at the last "@" after it, and a ":" in them ends the user name
// and starts the password; credentials without ":" are a token.
struct ClientView {
  std::string_view beforeCredentials;  // all of an entry without credentials
  bool hasCredentials = false;
  std::string_view user;    // with its ":", empty for a token
  std::string_view secret;  // the password or the token
  std::string_view host;    // from the "@" on
};

ClientView readAsTheClient(std::string_view entry) {
  std::size_t scheme = entry.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t at = entry.rfind('@');
  if (at == std::string_view::npos || at < start) return {entry, false, {}, {}, {}};
  std::string_view credentials = entry.substr(start, at - start);
  std::size_t colon = credentials.find(':');
  std::size_t userLength = colon == std::string_view::npos ? 0 : colon + 1;
  return {entry.substr(0, start), true, credentials.substr(0, userLength),
          credentials.substr(userLength), entry.substr(at)};
}

void checkEntryMasked(std::string_view written, std::string_view shown) {
  ClientView before = readAsTheClient(written);
  ClientView after = readAsTheClient(shown);
  require(after.beforeCredentials == before.beforeCredentials &&
              after.hasCredentials == before.hasCredentials && after.user == before.user &&
              after.host == before.host,
          "masking changes nothing but the secret");
  require(after.secret == (before.hasCredentials ? "xxxxx" : ""),
          "every password and token is hidden");
}

void checkMasking(std::string_view text) {
  std::string masked = emu::maskCredentials(text);
  std::vector<std::string_view> written = splitAt(text, ',');
  std::vector<std::string_view> shown = splitAt(masked, ',');
  require(written.size() == shown.size(), "masking keeps every entry");
  for (std::size_t i = 0; i < written.size(); ++i) {
    checkEntryMasked(written[i], shown[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkServerList(text);
  checkMasking(text);
  return 0;
}
