#include "cmd/watch/io/metrics_endpoint.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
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

// The connections the server holds, each with the time its exchange (a
// request, then its answer) began, so that none is held longer than an
// exchange may take, and a newcomer is never turned away for slots that
// others hold: libmicrohttpd's own timeout is reset by every byte, so a
// request sent a byte at a time would keep its slot for ever, and its
// limits turn the newcomer away, who may be the scraper.
//
// libmicrohttpd's thread tells it of each connection and its exchanges;
// the sweeper's thread closes those past their time. A connection is
// closed by shutting its socket down, which libmicrohttpd sees as the
// client's end; its descriptor is closed only after it has been told
// closed(), so none is shut that may be another's by then.
class Slots {
 public:
  explicit Slots(const EndpointLimits& limits) : limits_(limits) {}

  // A connection has been taken: if its address, or the server, is at its
  // limit, the connection there longest in its exchange makes room, one
  // still waiting for its request first.
  void opened(MHD_Connection* connection) {
    std::lock_guard lock(mu_);
    Slot slot{socketOf(connection), peerOf(connection), Clock::now()};
    std::size_t ofPeer = 0, held = 0;
    for (const auto& [c, other] : slots_) {
      if (other.shut) continue;
      ++held;
      if (other.peer == slot.peer) ++ofPeer;
    }
    if (ofPeer >= limits_.perAddress) {
      makeRoom(&slot.peer);
    } else if (held >= limits_.connections) {
      makeRoom(nullptr);
    }
    slots_.emplace(connection, std::move(slot));
    wake_.notify_one();  // its time may run out first
  }

  // Its request has come whole: from now on it has the answer's time.
  void requestCame(MHD_Connection* connection) { restart(connection, true); }

  // Its answer has ended: a kept connection's next exchange begins.
  void answered(MHD_Connection* connection) { restart(connection, false); }

  void closed(MHD_Connection* connection) {
    std::lock_guard lock(mu_);
    slots_.erase(connection);
  }

  // Until stop(): closes each connection as its time runs out.
  void sweep() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      Clock::time_point now = Clock::now(), next = Clock::time_point::max();
      for (auto& [connection, slot] : slots_) {
        if (slot.shut) continue;
        Clock::time_point due = slot.began +
                                (slot.answering ? limits_.answerTime : limits_.requestTime);
        if (due <= now) {
          shut(slot);
        } else {
          next = std::min(next, due);
        }
      }
      if (next == Clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }

  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    wake_.notify_one();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    int fd = -1;
    std::string peer;  // the client's address, without its port
    Clock::time_point began;
    bool answering = false;
    bool shut = false;
  };

  static int socketOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info == nullptr ? -1 : info->connect_fd;
  }

  static std::string peerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET6) {
      const auto* six = reinterpret_cast<const sockaddr_in6*>(address);
      return std::string(reinterpret_cast<const char*>(&six->sin6_addr), sizeof six->sin6_addr);
    }
    const auto* four = reinterpret_cast<const sockaddr_in*>(address);
    return std::string(reinterpret_cast<const char*>(&four->sin_addr), sizeof four->sin_addr);
  }

  void restart(MHD_Connection* connection, bool answering) {
    std::lock_guard lock(mu_);
    auto found = slots_.find(connection);
    if (found == slots_.end()) return;
    found->second.began = Clock::now();
    found->second.answering = answering;
    wake_.notify_one();  // its new time may run out first
  }

  // Shuts the connection of `peer` (of any peer when null) that has been
  // longest in its exchange, one waiting for its request before one being
  // answered.
  void makeRoom(const std::string* peer) {
    Slot* victim = nullptr;
    for (auto& [connection, slot] : slots_) {
      if (slot.shut || (peer != nullptr && slot.peer != *peer)) continue;
      if (victim == nullptr ||
          std::pair(slot.answering, slot.began) < std::pair(victim->answering, victim->began)) {
        victim = &slot;
      }
    }
    if (victim != nullptr) shut(*victim);
  }

  static void shut(Slot& slot) {
    shutdown(slot.fd, SHUT_RDWR);
    slot.shut = true;
  }

  const EndpointLimits limits_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::unordered_map<MHD_Connection*, Slot> slots_;
  bool stopped_ = false;
};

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
  std::unique_ptr<Slots> slots;
  std::thread sweeper;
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
    Parts& parts = *static_cast<Parts*>(self);
    std::string_view verb = method;
    if (verb != "GET" && verb != "HEAD") {
      parts.slots->requestCame(connection);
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
    parts.slots->requestCame(connection);
    std::string_view path = url;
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

  static void connectionEvent(void* self, MHD_Connection* connection, void**,
                              MHD_ConnectionNotificationCode code) {
    Slots& slots = *static_cast<Parts*>(self)->slots;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      slots.opened(connection);
    } else {
      slots.closed(connection);
    }
  }

  static void requestEnded(void* self, MHD_Connection* connection, void**,
                           MHD_RequestTerminationCode) {
    static_cast<Parts*>(self)->slots->answered(connection);
  }
};

std::unique_ptr<MetricsEndpoint> MetricsEndpoint::open(const std::string& address, Source source,
                                                       std::string& error,
                                                       const EndpointLimits& limits) {
  std::optional<ListeningSocket> socket = openListeningSocket(address, error);
  if (!socket) return nullptr;
  auto parts = std::make_unique<Parts>();
  parts->source = std::move(source);
  parts->port = socket->port;
  parts->host = socket->host;
  parts->slots = std::make_unique<Slots>(limits);
  // libmicrohttpd's limits stand behind the slots' own, past them by as
  // many connections as it takes before the ones shut to make room are
  // closed: it turns away a connection past them, and stops taking any at
  // its total.
  constexpr unsigned kSpare = 64;
  parts->daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &Parts::answer, parts.get(),
      MHD_OPTION_LISTEN_SOCKET, socket->fd, MHD_OPTION_CONNECTION_TIMEOUT, 10u,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits.connections) + kSpare,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(limits.perAddress) + kSpare,
      MHD_OPTION_NOTIFY_CONNECTION, &Parts::connectionEvent, parts.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &Parts::requestEnded, parts.get(), MHD_OPTION_END);
  if (parts->daemon == nullptr) {
    close(socket->fd);
    error = "не удалось запустить HTTP-сервер";
    return nullptr;
  }
  parts->sweeper = std::thread([slots = parts->slots.get()] { slots->sweep(); });
  return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(std::move(parts)));
}

MetricsEndpoint::MetricsEndpoint(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// The sweeper ends first, so that it shuts nothing the server closes as
// it stops. The polling thread is woken through its own pipe and ends at
// once; once it has, no scrape is left to reach the source.
MetricsEndpoint::~MetricsEndpoint() {
  parts_->slots->stop();
  parts_->sweeper.join();
  MHD_stop_daemon(parts_->daemon);
}

int MetricsEndpoint::port() const { return parts_->port; }

const std::string& MetricsEndpoint::host() const { return parts_->host; }
}  // namespace emu
