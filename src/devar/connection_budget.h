// How many connections a download holds while its server turns requests
// away (429 or 503): one fewer after each refusal, never below one, and one
// more when the server accepts a transfer started after the wait it asked
// for, up to the configured number. Engine thread only.
#pragma once

#include <cstdint>

namespace devar {

class ConnectionBudget {
 public:
  explicit ConnectionBudget(int32_t configured);

  int32_t allowed() const { return allowed_; }
  bool reduced() const { return allowed_ < configured_; }
  // A transfer was refused while `others` transfers still run; the server
  // asked for a wait of wait_ms.
  void OnRefused(int32_t others, int64_t now_ms, int64_t wait_ms);
  // A transfer started at started_ms received its answer's first bytes.
  // True when that gave one connection back.
  bool OnAccepted(int64_t started_ms, int64_t now_ms);

 private:
  const int32_t configured_;
  int32_t allowed_;
  int64_t last_refusal_ms_ = -1;
  int64_t hold_until_ms_ = 0;  // no connection comes back before this
  int64_t hold_ms_ = 0;        // the wait of the last refusal
};

// Milliseconds a refused slice waits: the server's Retry-After (seconds,
// -1 or 0 when it gave none), else one second doubled for each refusal of
// the slice in a row; never more than cap_seconds.
int64_t RefusalWaitMs(int64_t retry_after_seconds, int32_t refusals_in_a_row, int32_t cap_seconds);

}  // namespace devar
