#include "cmd/watch/text/landing_page.h"

#include <gtest/gtest.h>

#include "tests/support/sample_watch_metrics.h"

namespace emu {
namespace {

using testing::fleet;

// The version is a build's word, not the page's markup: whatever it holds
// shows as text.
TEST(LandingPage, ShowsTheVersionAsTextWhateverItHolds) {
  WatchMetrics m = fleet();
  m.version = "1.2<b>&\"'";
  std::string page = landingPage(m);
  EXPECT_NE(page.find("1.2&lt;b&gt;&amp;&quot;&#39;"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
}

// A browser reads the charset only from the first 1024 bytes; and the title
// must come after it, or it is decoded before the charset is known.
TEST(LandingPage, DeclaresItsCharsetBeforeItsFirstText) {
  std::string page = landingPage(fleet());
  std::size_t charset = page.find("<meta charset=\"utf-8\">");
  ASSERT_NE(charset, std::string::npos) << page;
  EXPECT_LT(charset + 22, 1024u);
  EXPECT_LT(charset, page.find("<title>"));
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n")) << page;
}

}  // namespace
}  // namespace emu
