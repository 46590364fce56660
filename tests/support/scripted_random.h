// A random source that plays back a script of draws and fails the test when
// the code asks for a different kind of draw, a different range, or more
// draws than scripted. It shows both the values used and the order asked.

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

#include "lib/random.h"

namespace emu::testing {

class ScriptedRandom final : public RandomSource {
 public:
  ScriptedRandom& uniform(double r) {
    script_.push_back({Draw::kUniform, r, 0, 0});
    return *this;
  }
  ScriptedRandom& below(std::uint64_t n, std::uint64_t value) {
    script_.push_back({Draw::kBelow, 0, n, value});
    return *this;
  }

  double uniform() override {
    Step step = take(Draw::kUniform);
    return step.r;
  }
  std::uint64_t below(std::uint64_t n) override {
    Step step = take(Draw::kBelow);
    EXPECT_EQ(step.n, n) << "integer draw over the wrong range";
    return step.value;
  }

  bool exhausted() const { return script_.empty(); }

 private:
  enum class Draw { kUniform, kBelow };
  struct Step {
    Draw draw;
    double r;
    std::uint64_t n;
    std::uint64_t value;
  };

  Step take(Draw wanted) {
    if (script_.empty()) {
      ADD_FAILURE() << "more draws than scripted";
      return {wanted, 0, 0, 0};
    }
    Step step = script_.front();
    script_.pop_front();
    EXPECT_EQ(step.draw == Draw::kUniform, wanted == Draw::kUniform)
        << "a float draw and an integer draw came in the wrong order";
    return step;
  }

  std::deque<Step> script_;
};

}  // namespace emu::testing
