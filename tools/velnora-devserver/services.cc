/*
 * Answers a handful of POST services with JSON built from the config and from files in the content
 * root, and can spoil those answers on demand. A request first goes through ServiceState::Take,
 * which logs it and picks the failure mode; a builder then makes the normal answer, and Answer
 * sends it, changed as the mode says. Two control routes set a mode and read back the log. All
 * handlers share one ServiceState behind g_state, so RegisterServiceRoutes must run before any of
 * them, and a mode set through one listener holds on the others too.
 */
#include "tools/velnora-devserver/services.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/digest.h"
#include "base/hex.h"
#include "tools/velnora-devserver/stall.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Only the newest requests of a service are kept; the count in its log goes on past this.
constexpr size_t kKeptRequests = 32;
constexpr int kDeepNesting = 100000;
// Stands in for broken bytes while the answer is still a json value, because dump() throws on
// invalid UTF-8. Answer swaps it for the real bytes in the finished text.
constexpr const char* kBadUtf8Marker = "@@invalid-utf8@@";

// Shared by every listener: the failure modes and the request log.
class ServiceState {
 public:
  // Sets the full list of service names as well as their first modes. A mode from the config has 0
  // remaining, so it holds until the mode route changes it.
  explicit ServiceState(const DevserverConfig& config) : config_(config) {
    modes_["update"] = {config.update_mode, 0};
    modes_["policy"] = {config.policy_mode, 0};
    modes_["app_detail"] = {config.app_detail_mode, 0};
    modes_["feedback"] = {config.feedback_mode, 0};
    modes_["upload"] = {config.upload_mode, 0};
  }

  const DevserverConfig& config() const { return config_; }

  // Takes no lock: the keys are fixed in the constructor, as the mode route calls SetMode only for
  // a name that passed this check. Only the values change later.
  bool Known(const std::string& service) const { return modes_.count(service) != 0; }

  // Replaces the current mode and whatever was left of its count. The name is not checked; one
  // that no code tests for leaves the JSON answer as it is.
  void SetMode(const std::string& service, const std::string& mode, int64_t times) {
    std::lock_guard<std::mutex> lock(mu_);
    modes_[service] = {mode, times};
  }

  // Logs the request and returns the mode of this answer.
  std::string Take(const std::string& service, const httplib::Request& req) {
    // Logging and picking the mode share one lock, so parallel requests each use up their own turn
    // of a limited mode.
    std::lock_guard<std::mutex> lock(mu_);
    Log& log = logs_[service];
    ++log.count;
    json headers = json::object();
    for (const auto& [name, value] : req.headers) headers[name] = value;
    // Put together from the decoded path and parameters, so it can differ from the request line in
    // its escapes.
    std::string target = req.path;
    if (!req.params.empty()) {
      target += "?";
      for (const auto& [k, v] : req.params) target += k + "=" + v + "&";
      target.pop_back();
    }
    log.recent.push_back(json{{"target", target}, {"body", req.body}, {"headers", headers}});
    if (log.recent.size() > kKeptRequests) log.recent.pop_front();
    Mode& mode = modes_[service];
    const std::string current = mode.name;
    // With times=2 the first call leaves 1, the second still returns the mode but resets it to
    // "ok", and the third returns "ok". A mode that starts at 0 skips the countdown and stays.
    if (mode.remaining > 0 && --mode.remaining == 0) mode = {"ok", 0};
    return current;
  }

  json Requests(const std::string& service) {
    std::lock_guard<std::mutex> lock(mu_);
    // A service not asked yet gets an empty log here and reports a count of 0.
    const Log& log = logs_[service];
    json list = json::array();
    for (const auto& r : log.recent) list.push_back(r);
    return json{{"count", log.count}, {"requests", list}};
  }

