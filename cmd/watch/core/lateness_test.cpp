#include "cmd/watch/core/lateness.h"

#include <gtest/gtest.h>

#include <vector>

namespace emu {
namespace {

using Verdict = ArrivalJudge::Verdict;

constexpr std::int64_t kT0 = 1767225600;
constexpr std::int64_t kTolerance = 10;

// A record of a node: its time stamp, and when the watcher got it, both
// in milliseconds after kT0.
struct Arrival {
  std::int64_t tsMs;  // cut to whole seconds, as records carry it
  std::int64_t atMs;
};

std::vector<Verdict> judged(const std::vector<Arrival>& arrivals) {
  ArrivalJudge judge;
  std::vector<Verdict> out;
  for (const Arrival& a : arrivals) {
    out.push_back(
        judge.judge(kT0 + a.tsMs / 1000, kT0 * kSecond + a.atMs * kMillisecond, kTolerance));
  }
  return out;
}

// Records every `periodMs` from `fromMs` to before `toMs`, each arriving
// `lagMs` after it was made, or all at `burstAtMs` when that is given.
std::vector<Arrival> records(std::int64_t fromMs, std::int64_t toMs, std::int64_t periodMs,
                             std::int64_t lagMs, std::int64_t burstAtMs = -1) {
  std::vector<Arrival> out;
  std::int64_t i = 0;
  for (std::int64_t t = fromMs; t < toMs; t += periodMs, ++i) {
    out.push_back({t, burstAtMs >= 0 ? burstAtMs + i : t + lagMs});
  }
  return out;
}

std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::size_t count(const std::vector<Verdict>& vs, Verdict v) {
  std::size_t n = 0;
  for (Verdict x : vs) n += x == v;
  return n;
}

TEST(ArrivalJudge, RecordsHeldThroughAnOutageAndSentInABurstAreLateNotWrong) {
  struct Case {
    std::string name;
    std::int64_t periodMs;
    std::int64_t outageMs;
  };
  const Case cases[] = {{"1 s period, 30 s outage", 1000, 30000},
                        {"200 ms period, 15 s outage", 200, 15000},
                        {"5 s period, 60 s outage", 5000, 60000}};
  for (const Case& c : cases) {
    // On time for 10 s; then the records of the outage all arrive, one a
    // millisecond, once it is over; then on time again.
    std::int64_t back = 10000 + c.outageMs;
    std::vector<Arrival> stream = records(0, 10000, c.periodMs, 20) +
                                  records(10000, back, c.periodMs, 0, back) +
                                  records(back + 1000, back + 6000, c.periodMs, 20);
    std::vector<Verdict> v = judged(stream);
    EXPECT_EQ(count(v, Verdict::kWrongClock), 0u) << c.name;
    // Those of the burst made within the tolerance of its arrival are on
    // time; the older ones are late.
    std::size_t older = static_cast<std::size_t>((c.outageMs - kTolerance * 1000) / c.periodMs);
    EXPECT_NEAR(static_cast<double>(count(v, Verdict::kLate)), static_cast<double>(older), 6)
        << c.name;
    EXPECT_EQ(v.back(), Verdict::kOnTime) << c.name;
  }
}

TEST(ArrivalJudge, ALagThatStaysOrATimeStampAheadIsAWrongClock) {
  // The node's clock falls 30 s behind and stays there: a second of it may
  // pass for the start of a burst, the rest is wrong.
  std::vector<Verdict> behind =
      judged(records(0, 10000, 1000, 20) + records(10000, 40000, 1000, 30000));
  EXPECT_LE(count(behind, Verdict::kLate), 2u);
  EXPECT_GE(count(behind, Verdict::kWrongClock), 28u);
  EXPECT_EQ(behind.back(), Verdict::kWrongClock);

  // The same at a 200 ms period: the time stamps repeat within a second.
  std::vector<Verdict> fast =
      judged(records(0, 10000, 200, 20) + records(10000, 40000, 200, 30000));
  EXPECT_LE(count(fast, Verdict::kLate), 10u);
  EXPECT_EQ(fast.back(), Verdict::kWrongClock);

  // Ahead beyond the tolerance, in or out of a burst.
  EXPECT_EQ(judged({{0, 0}, {11000, 0}}),
            (std::vector<Verdict>{Verdict::kOnTime, Verdict::kWrongClock}));
  EXPECT_EQ(judged({{0, 0}, {1000, 30000}, {45000, 30001}}),
            (std::vector<Verdict>{Verdict::kOnTime, Verdict::kLate, Verdict::kWrongClock}));
  // The edge of the tolerance is on time both ways.
  EXPECT_EQ(judged({{10000, 0}, {0, 10999}}),
            (std::vector<Verdict>{Verdict::kOnTime, Verdict::kOnTime}));
}

TEST(ArrivalJudge, OnlyARecordThatContinuesTheSequenceIsLate) {
  // First heard behind the tolerance: no sequence to continue.
  EXPECT_EQ(judged({{0, 30000}, {1000, 30001}}),
            (std::vector<Verdict>{Verdict::kWrongClock, Verdict::kWrongClock}));
  // Older than the node's last record: not a held record, whatever the
  // burst around it.
  EXPECT_EQ(judged({{20000, 20000}, {5000, 30000}}),
            (std::vector<Verdict>{Verdict::kOnTime, Verdict::kWrongClock}));
  EXPECT_EQ(judged({{10000, 10000}, {11000, 40000}, {12000, 40001}, {3000, 40002}}),
            (std::vector<Verdict>{Verdict::kOnTime, Verdict::kLate, Verdict::kLate,
                                  Verdict::kWrongClock}));
  // After a wrong clock, a lagging record starts no burst until one is on
  // time again.
  EXPECT_EQ(
      judged(
          {{0, 0}, {1000, 40000}, {2000, 80000}, {3000, 80001}, {79000, 80002}, {82000, 120000}}),
      (std::vector<Verdict>{Verdict::kOnTime, Verdict::kLate, Verdict::kWrongClock,
                            Verdict::kWrongClock, Verdict::kOnTime, Verdict::kLate}));
}

}  // namespace
}  // namespace emu
