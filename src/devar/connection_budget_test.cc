/*
 * Feeds scripted refusals and acceptances, with invented times instead of a clock, to a
 * ConnectionBudget and compares the allowed count after each one. A second table checks
 * RefusalWaitMs alone. Nothing here sleeps, so results depend only on the numbers in the rows.
 */
#include "devar/connection_budget.h"

#include <gtest/gtest.h>

namespace devar {
namespace {

// Each step is an event at a time (ms) and the connections allowed after it.
struct Step {
  enum Kind { kRefused, kAccepted } kind;
  int64_t now;
  int32_t others_or_started;  // others still running (refused), start time (accepted)
  // Read for refusals only; growth is paced by the last refusal's wait, so accepted steps carry 0.
  int64_t wait_ms;
  int32_t allowed;
};

struct BudgetCase {
  const char* what;
  int32_t configured;
  std::vector<Step> steps;
};

TEST(ConnectionBudget, ShrinksOnRefusalsAndGrowsBackWhenAccepted) {
  // First case: 15 others give min(16, 16) - 1 = 15, and 4 others give min(14, 5) - 1 = 4. Last
  // case: the hold ends at exactly 1000 and that growth renews it to 2000, so 1500 gains nothing.
  const BudgetCase cases[] = {
      {"a wave of 16 against a server taking 4 ends at 4; a refusal beyond them takes one more",
       16,
       {{Step::kRefused, 10, 15, 1000, 15},
        {Step::kRefused, 11, 14, 1000, 14},
        {Step::kRefused, 12, 4, 1000, 4},
        {Step::kRefused, 13, 4, 1000, 3}}},
      {"never below one", 2, {{Step::kRefused, 0, 0, 1000, 1}, {Step::kRefused, 5, 0, 1000, 1}}},
      {"accepted before the hold ends: no growth",
       8,
       {{Step::kRefused, 0, 3, 2000, 3}, {Step::kAccepted, 1500, 100, 0, 3}, {Step::kAccepted, 2500, 1200, 0, 4}}},
      {"a transfer started before the refusal does not count",
       8,
       {{Step::kRefused, 1000, 3, 1000, 3}, {Step::kAccepted, 5000, 500, 0, 3}, {Step::kAccepted, 5001, 4000, 0, 4}}},
      {"one step per hold, up to the configured number",
       5,
       {{Step::kRefused, 0, 3, 1000, 3},
        {Step::kAccepted, 1000, 10, 0, 4},
        {Step::kAccepted, 1500, 10, 0, 4},
        {Step::kAccepted, 2000, 10, 0, 5},
        {Step::kAccepted, 9000, 10, 0, 5}}},
  };
  for (const auto& c : cases) {
    // Fresh for each case, because a step builds on the count and hold left by those before it.
    ConnectionBudget budget(c.configured);
    EXPECT_EQ(budget.allowed(), c.configured) << c.what;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == Step::kRefused) {
        budget.OnRefused(s.others_or_started, s.now, s.wait_ms);
      } else {
        budget.OnAccepted(s.others_or_started, s.now);
      }
      EXPECT_EQ(budget.allowed(), s.allowed) << c.what << ", step " << i;
    }
  }
}

TEST(ConnectionBudget, WaitFollowsRetryAfterOrDoublesWithinTheCap) {
  struct Row {
    int64_t retry_after;
    int32_t in_a_row;
    int32_t cap;
    int64_t expected_ms;
  };
  // Three refusals in a row give 1000 << 2 = 4000; seven give 64000, cut to the cap. With 1000
  // refusals, only the limit on doublings keeps the shift within 64 bits.
  const Row rows[] = {
      {3, 1, 60, 3000}, {600, 1, 60, 60000}, {-1, 1, 60, 1000}, {0, 3, 60, 4000}, {-1, 7, 60, 60000},
      {-1, 1000, 60, 60000}, {5, 1, 0, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(RefusalWaitMs(r.retry_after, r.in_a_row, r.cap), r.expected_ms)
        << r.retry_after << " " << r.in_a_row << " " << r.cap;
  }
}

}  // namespace
}  // namespace devar