  // MD5 of a package, kept while its size and time stamp stay the same.
  std::string Md5Of(const fs::path& file) {
    // A file whose size cannot be read gives an empty string, and nothing is stored.
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return {};
    const auto stamp = fs::last_write_time(file, ec).time_since_epoch().count();
    {
      // Held for the lookup only, so hashing a large package does not block the other services.
      // Two requests may then hash the same file at once, and the later result replaces the
      // earlier.
      std::lock_guard<std::mutex> lock(mu_);
      auto it = md5_.find(file.string());
      if (it != md5_.end() && it->second.size == size && it->second.stamp == stamp) return it->second.hex;
    }
    std::ifstream in(file, std::ios::binary);
    base::Digest md5(base::DigestType::kMd5);
    std::string buf(1 << 16, '\0');
    // The last read comes up short and ends the loop, but its bytes still count through gcount():
    // 70000 bytes are taken as 65536 and 4464.
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      md5.Update(buf.data(), static_cast<size_t>(in.gcount()));
    }
    const std::string hex = base::HexLower(md5.Finish());
    std::lock_guard<std::mutex> lock(mu_);
    md5_[file.string()] = {size, stamp, hex};
    return hex;
  }

 private:
  struct Mode {
    std::string name;
    int64_t remaining = 0;  // answers left in this mode; 0 = no end
  };
  struct Log {
    int64_t count = 0;
    std::deque<json> recent;
  };
  struct Digest {
    uintmax_t size = 0;
    int64_t stamp = 0;
    std::string hex;
  };

  // A constant copy, which is why config() hands it out without the lock.
  const DevserverConfig config_;
  std::mutex mu_;  // guards modes_, logs_ and md5_
  std::map<std::string, Mode> modes_;
  std::map<std::string, Log> logs_;
  std::map<std::string, Digest> md5_;
};

ServiceState* g_state = nullptr;
std::once_flag g_state_once;

// "https://127.0.0.1:1234" of the listener that was asked.
std::string BaseOf(const httplib::Request& req) {
  // httplib sets ssl only for requests that came over TLS.
  const bool tls = req.ssl != nullptr;
  // Preferring the Host header keeps the name the client used, so a client that asked for
  // localhost gets links to localhost.
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = req.local_addr + ":" + std::to_string(req.local_port);
  return std::string(tls ? "https://" : "http://") + host;
}

// A missing file gives null and a malformed one a discarded value. Neither is an object, so the
// callers' is_object() checks send both to the defaults.
json ReadJsonFile(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return json();
  return json::parse(in, nullptr, false);
}

// ---- normal answers -------------------------------------------------------

json UpdateAnswer(ServiceState& state, const httplib::Request& req) {
  // Read again for each request, so a changed components.json shows in the next answer.
  const fs::path root = state.config().content_root;
  const json manifest = ReadJsonFile(root / "components.json");
  json data{{"version", "1.0.0.0"}, {"components", json::array()}};
  if (manifest.is_object()) {
    if (manifest.contains("version")) data["version"] = manifest["version"];
    if (manifest.contains("exp_id")) data["exp_id"] = manifest["exp_id"];
    for (const auto& entry : manifest.value("components", json::array())) {
      if (!entry.is_object()) continue;
      const std::string file = entry.value("file", "");
      std::error_code ec;
      // A listed file that is missing stays in the answer, with size 0 and an empty md5.
      const auto size = fs::file_size(root / file, ec);
      json c{{"name", entry.value("name", file)},
             {"type", entry.value("type", 1)},
             {"version", entry.value("version", "1.0.0.0")},
             {"url", BaseOf(req) + "/files/" + file},
             {"size", ec ? 0 : static_cast<uint64_t>(size)},
             {"md5", ec ? std::string() : state.Md5Of(root / file)}};
      data["components"].push_back(c);
    }
  }
  return json{{"code", 0}, {"msg", "success"}, {"data", data}};
}

json PolicyAnswer(ServiceState& state, const httplib::Request& req) {
  std::string url = state.config().policy_download_url;
  // A path such as "/files/a.7z" is completed with the address of the listener that was asked; a
  // full URL or an empty one stays as configured.
  if (!url.empty() && url.front() == '/') url = BaseOf(req) + url;
  return json{{"msg", "SUCCESS"},
              {"data",
               {{"need_update", state.config().policy_need_update},
                {"policy_id", 0},
                {"supply_id", 0},
                {"download_url", url}}}};
}

