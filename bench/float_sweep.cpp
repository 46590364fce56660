// Holds the payload's float text against the standard library's shortest
// conversion over far more doubles than the test suite can afford, and
// times both.
//
//   bench_float_sweep [COUNT] [SEED]
//
// COUNT random bit patterns (100,000,000 by default) spread over the whole
// range of finite doubles, every exponent alike; then every power of two
// and its neighbours, where the gap below is half the gap above; decimals
// of 1 to 17 digits read back from text, where the shortest digits are
// short and ties between candidates are likeliest; and draws shaped like a
// fleet's values. The reference lays out std::to_chars's shortest
// scientific digits as JavaScript does. Prints one line per set, the first
// doubles that differ, and the time per number of each side; exits 1 when
// any differs.

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace {

// JavaScript's layout of the shortest digits that std::to_chars finds.
std::string referenceText(double v) {
  if (v == 0) return "0";
  char buf[40];
  auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  int point = exponent + 1;
  int count = static_cast<int>(digits.size());
  std::string out = v < 0 ? "-" : "";
  if (point > -6 && point <= 21) {
    if (point <= 0) {
      out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
    } else if (point >= count) {
      out.append(digits).append(static_cast<std::size_t>(point - count), '0');
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point))
          .append(".")
          .append(digits, static_cast<std::size_t>(point));
    }
  } else {
    out.append(digits, 0, 1);
    if (count > 1) out.append(".").append(digits, 1);
    out.append(exponent < 0 ? "e-" : "e+").append(std::to_string(std::abs(exponent)));
  }
  return out;
}

struct Sweep {
  std::uint64_t checked = 0;
  std::uint64_t differing = 0;

  void check(double v) {
    std::string ours;
    emu::appendJSONFloat(ours, v);
    std::string want = referenceText(v);
    ++checked;
    if (ours == want) return;
    if (++differing <= 10) {
      std::printf("  differs: %016llx ours %s, reference %s\n",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)), ours.c_str(),
                  want.c_str());
    }
  }
};

double finiteFromBits(std::mt19937_64& bits) {
  for (;;) {
    double v = std::bit_cast<double>(bits());
    if (std::isfinite(v)) return v;
  }
}

double fleetDraw(std::mt19937_64& bits) {
  static const std::pair<double, double> bounds[] = {{10, 100}, {40, 95}, {0.1, 1.0}, {0, 2},
                                                     {50, 200}, {15, 45}, {0.5, 2.0}, {1, 8}};
  auto [lo, hi] = bounds[bits() % 8];
  double r = static_cast<double>(bits() >> 11) * 0x1.0p-53;
  return (hi - lo) * r + lo;
}

void report(const char* set, const Sweep& sweep, std::uint64_t before,
            std::uint64_t differingBefore) {
  std::printf("%-44s %12llu checked %6llu differ\n", set,
              static_cast<unsigned long long>(sweep.checked - before),
              static_cast<unsigned long long>(sweep.differing - differingBefore));
}

// Nanoseconds per number of appending the text of each value of values.
template <typename Convert>
double nanosecondsEach(const std::vector<double>& values, Convert convert) {
  std::string out;
  std::size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (double v : values) {
    out.clear();
    convert(out, v);
    bytes += out.size();
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (bytes == 0) std::puts("nothing written");
  return std::chrono::duration<double, std::nano>(elapsed).count() /
         static_cast<double>(values.size());
}

void appendStandardFixed(std::string& out, double v) {
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed).ptr);
}

void appendStandardScientific(std::string& out, double v) {
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr);
}

void appendOurs(std::string& out, double v) { emu::appendJSONFloat(out, v); }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000'000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261220;
  std::mt19937_64 bits(seed);
  Sweep sweep;

  std::uint64_t before = sweep.checked, differingBefore = sweep.differing;
  for (std::uint64_t i = 0; i < count; ++i) sweep.check(finiteFromBits(bits));
  report("random bit patterns, the whole range", sweep, before, differingBefore);

  before = sweep.checked, differingBefore = sweep.differing;
  for (std::uint64_t exponent = 0; exponent < 2047; ++exponent) {
    const std::uint64_t power = exponent << 52;
    for (std::uint64_t pattern : {power, power + 1, power + 2, power - 1, power - 2}) {
      if (pattern >= 0x7ff0000000000000) continue;
      double v = std::bit_cast<double>(pattern);
      sweep.check(v);
      sweep.check(-v);
    }
  }
  report("powers of two and their neighbours", sweep, before, differingBefore);

  before = sweep.checked, differingBefore = sweep.differing;
  for (int i = 0; i < 2'000'000; ++i) {
    int digits = 1 + static_cast<int>(bits() % 17);
    std::uint64_t significand = bits() % 100'000'000'000'000'000ULL;
    std::string text = std::to_string(significand).substr(0, static_cast<std::size_t>(digits));
    text.append("e").append(std::to_string(static_cast<int>(bits() % 640) - 330));
    double v = std::strtod(text.c_str(), nullptr);
    if (std::isfinite(v)) sweep.check(v);
  }
  report("decimals of 1 to 17 digits", sweep, before, differingBefore);

  before = sweep.checked, differingBefore = sweep.differing;
  for (int i = 0; i < 2'000'000; ++i) sweep.check(fleetDraw(bits));
  report("fleet-style draws", sweep, before, differingBefore);

  std::vector<double> fleet(2'000'000), anywhere(2'000'000);
  for (double& v : fleet) v = fleetDraw(bits);
  for (double& v : anywhere) v = finiteFromBits(bits);
  std::printf("ns per number, fleet-style draws: ours %.1f, std::to_chars fixed %.1f\n",
              nanosecondsEach(fleet, appendOurs), nanosecondsEach(fleet, appendStandardFixed));
  std::printf("ns per number, random bit patterns: ours %.1f, std::to_chars scientific %.1f\n",
              nanosecondsEach(anywhere, appendOurs),
              nanosecondsEach(anywhere, appendStandardScientific));

  std::printf("%llu doubles checked, %llu differ\n", static_cast<unsigned long long>(sweep.checked),
              static_cast<unsigned long long>(sweep.differing));
  return sweep.differing == 0 ? 0 : 1;
}
