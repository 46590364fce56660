#include "cmd/watch/io/metrics_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/watch/text/landing_page.h"
#include "cmd/watch/text/metrics_page.h"
#include "tests/support/sample_watch_metrics.h"

namespace emu {
namespace {

using testing::fleet;

// A connection to the endpoint on a loopback address of `family`, with a
// read timeout so that a server that holds it back fails the test, not
// hangs it; -1 when it cannot connect.
int connectTo(int family, int port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// `request` sent whole; the whole answer, head and body, until the server
// closes or the read times out.
std::string talk(int port, const std::string& request, int family = AF_INET) {
  int fd = connectTo(family, port);
  if (fd < 0) return {};
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return {};
  }
  std::string answer;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

std::string request(const std::string& method, const std::string& path,
                    const std::string& headers = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers +
         "\r\n";
}

std::string httpGet(int port, const std::string& path) { return talk(port, request("GET", path)); }

std::string headOf(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n\r\n") + 4);
}
std::string bodyOf(const std::string& answer) {
  std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::unique_ptr<MetricsEndpoint> openFleet(const std::string& address) {
  std::string error;
  auto endpoint = MetricsEndpoint::open(
      address, [] { return fleet(); }, error);
  EXPECT_NE(endpoint, nullptr) << address << ": " << error;
  return endpoint;
}

TEST(MetricsEndpoint, ServesAFreshPageOnEveryScrape) {
  std::atomic<int> scrapes = 0;
  std::string error;
  auto endpoint = MetricsEndpoint::open(
      "127.0.0.1:0",
      [&] {
        WatchMetrics m = fleet();
        m.records = ++scrapes;
        return m;
      },
      error);
  ASSERT_NE(endpoint, nullptr) << error;
  ASSERT_GT(endpoint->port(), 0);

  std::string first = httpGet(endpoint->port(), "/metrics");
  EXPECT_NE(first.find("200 OK"), std::string::npos) << first;
  EXPECT_NE(first.find("Content-Type: text/plain"), std::string::npos) << first;
  EXPECT_NE(first.find("\nkorvo_watch_records_total 1\n"), std::string::npos) << first;
  std::string second = httpGet(endpoint->port(), "/metrics");
  EXPECT_NE(second.find("\nkorvo_watch_records_total 2\n"), std::string::npos) << second;
  EXPECT_NE(second.find("\nkorvo_node_active_calls{node=\"pbx-03\"} 250\n"), std::string::npos);
  EXPECT_EQ(httpGet(endpoint->port(), "/").find("korvo_"), std::string::npos);
}

// Every usual form of address, IPv6 included, answers a scrape on what it
// names, and its server stops within half a second, leaving nothing
// listening.
TEST(MetricsEndpoint, TakesEveryAddressFormAndStopsWithinHalfASecond) {
  struct Case {
    std::string address;
    std::vector<int> families;  // the loopback addresses it must answer on
  };
  const Case cases[] = {
      {"127.0.0.1:0", {AF_INET}},
      {"[::1]:0", {AF_INET6}},
      {":0", {AF_INET, AF_INET6}},
  };
  for (const Case& c : cases) {
    auto endpoint = openFleet(c.address);
    ASSERT_NE(endpoint, nullptr);
    int port = endpoint->port();
    for (int family : c.families) {
      std::string answer = talk(port, request("GET", "/metrics"), family);
      EXPECT_NE(answer.find(" 200 OK\r\n"), std::string::npos) << c.address << " " << family;
    }
    auto start = std::chrono::steady_clock::now();
    endpoint.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
        << c.address;
    for (int family : c.families) EXPECT_LT(connectTo(family, port), 0) << c.address;
  }
}

// The stop wakes the server's thread through its own pipe, not by a
// connection of its own to the listening address: bound to a loopback
// address other than 127.0.0.1, with a scraper's connection open and idle,
// it still stops within half a second.
TEST(MetricsEndpoint, StopsWithinHalfASecondOnAnyLoopbackAddressWithAConnectionOpen) {
  auto endpoint = openFleet("127.0.0.2:0");
  ASSERT_NE(endpoint, nullptr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(endpoint->port()));
  ASSERT_EQ(inet_pton(AF_INET, "127.0.0.2", &address.sin_addr), 1);
  int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(idle, 0);
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto start = std::chrono::steady_clock::now();
  endpoint.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  close(idle);
}

TEST(MetricsEndpoint, TakesAHostNameSuchAsLocalhost) {
  auto endpoint = openFleet("localhost:0");
  ASSERT_NE(endpoint, nullptr);
  std::string v4 = talk(endpoint->port(), request("GET", "/metrics"), AF_INET);
  std::string v6 = talk(endpoint->port(), request("GET", "/metrics"), AF_INET6);
  EXPECT_TRUE(v4.find(" 200 OK\r\n") != std::string::npos ||
              v6.find(" 200 OK\r\n") != std::string::npos)
      << v4 << v6;
}

// Connections that send nothing, and ones that send a byte a second, hold
// no scrape back: each is answered within a second.
TEST(MetricsEndpoint, IdleAndSlowConnectionsNeverHoldAScrapeBack) {
  auto endpoint = openFleet("127.0.0.1:0");
  ASSERT_NE(endpoint, nullptr);
  std::vector<int> idle, slow;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(connectTo(AF_INET, endpoint->port()));
    slow.push_back(connectTo(AF_INET, endpoint->port()));
  }
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    const std::string partial = "GET /metrics HTTP/1.1\r\n";
    for (std::size_t i = 0; !done.load(); i = (i + 1) % partial.size()) {
      for (int fd : slow) EXPECT_EQ(write(fd, &partial[i], 1), 1);
      for (int tick = 0; tick < 10 && !done.load(); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int scrape = 0; scrape < 3; ++scrape) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = httpGet(endpoint->port(), "/metrics");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << scrape;
    EXPECT_NE(answer.find(" 200 OK\r\n"), std::string::npos) << scrape;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  done = true;
  trickle.join();
  for (int fd : idle) close(fd);
  for (int fd : slow) close(fd);
}

// What the endpoint serves on each of its pages, for fleet().
struct Page {
  std::string path;
  std::string contentType;
  std::string body;
};
std::vector<Page> pages() {
  return {
      {"/metrics", "text/plain; version=0.0.4; charset=utf-8", metricsPage(fleet())},
      {"/", "text/html; charset=utf-8", landingPage(fleet())},
      {"/-/healthy", "text/plain; charset=utf-8", "emulator-watch is healthy.\n"},
  };
}

TEST(MetricsEndpoint, ServesEachPageWithItsTypeAndNothingElse) {
  auto endpoint = openFleet("127.0.0.1:0");
  ASSERT_NE(endpoint, nullptr);
  for (const Page& page : pages()) {
    std::string answer = httpGet(endpoint->port(), page.path);
    EXPECT_NE(answer.find(" 200 OK\r\n"), std::string::npos) << page.path << "\n" << answer;
    EXPECT_NE(headOf(answer).find("\r\nContent-Type: " + page.contentType + "\r\n"),
              std::string::npos)
        << page.path << "\n"
        << headOf(answer);
    EXPECT_EQ(bodyOf(answer), page.body) << page.path;
  }
  // Near misses of the pages, and what a browser asks beside a page.
  for (const char* path : {"/metrics/", "/index.html", "/-/healthy/", "/-/ready", "/favicon.ico",
                           "/METRICS", "//metrics"}) {
    std::string answer = httpGet(endpoint->port(), path);
    EXPECT_NE(answer.find(" 404 Not Found\r\n"), std::string::npos) << path << "\n" << answer;
    EXPECT_EQ(bodyOf(answer), "not found: the pages are /, /metrics and /-/healthy\n") << path;
  }
}

// HEAD is GET without its body; every other method is refused with the
// two that are allowed.
TEST(MetricsEndpoint, HeadHasNoBodyAndOtherMethodsAreNotAllowed) {
  auto endpoint = openFleet("127.0.0.1:0");
  ASSERT_NE(endpoint, nullptr);
  for (const Page& page : pages()) {
    std::string head = talk(endpoint->port(), request("HEAD", page.path));
    EXPECT_NE(head.find(" 200 OK\r\n"), std::string::npos) << page.path << "\n" << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(page.body.size()) + "\r\n"),
              std::string::npos)
        << page.path << "\n"
        << head;
    EXPECT_EQ(bodyOf(head), "") << page.path;
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
      std::string answer =
          talk(endpoint->port(), request(method, page.path, "Content-Length: 0\r\n"));
      EXPECT_NE(answer.find(" 405 "), std::string::npos) << method << " " << page.path << "\n"
                                                         << answer;
      EXPECT_NE(headOf(answer).find("\r\nAllow: GET, HEAD\r\n"), std::string::npos)
          << method << " " << page.path << "\n"
          << answer;
      EXPECT_EQ(bodyOf(answer), "only GET and HEAD\n") << method << " " << page.path;
    }
  }
}

// A client's side of one connection that it keeps for several requests, as
// a scraper or a browser does: it reads each answer by its Content-Length,
// not to the end of the connection.
class KeptConnection {
 public:
  explicit KeptConnection(int port) : fd_(connectTo(AF_INET, port)) {}
  ~KeptConnection() {
    if (fd_ >= 0) close(fd_);
  }
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  bool send(const std::string& request) {
    return fd_ >= 0 &&
           write(fd_, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  }

  // The next answer, head and body; what came of it when the connection
  // ended or the read timed out first.
  std::string answer(bool toHead = false) {
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore()) return take(pending_.size());
    }
    headEnd += 4;
    std::size_t length = 0;
    const std::string field = "\r\nContent-Length: ";
    std::size_t at = pending_.find(field);
    if (!toHead && at != std::string::npos && at < headEnd) {
      length = std::stoul(pending_.substr(at + field.size()));
    }
    while (pending_.size() < headEnd + length) {
      if (!readMore()) break;
    }
    return take(std::min(pending_.size(), headEnd + length));
  }

