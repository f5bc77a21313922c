#include "tools/velnora-devserver/config.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>

namespace {

using Setter = std::function<bool(DevserverConfig&, const std::string&)>;

bool ToInt64(const std::string& text, int64_t* out) {
  try {
    size_t used = 0;
    const long long v = std::stoll(text, &used, 10);
    if (used != text.size()) return false;
    *out = v;
    return true;
  } catch (...) {
    return false;
  }
}

Setter IntField(int DevserverConfig::*field) {
  return [field](DevserverConfig& c, const std::string& v) {
    int64_t n = 0;
    if (!ToInt64(v, &n)) return false;
    c.*field = static_cast<int>(n);
    return true;
  };
}

const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = {
      {"host", [](DevserverConfig& c, const std::string& v) { c.host = v; return true; }},
      {"port", IntField(&DevserverConfig::port)},
      {"http-port", IntField(&DevserverConfig::http_port)},
      {"ca-dir", [](DevserverConfig& c, const std::string& v) { c.ca_dir = v; return true; }},
      {"content-root", [](DevserverConfig& c, const std::string& v) { c.content_root = v; return true; }},
      {"rate-limit", [](DevserverConfig& c, const std::string& v) { return ToInt64(v, &c.rate_limit); }},
      {"server-cert", [](DevserverConfig& c, const std::string& v) { c.server_cert = v; return true; }},
      {"date-offset", [](DevserverConfig& c, const std::string& v) { return ToInt64(v, &c.date_offset); }},
      {"worker-threads", IntField(&DevserverConfig::worker_threads)},
      {"update-mode", [](DevserverConfig& c, const std::string& v) { c.update_mode = v; return true; }},
      {"policy-mode", [](DevserverConfig& c, const std::string& v) { c.policy_mode = v; return true; }},
      {"app-detail-mode", [](DevserverConfig& c, const std::string& v) { c.app_detail_mode = v; return true; }},
      {"feedback-mode", [](DevserverConfig& c, const std::string& v) { c.feedback_mode = v; return true; }},
      {"upload-mode", [](DevserverConfig& c, const std::string& v) { c.upload_mode = v; return true; }},
      {"upload-dir", [](DevserverConfig& c, const std::string& v) { c.upload_dir = v; return true; }},
      {"policy-need-update", IntField(&DevserverConfig::policy_need_update)},
      {"policy-download-url", [](DevserverConfig& c, const std::string& v) { c.policy_download_url = v; return true; }},
      {"feedback-number", [](DevserverConfig& c, const std::string& v) { return ToInt64(v, &c.feedback_number); }},
      {"feedback-link", [](DevserverConfig& c, const std::string& v) { c.feedback_link = v; return true; }},
      {"huge-answer-bytes", [](DevserverConfig& c, const std::string& v) { return ToInt64(v, &c.huge_answer_bytes); }},
  };
  return setters;
}

bool Set(DevserverConfig* config, std::string name, const std::string& value, std::string* error) {
  for (char& ch : name) {
    if (ch == '_') ch = '-';
  }
  auto it = Setters().find(name);
  if (it == Setters().end()) {
    *error = "unknown setting: " + name;
    return false;
  }
  if (!it->second(*config, value)) {
    *error = "bad value for " + name + ": " + value;
    return false;
  }
  return true;
}

bool LoadFile(const std::string& path, DevserverConfig* config, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) {
    *error = path + " is not a JSON object";
    return false;
  }
  for (const auto& [key, value] : doc.items()) {
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number_integer() || value.is_boolean()) {
      text = value.is_boolean() ? (value.get<bool>() ? "1" : "0") : std::to_string(value.get<int64_t>());
    } else {
      *error = "bad value for " + key;
      return false;
    }
    if (!Set(config, key, text, error)) return false;
  }
  return true;
}

}  // namespace

bool ParseDevserverArgs(int argc, char** argv, DevserverConfig* config, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
      *error = "expected --name value, got: " + arg;
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--config") {
      if (!LoadFile(value, config, error)) return false;
    } else if (!Set(config, arg.substr(2), value, error)) {
      return false;
    }
  }
  return true;
}
