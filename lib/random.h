// Uniform random draws. The process has one source, seeded unpredictably at
// start and safe to share between threads; tests hand their own scripted
// source to the same functions. Its draws are the values a run makes, in
// the order the run makes them: code that needs randomness for its own ends
// (a delay, a tie-break) seeds a small generator of its own instead.

#pragma once

#include <cstdint>

namespace emu {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A float uniformly distributed over [0, 1): 0 can occur, 1 never does.
  virtual double uniform() = 0;
  // An integer from 0 to n-1, each equally likely. n must be positive.
  virtual std::uint64_t below(std::uint64_t n) = 0;
};

RandomSource& processRandom();

// 64 bits from the kernel's random source, for seeding the process source
// and those small generators.
std::uint64_t unpredictableSeed();

// The float the process source makes of 64 random bits: the top 53 scaled
// by 2^-53, so every value is a multiple of 2^-53 below 1.
double uniformFromBits(std::uint64_t bits);

}  // namespace emu
