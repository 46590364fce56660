/*
 * Checks that guarded() returns the body's result, and that an escaping exception ends the process
 * with the expected line and status.
 */
#include "lib/callbackguard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "lib/exit_status.h"

namespace emu {
namespace {

TEST(Guarded, PassesTheBodysResultThrough) {
  EXPECT_EQ(guarded("reconnectDelay", [] { return 2000; }), 2000);
  int calls = 0;
  // A body that returns void must work too.
  guarded("onMessage", [&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(GuardedDeathTest, WhatEscapesABodyIsAFatalLineNamingTheCallback) {
  struct Case {
    void (*body)();
    const char* line;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "внутренняя ошибка в onMessage: std::bad_alloc\n$"},
      {[] { throw std::runtime_error("boom"); }, "внутренняя ошибка в onMessage: boom\n$"},
      {[] { throw 7; }, "внутренняя ошибка в onMessage: исключение неизвестного типа\n$"},
  };
  for (const Case& c : cases) {
    // The death test runs each call in a child process, so the loop survives it; the line is a
    // pattern matched against stderr.
    EXPECT_EXIT(guarded("onMessage", c.body), ::testing::ExitedWithCode(kExitFailure), c.line);
  }
}

}  // namespace
}  // namespace emu
