/*
 * Compares the writer's whole output, byte for byte, with the expected text, first for HELP
 * escapes and then for sample lines. Each case writes to a fresh string, so nothing carries over
 * between cases.
 */
#include "cmd/watch/text/prometheus_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace emu {
namespace {

TEST(PrometheusText, EscapesABackslashAndANewlineInHelpText) {
  struct Case {
    std::string help;
    std::string line;
  };
  // Quotation marks pass unchanged here, since HELP text is not quoted; only a label value needs
  // them escaped.
  const Case cases[] = {
      {"Plain words.", "# HELP x Plain words."},
      {"a\\b", "# HELP x a\\\\b"},
      {"two\nlines", "# HELP x two\\nlines"},
      {"\\n is not a newline", "# HELP x \\\\n is not a newline"},
      {"\"quoted\" as it is", "# HELP x \"quoted\" as it is"},
  };
  for (const Case& c : cases) {
    std::string out;
    PrometheusTextWriter(out).family("x", "gauge", c.help);
    EXPECT_EQ(out, c.line + "\n# TYPE x gauge\n") << c.help;
  }
}

TEST(PrometheusText, WritesSamplesWithTheirLabelsAndEveryKindOfValue) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {1, "1"},
      {0.1, "0.1"},
      {1767225600.25, "1767225600.25"},
      {-3, "-3"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    std::string out;
    PrometheusTextWriter w(out);
    w.family("y_total", "counter", "Y.");
    w.sample(c.value);
    // A second sample without another family() call shows that the name is kept, and that labels
    // are joined by a comma in the order given.
    w.sample(c.value, {{"kind", "a"}, {"node", "pbx-01"}});
    EXPECT_EQ(out, "# HELP y_total Y.\n# TYPE y_total counter\ny_total " + c.text +
                       "\ny_total{kind=\"a\",node=\"pbx-01\"} " + c.text + "\n");
  }
}

}  // namespace
}  // namespace emu
