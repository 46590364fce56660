#include "cmd/watch/io/metrics_endpoint.h"

#include <unistd.h>

#include <initializer_list>
#include <string_view>

#include <microhttpd.h>
#include <zlib.h>

#include "cmd/watch/io/listen_socket.h"
#include "cmd/watch/text/landing_page.h"
#include "cmd/watch/text/metrics_page.h"

namespace emu {

// At the level that costs least for what it saves on a text this
// repetitive.
std::optional<std::string> gzipped(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

namespace {

// Whether the scraper takes gzip: a "gzip" coding in Accept-Encoding not
// turned away with q=0.
bool acceptsGzip(std::string_view accept) {
  while (!accept.empty()) {
    std::size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    std::size_t semicolon = item.find(';');
    std::string_view coding = item.substr(0, semicolon);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
      coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
      coding.remove_suffix(1);
    if (coding != "gzip" && coding != "x-gzip") continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view params = item.substr(semicolon + 1);
    std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view weight = params.substr(q + 2);
    return !(weight.starts_with("0") &&
             weight.find_first_of("123456789") == std::string_view::npos);
  }
  return false;
}

MHD_Result queue(MHD_Connection* connection, unsigned status, const std::string& body,
                 std::initializer_list<std::pair<const char*, const char*>> headers) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : headers) MHD_add_response_header(response, name, value);
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

constexpr const char* kTextFormat = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kHTML = "text/html; charset=utf-8";

MHD_Result answerMetrics(MHD_Connection* connection, const WatchMetrics& m) {
  std::string page = metricsPage(m);
  const char* accept =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  if (accept != nullptr && acceptsGzip(accept)) {
    if (std::optional<std::string> packed = gzipped(page)) {
      return queue(connection, MHD_HTTP_OK, *packed,
                   {{MHD_HTTP_HEADER_CONTENT_TYPE, kTextFormat},
                    {MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip"},
                    {MHD_HTTP_HEADER_VARY, "Accept-Encoding"}});
    }
  }
  return queue(
      connection, MHD_HTTP_OK, page,
      {{MHD_HTTP_HEADER_CONTENT_TYPE, kTextFormat}, {MHD_HTTP_HEADER_VARY, "Accept-Encoding"}});
}

}  // namespace

// The server is libmicrohttpd's, one thread polling every connection with
// epoll: a connection that is idle or slow costs a slot, never a scrape's
// turn, and those silent past the timeout are closed. It keeps an HTTP/1.1
// connection open for the next request unless the client asks to close it,
// as every answer here has its length; HEAD gets GET's head alone.
struct MetricsEndpoint::Parts {
  MetricsEndpoint::Source source;
  int port = 0;
  std::string host;
  MHD_Daemon* daemon = nullptr;

  // libmicrohttpd calls this first with the request's head alone, then
  // with each part of its body, then once with nothing left. An answer
  // queued on the first call leaves the rest of the request unread, and
  // the connection is closed after it: so a GET or HEAD is answered on the
  // last call, and its connection kept. A refused method is answered at
  // once, its body unread, and closing its connection is right.
  static MHD_Result answer(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char*, std::size_t* bodyPartSize,
                           void** request) {
    std::string_view verb = method;
    if (verb != "GET" && verb != "HEAD") {
      return queue(
          connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n",
          {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}, {MHD_HTTP_HEADER_CONTENT_TYPE, kPlainText}});
    }
    if (*request == nullptr) {
      *request = self;  // its head has come
      return MHD_YES;
    }
    if (*bodyPartSize != 0) {
      *bodyPartSize = 0;  // a body a GET has no use for, taken and dropped
      return MHD_YES;
    }
    std::string_view path = url;
    const Source& source = static_cast<Parts*>(self)->source;
    if (path == "/metrics") return answerMetrics(connection, source());
    if (path == "/") {
      return queue(connection, MHD_HTTP_OK, landingPage(source()),
                   {{MHD_HTTP_HEADER_CONTENT_TYPE, kHTML}});
    }
    // As a liveness probe: it answers while the process serves, and asks
    // nothing of the watch, whose judgement is /metrics' to tell.
    if (path == "/-/healthy") {
      return queue(connection, MHD_HTTP_OK, "emulator-watch is healthy.\n",
                   {{MHD_HTTP_HEADER_CONTENT_TYPE, kPlainText}});
    }
    return queue(connection, MHD_HTTP_NOT_FOUND,
                 "not found: the pages are /, /metrics and /-/healthy\n",
                 {{MHD_HTTP_HEADER_CONTENT_TYPE, kPlainText}});
  }
};

std::unique_ptr<MetricsEndpoint> MetricsEndpoint::open(const std::string& address, Source source,
                                                       std::string& error) {
  std::optional<ListeningSocket> socket = openListeningSocket(address, error);
  if (!socket) return nullptr;
  auto parts = std::make_unique<Parts>();
  parts->source = std::move(source);
  parts->port = socket->port;
  parts->host = socket->host;
  parts->daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr,
                                   &Parts::answer, parts.get(), MHD_OPTION_LISTEN_SOCKET,
                                   socket->fd, MHD_OPTION_CONNECTION_TIMEOUT, 10u,
                                   MHD_OPTION_CONNECTION_LIMIT, 512u, MHD_OPTION_END);
  if (parts->daemon == nullptr) {
    close(socket->fd);
    error = "не удалось запустить HTTP-сервер";
    return nullptr;
  }
  return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(std::move(parts)));
}

MetricsEndpoint::MetricsEndpoint(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// The polling thread is woken through its own pipe and ends at once; once
// it has, no scrape is left to reach the source.
MetricsEndpoint::~MetricsEndpoint() { MHD_stop_daemon(parts_->daemon); }

int MetricsEndpoint::port() const { return parts_->port; }

const std::string& MetricsEndpoint::host() const { return parts_->host; }
}  // namespace emu
