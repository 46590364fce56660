#include "cmd/watch/io/metrics_endpoint.h"

#include <unistd.h>

#include <cctype>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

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
// turned away with q=0. Codings and their parameters are read in any case,
// as HTTP has them.
bool acceptsGzip(std::string_view header) {
  std::string lowered(header);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view accept = lowered;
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

// A page as its readers share it: made once, never changed, and freed
// when the last answer that sends it has ended.
using SharedPage = std::shared_ptr<const std::string>;

// The pages of one kind (/metrics plain or gzipped) still being sent. A
// scrape gets a page of its own, made for it, unless kMostPagesAtOnce are
// still being sent: then it shares the newest of them. However many
// readers there are, and however slowly they read, they hold no more than
// that many pages; and a scraper that comes after the others have read
// theirs is never given an older page than its own.
class PagesInFlight {
 public:
  // Only the endpoint's thread calls this; the pages' last references may
  // be dropped on any thread.
  SharedPage page(const std::function<std::string()>& make) {
    std::erase_if(sent_, [](const std::weak_ptr<const std::string>& p) { return p.expired(); });
    if (sent_.size() >= kMostPagesAtOnce) {
      if (SharedPage newest = sent_.back().lock()) return newest;
    }
    auto made = std::make_shared<const std::string>(make());
    sent_.push_back(made);
    return made;
  }

 private:
  static constexpr std::size_t kMostPagesAtOnce = 3;
  std::vector<std::weak_ptr<const std::string>> sent_;  // oldest first
};

// An answer whose body is `page`, held by the answer and let go when
// libmicrohttpd has done with it.
MHD_Response* sharedResponse(SharedPage page) {
  auto* held = new SharedPage(std::move(page));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      (*held)->size(), const_cast<char*>((*held)->data()),
      [](void* holder) { delete static_cast<SharedPage*>(holder); }, held);
  if (response == nullptr) delete held;
  return response;
}

MHD_Result queueResponse(MHD_Connection* connection, unsigned status, MHD_Response* response,
                         std::initializer_list<std::pair<const char*, const char*>> headers) {
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : headers) MHD_add_response_header(response, name, value);
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

constexpr const char* kTextFormat = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kHTML = "text/html; charset=utf-8";

// A small answer of its own, copied into the response.
MHD_Result queue(MHD_Connection* connection, unsigned status, const std::string& body,
                 std::initializer_list<std::pair<const char*, const char*>> headers) {
  return queueResponse(connection, status,
                       MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                       MHD_RESPMEM_MUST_COPY),
                       headers);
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
  PagesInFlight plainPages;
  PagesInFlight gzippedPages;  // empty when zlib failed

  // The page for a scraper that takes gzip packed, as gzip, and plain for
  // any other, from pages shared between the scrapes being answered.
  MHD_Result answerMetrics(MHD_Connection* connection) {
    const char* accept =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    if (accept != nullptr && acceptsGzip(accept)) {
      SharedPage packed =
          gzippedPages.page([&] { return gzipped(metricsPage(source())).value_or(""); });
      if (!packed->empty()) {
        return queueResponse(connection, MHD_HTTP_OK, sharedResponse(packed),
                             {{MHD_HTTP_HEADER_CONTENT_TYPE, kTextFormat},
                              {MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip"},
                              {MHD_HTTP_HEADER_VARY, "Accept-Encoding"}});
      }
    }
    return queueResponse(
        connection, MHD_HTTP_OK,
        sharedResponse(plainPages.page([&] { return metricsPage(source()); })),
        {{MHD_HTTP_HEADER_CONTENT_TYPE, kTextFormat}, {MHD_HTTP_HEADER_VARY, "Accept-Encoding"}});
  }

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
    Parts& parts = *static_cast<Parts*>(self);
    if (path == "/metrics") return parts.answerMetrics(connection);
    if (path == "/") {
      return queue(connection, MHD_HTTP_OK, landingPage(parts.source()),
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
