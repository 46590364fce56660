/*
 * Checks the choice of form on the node noun, with both signs and at the ends of the integer
 * range, and then the joined text.
 */
#include "cmd/watch/core/plural.h"

#include <gtest/gtest.h>

#include <climits>

namespace emu {
namespace {

TEST(PluralForm, TheLastTwoDigitsChooseTheForm) {
  struct Case {
    std::int64_t n;
    std::string_view form;
  };
  // 111 ends in 1, but its last two digits are 11, so it takes the many form. INT64_MIN leaves -8,
  // which is negated only after the remainder, where it cannot overflow.
  const Case cases[] = {
      {0, "нод"},         {1, "нода"},        {2, "ноды"},   {4, "ноды"},   {5, "нод"},
      {11, "нод"},        {12, "нод"},        {14, "нод"},   {15, "нод"},   {20, "нод"},
      {21, "нода"},       {22, "ноды"},       {25, "нод"},   {101, "нода"}, {111, "нод"},
      {112, "нод"},       {122, "ноды"},      {1000, "нод"}, {-1, "нода"},  {-12, "нод"},
      {-23, "ноды"},      {INT64_MAX, "нод"},  // ...807
      {INT64_MIN, "нод"},                      // ...808
  };
  for (const Case& c : cases) EXPECT_EQ(pluralForm(c.n, kNodeForms), c.form) << c.n;
}

TEST(CountOf, PutsTheNumberBeforeItsForm) {
  EXPECT_EQ(countOf(2, kNodeForms), "2 ноды");
  EXPECT_EQ(countOf(1, kViolationForms), "1 нарушение");
  EXPECT_EQ(countOf(3, kTimeForms), "3 раза");
  EXPECT_EQ(countOf(5000, kByteForms), "5000 байт");
}

}  // namespace
}  // namespace emu
