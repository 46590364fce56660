#include "lib/natssubject.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

TEST(SubjectCovers, TakesInExactlyTheSubjectsTheFilterMatches) {
  struct Case {
    const char* filter;
    const char* subject;
    bool covers;
  };
  const Case cases[] = {
      {"korvo.metrics.>", "korvo.metrics.>", true},
      {"korvo.>", "korvo.metrics.>", true},
      {">", "korvo.metrics.>", true},
      {"korvo.metrics.>", "korvo.metrics.pbx-01", true},
      {"korvo.metrics.*", "korvo.metrics.pbx-01", true},
      {"korvo.metrics.*", "korvo.metrics.*", true},
      {"korvo.*.pbx-01", "korvo.metrics.pbx-01", true},
      {"*.*.*", "korvo.metrics.*", true},
      {"korvo.metrics.pbx-01", "korvo.metrics.pbx-01", true},
      // ">" is one token or more; "*" exactly one.
      {"korvo.metrics.*", "korvo.metrics.>", false},
      {"korvo.*", "korvo.metrics.>", false},
      {"korvo.metrics.>", "korvo.metrics", false},
      {"korvo.metrics.pbx-01", "korvo.metrics.*", false},
      {"korvo.metrics.pbx-01", "korvo.metrics.>", false},
      {"korvo.metrics.pbx-0", "korvo.metrics.pbx-01", false},
      {"korvo.metrics", "korvo.metrics.pbx-01", false},
      {"korvo.metrics.pbx-01.x", "korvo.metrics.pbx-01", false},
      {"other.>", "korvo.metrics.>", false},
      {"", "korvo.metrics.>", false},
      {"korvo.>", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subjectCovers(c.filter, c.subject), c.covers) << c.filter << " ⊇ " << c.subject;
  }
}

}  // namespace
}  // namespace emu