json AppDetailAnswer(ServiceState& state, const httplib::Request& req) {
  // A body that is not JSON, or has no string pkg_name, leaves pkg empty, and the answer then has
  // an empty apps object.
  const json request = json::parse(req.body, nullptr, false);
  std::string pkg;
  if (request.is_object() && request.contains("pkg_name") && request["pkg_name"].is_string()) {
    pkg = request["pkg_name"].get<std::string>();
  }
  const json apps_file = ReadJsonFile(fs::path(state.config().content_root) / "apps.json");
  json app;
  if (apps_file.is_object() && apps_file.contains(pkg)) {
    app = apps_file[pkg];
  } else {
    // A package that apps.json does not list still gets a complete entry, made from its name:
    // "a.b" becomes "App a.b" with the icon a.b.png.
    app = json{{"pkg_name", pkg},
               {"app_name", "App " + pkg},
               {"icon", BaseOf(req) + "/files/" + pkg + ".png"},
               {"downloader_icon", BaseOf(req) + "/files/" + pkg + "-small.png"},
               {"developer", "Morvane"}};
  }
  json apps = json::object();
  if (!pkg.empty()) apps[pkg] = app;
  return json{{"code", 0}, {"msg", "success"}, {"data", {{"apps", apps}}}};
}

// Applies its modes itself, unlike the other builders, because the result is turned into a string
// inside the answer and Distort could not reach its keys any more.
json FeedbackContent(const DevserverConfig& config, const std::string& mode) {
  json group{{"zv_number", config.feedback_number}, {"zv_group_link", config.feedback_link}};
  if (mode == "missing_key") group.erase("zv_group_link");
  if (mode == "wrong_type") group["zv_number"] = "not a number";
  if (mode == "invalid_utf8") group["zv_group_link"] = kBadUtf8Marker;
  return json::array({group});
}

json FeedbackAnswer(ServiceState& state, const std::string& mode) {
  const json item{{"fieldS", {{"content", FeedbackContent(state.config(), mode).dump()}}}};
  return json{{"code", 0}, {"queue", json::array({json{{"items", json::array({item})}}})}};
}

// ---- failure modes --------------------------------------------------------

// Changes a normal answer as the mode says; modes that do not apply to the
// service leave it as it is.
void Distort(const std::string& service, const std::string& mode, json& answer) {
  // Null for the feedback and upload answers, which have no "data"; of the modes below, only code1
  // and code_text change those.
  json* data = answer.contains("data") ? &answer["data"] : nullptr;
  json* first = nullptr;
  if (service == "update" && data && (*data)["components"].is_array() && !(*data)["components"].empty()) {
    first = &(*data)["components"][0];
  }
  json* app = nullptr;
  if (service == "app_detail" && data) {
    // Takes the first entry only; AppDetailAnswer puts in one at most.
    for (auto& [k, v] : (*data)["apps"].items()) {
      (void)k;
      app = &v;
      break;
    }
  }
  if (mode == "code1") {
    // The policy answer has no "code"; its success shows in msg, so the failure goes there.
    if (service == "policy") answer["msg"] = "FAIL";
    else answer["code"] = 1;
  } else if (mode == "code_text") {
    // Here only the case differs from the normal "SUCCESS", while the other services get the right
    // number as a string.
    if (service == "policy") answer["msg"] = "success";
    else answer["code"] = "0";
  } else if (mode == "missing_key") {
    if (first) first->erase("md5");
    if (service == "policy") (*data).erase("supply_id");
    if (app) app->erase("icon");
  } else if (mode == "wrong_type") {
    // Same digits, other type: 1234 becomes "1234".
    if (first) (*first)["size"] = std::to_string((*first)["size"].get<uint64_t>());
    if (service == "policy") (*data)["need_update"] = std::to_string((*data)["need_update"].get<int>());
    if (app) (*app)["app_name"] = 42;
  } else if (mode == "null_exp_id" && service == "update") {
    (*data)["exp_id"] = nullptr;
  } else if (mode == "float_size" && service == "update") {
    // Same value, but written as 1234.0 instead of 1234.
    for (auto& c : (*data)["components"]) c["size"] = static_cast<double>(c["size"].get<uint64_t>());
  } else if (mode == "empty_components" && service == "update") {
    (*data)["components"] = json::array();
  } else if (mode == "no_developer") {
    if (app) app->erase("developer");
  } else if (mode == "missing_app" && service == "app_detail") {
    (*data)["apps"] = json::object();
  } else if (mode == "invalid_utf8") {
    if (service == "update") (*data)["version"] = kBadUtf8Marker;
    if (service == "policy") (*data)["download_url"] = kBadUtf8Marker;
    if (app) (*app)["app_name"] = kBadUtf8Marker;
  }
}

