/*
 * Reads the store's progress message in two steps. Parse checks the fields and keeps the progress
 * as text; ReadProgress turns that text into a number later, so an unusable fraction does not
 * reject the message.
 */
#include "wrapper/app_install_state.h"

#include <cmath>
#include <cstdlib>

#include "common/json_integer.h"
#include "common/logger.h"

namespace wrapper {

std::optional<AppInstallState> AppInstallState::Parse(const nlohmann::json& data) {
  try {
    AppInstallState s;
    s.state = data.at("state").get<std::string>();
    s.progress = data.at("progress").get<std::string>();
    s.is_installing_engine = data.at("is_installing_engine").get<bool>();
    if (data.contains("app_type")) s.app_type = common::JsonInteger<int64_t>(data.at("app_type"), "app_type");
    // Absent leaves the field empty, but a value that is not a string throws and rejects the whole
    // message.
    if (data.contains("engine_name")) s.engine_name = data.at("engine_name").get<std::string>();
    return s;
  } catch (const nlohmann::json::exception& e) {
    Log("Json parse error, please check InstallerAppInstallState, {}", e.what());
    return std::nullopt;
  }
}

std::optional<double> ReadProgress(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod converts nothing from text such as "abc" and returns 0, which would otherwise pass as
  // real progress.
  if (end == text.c_str()) return std::nullopt;
  // The store's text is outside input: "inf", "nan" or 1e308 would show as
  // "inf%" and overflow the bar's integer.
  if (!std::isfinite(v) || v < 0 || v > 1) return std::nullopt;
  return v;
}

}  // namespace wrapper