  // Whether the server has closed its side, with nothing more sent.
  bool closedByServer() {
    char byte;
    return pending_.empty() && fd_ >= 0 && read(fd_, &byte, 1) == 0;
  }

 private:
  bool readMore() {
    char buffer[65536];
    ssize_t n = fd_ < 0 ? -1 : read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  std::string take(std::size_t n) {
    std::string taken = pending_.substr(0, n);
    pending_.erase(0, n);
    return taken;
  }

  int fd_;
  std::string pending_;
};

std::string keptRequest(const std::string& method, const std::string& path,
                        const std::string& version = "HTTP/1.1", const std::string& headers = "",
                        const std::string& body = "") {
  return method + " " + path + " " + version + "\r\nHost: localhost\r\n" + headers + "\r\n" + body;
}

// HTTP/1.1 keeps a connection unless either side says close; HTTP/1.0
// closes it unless the client asks to keep it. Each case's connection
// takes every page in turn and then the case's last request, after which
// the connection must be open or closed as the case says, and a close
// said in the answer.
TEST(MetricsEndpoint, KeepsAConnectionForTheNextRequestUntilTheClientAsksToClose) {
  auto endpoint = openFleet("127.0.0.1:0");
  ASSERT_NE(endpoint, nullptr);
  struct Case {
    std::string version;
    std::string headers;  // of the last request
    std::string body;     // of the last request
    bool kept;
  };
  const Case cases[] = {
      {"HTTP/1.1", "", "", true},
      {"HTTP/1.1", "Connection: close\r\n", "", false},
      {"HTTP/1.1", "Connection: Close\r\n", "", false},
      {"HTTP/1.1", "Connection: keep-alive\r\n", "", true},
      {"HTTP/1.1", "Content-Length: 5\r\n", "hello", true},
      {"HTTP/1.0", "", "", false},
      {"HTTP/1.0", "Connection: keep-alive\r\n", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + c.headers);
    KeptConnection connection(endpoint->port());
    for (const Page& page : pages()) {
      ASSERT_TRUE(connection.send(keptRequest("GET", page.path)));
      std::string answer = connection.answer();
      EXPECT_NE(answer.find(" 200 OK\r\n"), std::string::npos) << page.path << "\n" << answer;
      EXPECT_EQ(bodyOf(answer), page.body) << page.path;
      EXPECT_EQ(headOf(answer).find("Connection: close"), std::string::npos) << page.path;
      ASSERT_TRUE(connection.send(keptRequest("HEAD", page.path)));
      EXPECT_NE(connection.answer(true).find(" 200 OK\r\n"), std::string::npos) << page.path;
    }
    ASSERT_TRUE(connection.send(keptRequest("GET", "/-/healthy", c.version, c.headers, c.body)));
    std::string last = connection.answer();
    EXPECT_EQ(bodyOf(last), "emulator-watch is healthy.\n") << last;
    EXPECT_EQ(headOf(last).find("\r\nConnection: close\r\n") == std::string::npos, c.kept) << last;
    if (c.kept) {
      ASSERT_TRUE(connection.send(keptRequest("GET", "/metrics")));
      EXPECT_EQ(bodyOf(connection.answer()), metricsPage(fleet()));
    } else {
      EXPECT_TRUE(connection.closedByServer()) << last;
    }
  }
}

// Requests sent at once on a kept connection, one behind the other, are
// each answered, in the order they came.
TEST(MetricsEndpoint, AnswersPipelinedRequestsInTheirOrder) {
  auto endpoint = openFleet("127.0.0.1:0");
  ASSERT_NE(endpoint, nullptr);
  KeptConnection connection(endpoint->port());
  ASSERT_TRUE(
      connection.send(keptRequest("GET", "/-/healthy") + keptRequest("GET", "/metrics") +
                      keptRequest("GET", "/nowhere") + keptRequest("HEAD", "/") +
                      keptRequest("GET", "/-/healthy", "HTTP/1.1", "Connection: close\r\n")));
  EXPECT_EQ(bodyOf(connection.answer()), "emulator-watch is healthy.\n");
  EXPECT_EQ(bodyOf(connection.answer()), metricsPage(fleet()));
  EXPECT_NE(connection.answer().find(" 404 Not Found\r\n"), std::string::npos);
  std::string head = connection.answer(true);
  EXPECT_NE(head.find(" 200 OK\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos) << head;
  EXPECT_EQ(bodyOf(connection.answer()), "emulator-watch is healthy.\n");
  EXPECT_TRUE(connection.closedByServer());
}

// How long the server took to close a connection that sends `request` a
// byte every 20 ms, over and over, and reads nothing; 0 when it was not
// closed within `atMost`.
std::chrono::milliseconds timeToBeClosed(int port, const std::string& request,
                                         std::chrono::milliseconds atMost) {
  int fd = connectTo(AF_INET, port);
  if (fd < 0) return {};
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; std::chrono::steady_clock::now() - start < atMost; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) == 1) {
      char byte;
      if (recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) break;
    }
    if (send(fd, &request[i % request.size()], 1, MSG_NOSIGNAL) != 1) break;
  }
  auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  if (took >= atMost) return {};
  return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

// A request must come whole within its time, however busily it trickles:
// a head that never ends, and a body sent a byte at a time, are closed
// when it runs out, not left to hold their slots.
TEST(MetricsEndpoint, ClosesARequestThatTricklesPastItsTime) {
  std::string error;
  EndpointLimits limits;
  limits.requestTime = std::chrono::milliseconds(600);
  auto endpoint = MetricsEndpoint::open(
      "127.0.0.1:0", [] { return fleet(); }, error, limits);
  ASSERT_NE(endpoint, nullptr) << error;
  const std::string endlessHead = "GET /metrics HTTP/1.1\r\nX-Padding: " + std::string(4000, 'a');
  const std::string endlessBody =
      "GET /metrics HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n" +
      std::string(100000, 'b');
  for (const std::string& request : {endlessHead, endlessBody}) {
    std::chrono::milliseconds took =
        timeToBeClosed(endpoint->port(), request, std::chrono::seconds(3));
    EXPECT_GE(took.count(), 550) << request.substr(0, 40);
    EXPECT_LE(took.count(), 1500) << request.substr(0, 40);
  }
}

// A client that asks for a page of megabytes and reads nothing of it for
// longer than an answer's time finds it cut there: what the server had
// sent, then the end, never the whole page.
TEST(MetricsEndpoint, CutsAnAnswerNotReadWithinItsTime) {
  WatchMetrics many = fleet();
  while (many.nodes.size() < 20000) many.nodes.push_back(many.nodes[many.nodes.size() % 4]);
  const std::size_t pageSize = metricsPage(many).size();
  std::string error;
  EndpointLimits limits;
  limits.answerTime = std::chrono::milliseconds(300);
  auto endpoint = MetricsEndpoint::open(
      "127.0.0.1:0", [&] { return many; }, error, limits);
  ASSERT_NE(endpoint, nullptr) << error;
  // A receive buffer as small as the kernel allows, so that the page does
  // not fit in the buffers between the two.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int small = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(endpoint->port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string get = request("GET", "/metrics");
  ASSERT_EQ(write(fd, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);                               // its answer has begun
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the client reads nothing
  std::size_t received = 0;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) received += static_cast<std::size_t>(n);
  EXPECT_EQ(n, 0) << "the answer was not ended";
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, pageSize);
  close(fd);
}