// The modes that replace the whole body return early and drop the answer built for them. The rest
// edit the json value first and the text afterwards, since a cut body or broken bytes cannot be
// held in a json value.
void Answer(ServiceState& state, const std::string& service, const std::string& mode, json answer,
            httplib::Response& res) {
  static const std::string kType = "application/json; charset=utf-8";
  // Accepts and says nothing for 30 s (a server that hangs), then answers.
  if (mode == "stall") devserver::StallFor(30000);
  if (mode == "http500") {
    res.status = 500;
    res.set_content(R"({"code":500,"msg":"internal error"})", kType);
    return;
  }
  if (mode == "empty") {
    res.set_content("", kType);
    return;
  }
  if (mode == "not_json") {
    res.set_content("<html><body>502 Bad Gateway</body></html>", "text/html");
    return;
  }
  if (mode == "deep") {
    // Written as text, because dumping a value nested this deep would recurse once per level.
    std::string text = R"({"code":0,"msg":"success","data":)";
    text.append(kDeepNesting, '[');
    text.append(kDeepNesting, ']');
    text += "}";
    res.set_content(text, kType);
    return;
  }
  Distort(service, mode, answer);
  std::string text = answer.dump();
  if (mode == "truncated") text.resize(text.size() / 2);
  if (mode == "huge") {
    const auto target = static_cast<size_t>(std::max<int64_t>(state.config().huge_answer_bytes, 0));
    if (target > text.size()) {
      // Fills up to at least the target. With 60 bytes of text and a target of 1000 it adds 940 x,
      // and the key and its punctuation bring the result to 1013. A target no larger than the text
      // changes nothing.
      answer["padding"] = std::string(target - text.size(), 'x');
      text = answer.dump();
    }
  }
  if (mode == "invalid_utf8") {
    const size_t at = text.find(kBadUtf8Marker);
    // 0xC3 opens a two-byte sequence that 0x28 cannot continue, and 0xFF does not occur in UTF-8
    // at all.
    if (at != std::string::npos) text.replace(at, std::string(kBadUtf8Marker).size(), "bad\xC3\x28\xFFtext");
  }
  res.set_content(text, kType);
}

using Builder = std::function<json(ServiceState&, const httplib::Request&, const std::string& mode)>;

void AddService(httplib::Server& server, const std::string& path, const std::string& service, Builder build) {
  // service and build are captured by value because the handler is called long after AddService
  // has returned.
  server.Post(path, [service, build](const httplib::Request& req, httplib::Response& res) {
    ServiceState& state = *g_state;
    const std::string mode = state.Take(service, req);
    // The builder runs in each mode, even in those where Answer throws its result away.
    Answer(state, service, mode, build(state, req, mode), res);
  });
}

