/*
 * Compares the usage text generated from the real option definitions with the documented one, so
 * neither changes alone.
 */
#include "cmd/emulator/options.h"

#include <gtest/gtest.h>

#include "tests/support/usage_text.h"

namespace emu {
namespace {

TEST(Options, UsageIsTheDocumentedText) {
  Options options;
  FlagSet flags("emulator");
  defineOptions(flags, options);
  EXPECT_EQ(flags.usage(), emu::testing::documentedUsage("emulator"));
}

}  // namespace
}  // namespace emu
