// emulator-watch's endpoint against clients that mean it harm, from the
// same host, through real sockets: a thousand that trickle requests they
// never end, from one address or from many, and many that ask for the page
// of a large fleet and never read it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fleet.h"
#include "tests/support/http.h"
#include "tests/support/loopback.h"
#include "tests/support/nats_server.h"
#include "tests/support/process_status.h"
#include "tests/support/wait.h"
#include "tests/support/watcher.h"

namespace emu::testing {
namespace {

using namespace std::chrono_literals;

std::string listenArg(int port) { return "127.0.0.1:" + std::to_string(port); }

// Loopback address number `n` of 127.0.0.0/8 past 127.0.0.1: all of it
// reaches a socket listening on 127.0.0.1, each a peer of its own.
in_addr loopbackPeer(int n) {
  in_addr a{};
  a.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(0x10000 + n));
  return a;
}

// A connection to 127.0.0.1:port from loopback peer `n`, with a receive
// buffer as small as the kernel allows; -1 when it cannot be had.
int connectFrom(int n, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int small = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = loopbackPeer(n);
  sockaddr_in to = loopbackAddress(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connections that each send the head of a request a byte at a time, a
// byte every half second, and never end it; each opened again within half
// a second of the server closing it, so that `count` of them are always
// trying. Each
// comes from loopback peer peer(i), of its own or shared.
class Trickle {
 public:
  Trickle(int port, int count, std::function<in_addr(int)> peer)
      : port_(port), peer_(std::move(peer)), fds_(count, -1) {
    for (int i = 0; i < count; ++i) fds_[i] = open(i);
    thread_ = std::thread([this] { run(); });
  }
  ~Trickle() {
    done_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
  }
  Trickle(const Trickle&) = delete;
  Trickle& operator=(const Trickle&) = delete;

  int opened() const { return opened_.load(); }

 private:
  int open(int i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = peer_(i);
    sockaddr_in to = loopbackAddress(port_);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      ++opened_;
    }
    return fd;
  }

  // Each half second, a byte to each, and those the server closed opened
  // again.
  void run() {
    for (std::size_t sent = 0; !done_; ++sent) {
      auto next = std::chrono::steady_clock::now() + 500ms;
      std::vector<pollfd> polled;
      for (int fd : fds_) {
        send(fd, &kHead[sent % kHead.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        polled.push_back({fd, POLLIN, 0});
      }
      poll(polled.data(), polled.size(), 0);
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        close(fds_[i]);
        fds_[i] = open(static_cast<int>(i));
      }
      std::this_thread::sleep_until(next);
    }
  }

  static inline const std::string kHead = "GET /metrics HTTP/1.1\r\nX-Never-Ending: " +
                                          std::string(4000, 'a');
  int port_;
  std::function<in_addr(int)> peer_;
  std::vector<int> fds_;
  std::atomic<int> opened_ = 0;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// Room for a thousand connections of the test's and the watcher's own:
// the soft limit is raised to the hard one where it is lower.
bool roomForDescriptors(rlim_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  limit.rlim_cur = std::min(limit.rlim_max, std::max(limit.rlim_cur, needed));
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= needed;
}

// A thousand trickling connections, from the scraper's own address or
// each from one of its own, for longer than a request may take and than
// the server's idle timeout: every scrape, a second apart, is answered
// within two seconds, well within a scraper's timeout.
TEST(WatchSiege, AThousandTricklingConnectionsNeverHoldAScrapeBack) {
  ASSERT_TRUE(roomForDescriptors(4096));
  struct Case {
    const char* name;
    std::function<in_addr(int)> peer;
  };
  const Case cases[] = {
      {"from 127.0.0.1",
       [](int) {
         in_addr a{};
         a.s_addr = htonl(INADDR_LOOPBACK);
         return a;
       }},
      {"from a thousand loopback addresses", loopbackPeer},
  };
  NatsServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int port = freeLoopbackPort();
    auto watcher = startWatcher({"-nats", server.url(), "-listen", listenArg(port)});
    ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
    Trickle trickle(port, 1000, c.peer);
    for (int scrape = 0; scrape < 12; ++scrape) {
      auto start = Clock::now();
      std::optional<HttpAnswer> answer = httpGet(port, "/metrics");
      long long took = millisBetween(start, Clock::now());
      EXPECT_TRUE(answer && answer->status == 200)
          << "scrape " << scrape << " after " << took << " ms";
      EXPECT_LT(took, 2000) << "scrape " << scrape;
      std::this_thread::sleep_until(start + 1s);
    }
    EXPECT_GT(trickle.opened(), 1000) << "the server closed none of the trickling connections";
  }
}

// Whether every one of `fds` has something to read: its answer has begun.
bool allAnswered(const std::vector<int>& fds) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  if (poll(polled.data(), polled.size(), 0) < 0) return false;
  return std::all_of(polled.begin(), polled.end(),
                     [](const pollfd& p) { return (p.revents & POLLIN) != 0; });
}

// ThreadSanitizer keeps shadow memory several times the size of all the
// program touches, which VmRSS counts: its build is held to a bound as
// many times larger, still far below a copy of the page for each client.
#ifdef __SANITIZE_THREAD__
constexpr long long kShadowTimes = 4;
#else
constexpr long long kShadowTimes = 1;
#endif

// 300 clients each ask for /metrics of 10,000 nodes, a page of megabytes,
// and never read it: they share the pages being sent, so the watcher
// grows by a few pages, not by 300.
TEST(WatchSiege, ClientsThatNeverReadHoldAFewPagesNotOneEach) {
  NatsServer server;
  Fleet fleet(server.url(), soundFleet("pbx-", 10000), 1s);
  int port = freeLoopbackPort();
  auto watcher = startWatcher({"-nats", server.url(), "-listen", listenArg(port)});
  ASSERT_TRUE(waitSubscribed(*watcher, 10s)) << watcher->stderrText();
  std::size_t pageSize = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        std::optional<HttpAnswer> page = httpGet(port, "/metrics");
        pageSize = page ? page->body.size() : 0;
        return page && page->body.find("\nkorvo_watch_tracked_nodes 10000\n") != std::string::npos;
      },
      60s));
  ASSERT_GT(pageSize, 2u << 20);
  long long before = statusKiB(watcher->pid(), "VmRSS");
  ASSERT_GT(before, 0);

  std::vector<int> clients;
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (int n = 0; n < 300; ++n) {
    int fd = connectFrom(n, port);
    ASSERT_GE(fd, 0) << n;
    clients.push_back(fd);
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  }
  EXPECT_TRUE(waitUntil([&] { return allAnswered(clients); }, 30s));
  long long most = before;
  for (int sample = 0; sample < 10; ++sample) {
    most = std::max(most, statusKiB(watcher->pid(), "VmRSS"));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(most - before, kShadowTimes * 100 * 1024)
      << "VmRSS " << before << " kB before, " << most << " kB at most with the clients; page "
      << pageSize;
  for (int fd : clients) close(fd);
}

}  // namespace
}  // namespace emu::testing
