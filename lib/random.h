// Uniform random draws for the node values and the chaos faults. The process
// has one source, seeded unpredictably at start; tests hand their own
// scripted source to the same functions. Its draws are the values a run
// makes, in the order the run makes them: code that needs randomness for its
// own ends (a delay, a tie-break) seeds a small generator of its own instead.

#pragma once

#include <cstdint>
#include <random>

namespace emu {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A float uniformly distributed over [0, 1): 0 can occur, 1 never does.
  virtual double uniform() = 0;
  // An integer from 0 to n-1, each equally likely. n must be positive.
  virtual std::uint64_t below(std::uint64_t n) = 0;
};

// A source that draws from a seed of its own: the same seed, the same
// draws. The process source is one, seeded unpredictably; tests take one
// with a fixed seed, so that a failing run comes back the same.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed);
  double uniform() override;
  std::uint64_t below(std::uint64_t n) override;

 private:
  std::uint64_t next();
  std::mt19937_64 engine_;
};

// The process source. Only the run loop's thread draws from it, so it has
// no lock: a draw costs no more than the generator's step, and the values
// come in the order the run draws them. Work on any other thread (the NATS
// client's thread, its reconnect jitter) takes a generator of its own,
// seeded with unpredictableSeed(), and never this one.
RandomSource& processRandom();

// 64 bits from the kernel's random source, for seeding the process source
// and those small generators.
std::uint64_t unpredictableSeed();

// The float the process source makes of 64 random bits: the top 53 scaled
// by 2^-53, so every value is a multiple of 2^-53 below 1.
double uniformFromBits(std::uint64_t bits);

}  // namespace emu
