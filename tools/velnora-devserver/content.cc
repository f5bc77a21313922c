#include "tools/velnora-devserver/content.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "tools/velnora-devserver/stall.h"

namespace fs = std::filesystem;

namespace {

struct Knobs {
  int64_t rate = 0;
  int64_t drop_after = -1;
  int64_t drop_count = 0;
  int64_t drop_every = 0;
  int64_t max_conns = 0;
  int64_t busy_percent = 0;
  int64_t head_busy = 0;
  std::string retry_after = "1";
  int64_t fail_nth = 0;
  int64_t fail_times = 1;
  int fail_status = 500;
  bool no_ranges = false;
  bool ignore_ranges = false;
  int64_t lie_length = 0;
  int64_t stall_after = -1;
  int64_t stall_ms = 30000;
  int64_t stall_count = 0;
};

// Falls back when the parameter is absent, is no number or does not fit, since stoll throws on the
// last two. Text after the digits is ignored, so "10x" gives 10.
int64_t Param(const httplib::Request& req, const char* name, int64_t fallback) {
  if (!req.has_param(name)) return fallback;
  try {
    return std::stoll(req.get_param_value(name));
  } catch (...) {
    return fallback;
  }
}

Knobs ReadKnobs(const httplib::Request& req, int64_t default_rate) {
  Knobs k;
  k.rate = Param(req, "rate", default_rate);
  k.drop_after = Param(req, "drop_after", -1);
  k.drop_count = Param(req, "drop_count", 0);
  k.drop_every = Param(req, "drop_every", 0);
  k.max_conns = Param(req, "max_conns", 0);
  k.busy_percent = Param(req, "busy_percent", 0);
  k.head_busy = Param(req, "head_busy", 0);
  if (req.has_param("retry_after")) k.retry_after = req.get_param_value("retry_after");
  k.fail_nth = Param(req, "fail_nth", 0);
  k.fail_times = Param(req, "fail_times", 1);
  k.fail_status = static_cast<int>(Param(req, "fail_status", 500));
  k.no_ranges = Param(req, "no_ranges", 0) != 0;
  k.ignore_ranges = Param(req, "ignore_ranges", 0) != 0;
  k.lie_length = Param(req, "lie_length", 0);
  k.stall_after = Param(req, "stall_after", -1);
  k.stall_ms = Param(req, "stall_ms", 30000);
  k.stall_count = Param(req, "stall_count", 0);
  return k;
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range against a size; false when
// the header asks for something else (several ranges) or nothing satisfiable.
enum class RangeAnswer { kWhole, kPartial, kUnsatisfiable };
RangeAnswer ParseRange(const std::string& header, int64_t size, int64_t* begin, int64_t* end) {
  const std::string prefix = "bytes=";
  // A list such as "bytes=0-1,5-6" is answered with the whole file and 200, not refused.
  if (header.rfind(prefix, 0) != 0 || header.find(',') != std::string::npos) return RangeAnswer::kWhole;
  const std::string spec = header.substr(prefix.size());
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return RangeAnswer::kWhole;
  try {
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    // A suffix range asks for the last n bytes: "bytes=-10" on 1000 bytes gives 990 to 999. An n
    // above the size starts at 0.
    if (a.empty()) {
      if (b.empty()) return RangeAnswer::kWhole;
      const int64_t n = std::stoll(b);
      if (n <= 0 || size == 0) return RangeAnswer::kUnsatisfiable;
      *begin = std::max<int64_t>(0, size - n);
      *end = size - 1;
      return RangeAnswer::kPartial;
    }
    *begin = std::stoll(a);
    *end = b.empty() ? size - 1 : std::min<int64_t>(std::stoll(b), size - 1);
    // Both ends are inclusive and the end is already cut to the last byte: "995-2000" on 1000
    // bytes gives 995 to 999. A begin at the size or beyond cannot be met, so an empty file has no
    // satisfiable range.
    if (*begin < 0 || *begin >= size || *end < *begin) return RangeAnswer::kUnsatisfiable;
    return RangeAnswer::kPartial;
  } catch (...) {
    return RangeAnswer::kWhole;
  }
}

// A uniform random count in [0, n) (0 when n < 1).
int64_t RandomBelow(int64_t n) {
  if (n < 1) return 0;
  static std::mutex mu;  // guards rng
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(rng);
}

// A served name stays inside the root: no absolute path, no "..".
bool SafeName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  // Compares whole path parts, so "a..b" passes and "a/../b" does not.
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

ContentService::ContentService(const DevserverConfig& config)
    : root_(config.content_root.empty() ? "." : config.content_root), default_rate_(config.rate_limit) {}

// The handlers keep this pointer, so the service must outlive the servers it is registered on.
// httplib sends HEAD through the Get routes as well, which is why ServeFile has to tell the two
// apart.
void ContentService::Register(httplib::Server& server) {
  server.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) { ServeFile(req, res); });
  server.Get(R"(/redirect/(\d+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) { Redirect(req, res); });
  server.Get("/_stats", [this](const httplib::Request& req, httplib::Response& res) { Stats(req, res); });
}

// Makes the counters at the first sight of a name, whether or not such a file exists. The lock
// covers only the map; callers then work on the atomics through the shared_ptr.
std::shared_ptr<ContentService::Counters> ContentService::CountersFor(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& slot = counters_[name];
  if (!slot) slot = std::make_shared<Counters>();
  return slot;
}

void ContentService::Stats(const httplib::Request& req, httplib::Response& res) {
  auto c = CountersFor(req.get_param_value("name"));
  nlohmann::json j = {{"requests", c->requests.load()},
                      {"get_requests", c->get_requests.load()},
                      {"head_requests", c->head_requests.load()},
                      {"body_bytes", c->body_bytes.load()},
                      {"busy_answers", c->busy_answers.load()},
                      {"max_active", c->max_active.load()},
                      {"max_active_late", c->max_active_late.load()}};
  res.set_content(j.dump(), "application/json");
}

void ContentService::Redirect(const httplib::Request& req, httplib::Response& res) {
  const int hops = std::stoi(req.matches[1].str());
  const std::string name = req.matches[2].str();
  std::string query;
  const size_t q = req.target.find('?');
  if (q != std::string::npos) query = req.target.substr(q);
  // to=<scheme://host:port>: the last hop leads to that server's /files/.
  const std::string to = req.has_param("to") ? req.get_param_value("to") : std::string();
  const std::string next =
      hops > 1 ? "/redirect/" + std::to_string(hops - 1) + "/" + name : to + "/files/" + name;
  res.set_redirect(next + query, 302);
}

void ContentService::ServeFile(const httplib::Request& req, httplib::Response& res) {
  // This handler answers Range itself (with the fault knobs applied); the
  // library must not cut the answer a second time.
  const_cast<httplib::Request&>(req).ranges.clear();

  const std::string name = req.matches[1].str();
  const Knobs knobs = ReadKnobs(req, default_rate_);
  auto counters = CountersFor(name);
  const int64_t nth = ++counters->requests;
  const bool head = req.method == "HEAD";
  const int64_t get_nth = head ? 0 : ++counters->get_requests;
  const int64_t head_nth = head ? ++counters->head_requests : 0;

  if (knobs.fail_nth > 0 && nth >= knobs.fail_nth && nth < knobs.fail_nth + knobs.fail_times) {
    res.status = knobs.fail_status;
    res.set_content("fault\n", "text/plain");
    return;
  }
  // A GET answer holds a seat from here until its last byte (or its drop).
  struct Seat {
    std::shared_ptr<Counters> counters;
    ~Seat() {
      if (counters) --counters->active;
    }
  };
  auto seat = std::make_shared<Seat>();
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  auto busy = [&](int status) {
    ++counters->busy_answers;
    // Only a refused GET starts the clock of max_active_late.
    int64_t unset = -1;
    if (!head) counters->first_busy_ms.compare_exchange_strong(unset, now_ms);
    res.status = status;
    if (knobs.retry_after != "none") res.set_header("Retry-After", knobs.retry_after);
    res.set_content("busy\n", "text/plain");
  };
  if (head && head_nth <= knobs.head_busy) {
    busy(503);
    return;
  }
  if (!head) {
    auto raise = [](std::atomic<int64_t>& most, int64_t value) {
      int64_t seen = most.load();
      while (value > seen && !most.compare_exchange_weak(seen, value)) {
      }
    };
    if (knobs.busy_percent > 0 && RandomBelow(100) < knobs.busy_percent) {
      busy(429);
      return;
    }
    const int64_t active = ++counters->active;
    seat->counters = counters;
    const int64_t first_busy = counters->first_busy_ms.load();
    if (first_busy >= 0 && now_ms - first_busy >= 1000) raise(counters->max_active_late, active);
    if (knobs.max_conns > 0 && active > knobs.max_conns) {
      busy(503);
      return;
    }
    raise(counters->max_active, active);
  }
  std::error_code ec;
  const fs::path path = fs::path(root_) / name;
  if (!SafeName(name) || !fs::is_regular_file(path, ec)) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  const int64_t real_size = static_cast<int64_t>(fs::file_size(path, ec));
  const int64_t announced = std::max<int64_t>(0, real_size + knobs.lie_length);

  // A ranged answer tells the truth in Content-Range; the lie is in HEAD and
  // in the Content-Length of a whole-file answer.
  int64_t begin = 0, end = announced - 1;
  res.status = 200;
  res.set_header("Accept-Ranges", knobs.no_ranges ? "none" : "bytes");
  if (!knobs.no_ranges && !knobs.ignore_ranges && !head && req.has_header("Range")) {
    switch (ParseRange(req.get_header_value("Range"), real_size, &begin, &end)) {
      case RangeAnswer::kWhole:
        break;
      case RangeAnswer::kPartial:
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(begin) + "-" + std::to_string(end) + "/" +
                                            std::to_string(real_size));
        break;
      case RangeAnswer::kUnsatisfiable:
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(real_size));
        res.set_content("", "text/plain");
        return;
    }
  }
  const int64_t length = end - begin + 1;
  int64_t drop_after = -1;
  if (knobs.drop_every > 0) {
    if (!head && get_nth % knobs.drop_every == 0) {
      drop_after = knobs.drop_after >= 0 ? knobs.drop_after : RandomBelow(length);
    }
  } else if (knobs.drop_after >= 0 && !head && (knobs.drop_count == 0 || get_nth <= knobs.drop_count)) {
    drop_after = knobs.drop_after;
  }
  Knobs transfer_knobs = knobs;
  if (head || (knobs.stall_count > 0 && get_nth > knobs.stall_count)) transfer_knobs.stall_after = -1;

  struct Transfer {
    std::shared_ptr<Seat> seat;
    std::ifstream in;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int64_t sent = 0;
    bool stalled = false;
  };
  if (length <= 0) {
    res.set_content("", "application/octet-stream");
    return;
  }
  auto t = std::make_shared<Transfer>();
  t->seat = seat;
  t->in.open(path, std::ios::binary);
  const int64_t rate = knobs.rate;
  res.set_content_provider(
      static_cast<size_t>(std::max<int64_t>(length, 0)), "application/octet-stream",
      [t, begin, real_size, rate, drop_after, knobs = transfer_knobs, counters](size_t offset, size_t want,
                                                                                 httplib::DataSink& sink) {
        int64_t chunk = std::min<int64_t>(static_cast<int64_t>(want), 256 * 1024);
        if (knobs.stall_after >= 0 && !t->stalled) {
          if (t->sent >= knobs.stall_after) {
            t->stalled = true;
            devserver::StallFor(knobs.stall_ms);
          } else {
            chunk = std::min(chunk, knobs.stall_after - t->sent);
          }
        }
        if (rate > 0) {
          chunk = std::min<int64_t>(chunk, std::max<int64_t>(rate / 20, 1024));
          // Never ahead of rate * elapsed: no burst credit.
          const auto due = t->start + std::chrono::microseconds((t->sent + chunk) * 1000000 / rate);
          std::this_thread::sleep_until(due);
        }
        if (drop_after >= 0) {
          if (t->sent >= drop_after) return false;
          chunk = std::min(chunk, drop_after - t->sent);
        }
        const int64_t at = begin + static_cast<int64_t>(offset);
        chunk = std::min(chunk, real_size - at);
        if (chunk <= 0) return false;  // announced more than the file holds: cut the connection
        std::string buf(static_cast<size_t>(chunk), '\0');
        t->in.seekg(at);
        if (!t->in.read(buf.data(), chunk)) return false;
        if (!sink.write(buf.data(), buf.size())) return false;
        t->sent += chunk;
        counters->body_bytes += chunk;
        return true;
      });
}