// Whether the server has closed `fd`, with nothing sent on it.
bool closedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  return poll(&p, 1, 2000) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Whether `fd` is still open on the server's side: nothing has come on it.
bool stillOpen(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// At an address's limit, or the server's, a newcomer is served, and the
// connection that has waited longest for its request is closed for it.
TEST(MetricsEndpoint, ANewcomerPastALimitIsServedAndTheLongestWaitingMakesRoom) {
  struct Case {
    const char* name;
    std::size_t perAddress;
    std::size_t connections;
  };
  const Case cases[] = {{"per address", 4, 100}, {"in all", 100, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EndpointLimits limits;
    limits.perAddress = c.perAddress;
    limits.connections = c.connections;
    auto endpoint = MetricsEndpoint::open(
        "127.0.0.1:0", [] { return fleet(); }, error, limits);
    ASSERT_NE(endpoint, nullptr) << error;
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
      waiting.push_back(connectTo(AF_INET, endpoint->port()));
      ASSERT_GE(waiting.back(), 0);
      // Taken by the server before the next comes.
      ASSERT_NE(talk(endpoint->port(), request("GET", "/-/healthy")).find(" 200 OK"),
                std::string::npos);
    }
    EXPECT_NE(httpGet(endpoint->port(), "/metrics").find(" 200 OK\r\n"), std::string::npos);
    EXPECT_TRUE(closedByServer(waiting[0]));
    for (std::size_t i = 1; i < waiting.size(); ++i) EXPECT_TRUE(stillOpen(waiting[i])) << i;
    for (int fd : waiting) close(fd);
  }
}

std::string gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

TEST(MetricsEndpoint, GzipsThePageOnlyForAScraperThatAsks) {
  auto endpoint = openFleet("127.0.0.1:0");
  ASSERT_NE(endpoint, nullptr);
  const std::string page = metricsPage(fleet());
  struct Case {
    std::string acceptEncoding;  // empty: no such header
    bool gzipped;
  };
  const Case cases[] = {
      {"gzip", true},
      {"x-gzip", true},
      {"identity;q=0.5, gzip;q=1.0", true},
      {"deflate, gzip", true},
      {"deflate ,\t gzip\t", true},
      {"gzip;q=0.001", true},
      {"GZIP", true},
      {"Gzip;Q=1", true},
      {"X-GZIP", true},
      {"", false},
      {"identity", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"x-gzip;q=0", false},
      {"GZIP;Q=0", false},
      {"gzips", false},
      {"br", false},
  };
  for (const Case& c : cases) {
    std::string headers =
        c.acceptEncoding.empty() ? "" : "Accept-Encoding: " + c.acceptEncoding + "\r\n";
    std::string answer = talk(endpoint->port(), request("GET", "/metrics", headers));
    bool saysGzip = headOf(answer).find("\r\nContent-Encoding: gzip\r\n") != std::string::npos;
    EXPECT_EQ(saysGzip, c.gzipped) << c.acceptEncoding << "\n" << headOf(answer);
    EXPECT_EQ(saysGzip ? gunzip(bodyOf(answer)) : bodyOf(answer), page) << c.acceptEncoding;
  }
}

TEST(MetricsEndpoint, RefusesAnAddressItCannotTakeWithTheReason) {
  std::string error;
  auto taken = MetricsEndpoint::open(
      "127.0.0.1:0", [] { return WatchMetrics{}; }, error);
  ASSERT_NE(taken, nullptr) << error;
  std::string busy = "127.0.0.1:" + std::to_string(taken->port());
  for (const std::string& address :
       {busy, std::string("9464"), std::string("127.0.0.1:9464s"), std::string("127.0.0.1:99999"),
        std::string("127.0.0.1:"), std::string("[::1:9464"), std::string("::1:9464"),
        std::string("no-such-host.invalid:9464")}) {
    error.clear();
    EXPECT_EQ(MetricsEndpoint::open(
                  address, [] { return WatchMetrics{}; }, error),
              nullptr)
        << address;
    EXPECT_FALSE(error.empty()) << address;
  }
  MetricsEndpoint::open(
      busy, [] { return WatchMetrics{}; }, error);
  EXPECT_EQ(error, "адрес уже занят");
}

}  // namespace
}  // namespace emu
