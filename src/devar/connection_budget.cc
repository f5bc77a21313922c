#include "devar/connection_budget.h"

#include <algorithm>

namespace devar {

ConnectionBudget::ConnectionBudget(int32_t configured)
    : configured_(std::max(configured, 1)), allowed_(configured_) {}

void ConnectionBudget::OnRefused(int32_t others, int64_t now_ms, int64_t wait_ms) {
  // Counted against the connections really in use: refusals of one wave of
  // requests bring the budget down to what the server took, not below.
  allowed_ = std::max(1, std::min(allowed_, others + 1) - 1);
  last_refusal_ms_ = now_ms;
  hold_ms_ = std::max<int64_t>(wait_ms, 1000);
  hold_until_ms_ = now_ms + hold_ms_;
}

bool ConnectionBudget::OnAccepted(int64_t started_ms, int64_t now_ms) {
  if (allowed_ >= configured_ || started_ms < last_refusal_ms_ || now_ms < hold_until_ms_) return false;
  ++allowed_;
  hold_until_ms_ = now_ms + hold_ms_;
  return true;
}

int64_t RefusalWaitMs(int64_t retry_after_seconds, int32_t refusals_in_a_row, int32_t cap_seconds) {
  const int64_t cap_ms = std::max<int64_t>(cap_seconds, 0) * 1000;
  if (retry_after_seconds > 0) return std::min(retry_after_seconds * 1000, cap_ms);
  const int32_t doublings = std::clamp(refusals_in_a_row - 1, 0, 20);
  return std::min<int64_t>(int64_t{1000} << doublings, cap_ms);
}

}  // namespace devar
