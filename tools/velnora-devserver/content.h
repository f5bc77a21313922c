// The package content server of the devserver: files of a folder under
// /files/<name> with HEAD, single byte ranges and redirects (/redirect/<n>/<name>),
// plus fault knobs taken from the query string:
//   rate=B          bytes per second for this response (per connection; the
//                   config's rate_limit is the default)
//   drop_after=N    close the connection after N body bytes
//   drop_count=K    ... only for the first K GET responses of this file (0 = all)
//   drop_every=N    drop only the Nth, 2Nth, 3Nth... GET response of this file,
//                   after drop_after body bytes or, without it, at a random
//                   point of the body
//   fail_nth=N      answer fail_status (default 500) to the Nth request of this
//   fail_times=K    file (GET and HEAD counted together), K requests in a row
//   no_ranges=1     ignore Range and send "Accept-Ranges: none"
//   ignore_ranges=1 ignore Range but still send "Accept-Ranges: bytes"
//   stall_after=N   after N body bytes send nothing more for stall_ms
//   stall_ms=T      (default 30000; then the answer goes on)
//   stall_count=K   ... only in the first K GET responses of this file (0 = all)
//   max_conns=N     at most N GET answers of this file at once; one more gets
//                   503 with "Retry-After: 1"
//   busy_percent=P  answer about P % of the GETs of this file with 429 and
//                   "Retry-After: 1"
//   head_busy=N     answer the first N HEAD requests of this file with 503
//                   (GETs are not affected)
//   retry_after=T   the Retry-After value of those three answers (seconds or
//                   an HTTP date; "none" sends no Retry-After; default 1)
//   lie_length=D    announce a size D bytes off the real one in HEAD and in the
//                   Content-Length of a whole-file answer (which then ends
//                   short or early); ranged answers keep the true size
// Files are read from disk on every request, so a test changes a served file
// by rewriting it. GET /_stats?name=<name> answers the per-file counters as
// JSON: requests, get_requests, head_requests, body_bytes, busy_answers (429
// and 503 of the three knobs above), max_active (most GET answers at once)
// and max_active_late (most GETs in hand at once, a max_conns refusal
// included while it is answered, as seen by each GET that arrived a second
// or more after the first busy answer to a GET: a client told to wait a
// second has heard it by then).
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/velnora-devserver/config.h"

class ContentService {
 public:
  explicit ContentService(const DevserverConfig& config);
  // Adds the routes to a listener; the counters are shared by all listeners.
  void Register(httplib::Server& server);

  struct Counters {
    std::atomic<int64_t> requests{0};
    std::atomic<int64_t> get_requests{0};
    std::atomic<int64_t> head_requests{0};
    std::atomic<int64_t> body_bytes{0};
    std::atomic<int64_t> busy_answers{0};
    std::atomic<int64_t> active{0};  // GET answers being sent
    std::atomic<int64_t> max_active{0};
    std::atomic<int64_t> first_busy_ms{-1};  // steady clock
    std::atomic<int64_t> max_active_late{0};
  };

 private:
  void ServeFile(const httplib::Request& req, httplib::Response& res);
  void Redirect(const httplib::Request& req, httplib::Response& res);
  void Stats(const httplib::Request& req, httplib::Response& res);
  std::shared_ptr<Counters> CountersFor(const std::string& name);

  std::string root_;
  int64_t default_rate_;
  std::mutex mu_;  // guards counters_
  std::map<std::string, std::shared_ptr<Counters>> counters_;
};
