#include "cmd/emulator/options.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

TEST(Options, UsageIsTheDocumentedText) {
  Options options;
  FlagSet flags("emulator");
  defineOptions(flags, options);
  EXPECT_EQ(flags.usage(),
            "Usage of emulator:\n"
            "  -interval duration\n"
            "    \tИнтервал отправки метрик (default 5s)\n"
            "  -nats string\n"
            "    \tNATS URL (default \"nats://127.0.0.1:4222\")\n"
            "  -scenario string\n"
            "    \tСценарий: normal | overload | cpu-low | fail-high | node-down | stale | chaos "
            "(default \"normal\")\n");
}

}  // namespace
}  // namespace emu
