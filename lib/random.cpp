#include "lib/random.h"

#include <sys/random.h>

namespace emu {

std::uint64_t unpredictableSeed() {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) {
    return seed;
  }
  return std::random_device{}();
}

double uniformFromBits(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

namespace {
__extension__ typedef unsigned __int128 Uint128;
}  // namespace

SeededRandom::SeededRandom(std::uint64_t seed) : engine_(seed) {}

double SeededRandom::uniform() { return uniformFromBits(next()); }

std::uint64_t SeededRandom::below(std::uint64_t n) {
  // Lemire: the high half of bits*n is uniform over [0, n) once the low
  // half is outside the short biased range at the bottom.
  const std::uint64_t threshold = (0 - n) % n;
  for (;;) {
    Uint128 product = static_cast<Uint128>(next()) * n;
    if (static_cast<std::uint64_t>(product) >= threshold) {
      return static_cast<std::uint64_t>(product >> 64);
    }
  }
}

std::uint64_t SeededRandom::next() { return engine_(); }

RandomSource& processRandom() {
  static SeededRandom source(unpredictableSeed());
  return source;
}

}  // namespace emu