// "a/b/c.7z" -> the same path under root; empty for anything that could
// leave it (absolute, "..", ".", empty segments, backslashes).
fs::path SafeJoin(const fs::path& root, const std::string& relative) {
  if (relative.empty() || relative.find('\\') != std::string::npos || relative.front() == '/') return {};
  fs::path out = root;
  size_t pos = 0;
  // The <= lets a trailing slash through to one more round: "a/" ends with an empty segment and is
  // refused.
  while (pos <= relative.size()) {
    size_t slash = relative.find('/', pos);
    if (slash == std::string::npos) slash = relative.size();
    const std::string seg = relative.substr(pos, slash - pos);
    if (seg.empty() || seg == "." || seg == "..") return {};
    out /= seg;
    pos = slash + 1;
  }
  return out;
}

void Upload(const httplib::Request& req, httplib::Response& res) {
  ServiceState& state = *g_state;
  const std::string mode = state.Take("upload", req);
  const DevserverConfig& config = state.config();
  // Without upload_dir the files go beside the content root: /srv/content gives /srv/uploads.
  const fs::path root = !config.upload_dir.empty() ? fs::path(config.upload_dir)
                                                   : fs::path(config.content_root).parent_path() / "uploads";
  // In any other mode nothing is stored, and the client just gets that mode's answer.
  if (mode == "ok") {
    const fs::path target = SafeJoin(root, req.get_param_value("remote_path"));
    if (target.empty() || !req.has_file("file")) {
      res.status = 400;
      res.set_content(R"({"code":400,"msg":"bad upload"})", "application/json");
      return;
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // An upload to the same path replaces the earlier file. The stream is a temporary, so it is
    // closed before the answer goes out.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << req.get_file_value("file").content;
  }
  Answer(state, "upload", mode, json{{"code", 0}, {"msg", "success"}}, res);
}

}  // namespace

void RegisterServiceRoutes(httplib::Server& server, const DevserverConfig& config) {
  // Only the first call's config counts; a second listener joins the same state.
  std::call_once(g_state_once, [&] { g_state = new ServiceState(config); });  // lives as long as the program

  // The service names here must match the keys set in ServiceState, or the control routes would
  // refuse them.
  AddService(server, "/v3/pcqvr_client_update", "update",
             [](ServiceState& s, const httplib::Request& req, const std::string&) { return UpdateAnswer(s, req); });
  AddService(server, "/pc_qvr/pcqvr_get_downloader_policy", "policy",
             [](ServiceState& s, const httplib::Request& req, const std::string&) { return PolicyAnswer(s, req); });
  AddService(server, "/pc_qvr_client/pcqvr_get_app_detail", "app_detail",
             [](ServiceState& s, const httplib::Request& req, const std::string&) { return AppDetailAnswer(s, req); });
  AddService(server, "/pcqvropen/pcqvr_recall", "feedback",
             [](ServiceState& s, const httplib::Request&, const std::string& mode) { return FeedbackAnswer(s, mode); });
  server.Post("/upload/callback_log", Upload);

  server.Post("/_services/mode", [](const httplib::Request& req, httplib::Response& res) {
    const std::string service = req.get_param_value("service");
    const std::string mode = req.has_param("mode") ? req.get_param_value("mode") : "ok";
    // Without "times" the mode has no end. Text that stoll cannot read becomes -1 and meets the
    // same 400 as a negative number.
    int64_t times = 0;
    try {
      if (req.has_param("times")) times = std::stoll(req.get_param_value("times"));
    } catch (...) {
      times = -1;
    }
    if (!g_state->Known(service) || times < 0) {
      res.status = 400;
      res.set_content(R"({"error":"unknown service or bad times"})", "application/json");
      return;
    }
    g_state->SetMode(service, mode, times);
    res.set_content(R"({"ok":true})", "application/json");
  });
  server.Get("/_services/requests", [](const httplib::Request& req, httplib::Response& res) {
    const std::string service = req.get_param_value("service");
    if (!g_state->Known(service)) {
      res.status = 400;
      res.set_content(R"({"error":"unknown service"})", "application/json");
      return;
    }
    // Logged bodies may hold any bytes, and the default dump() would throw on invalid UTF-8; this
    // one puts replacement characters instead.
    res.set_content(g_state->Requests(service).dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json");
  });
}
