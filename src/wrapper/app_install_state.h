// "InstallerAppInstallState", the store client's progress message (50001)
// while it installs the app that the engine install was for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace wrapper {

struct AppInstallState {
  static constexpr int32_t kMsgId = 50001;

  std::string state;     // the store's state name
  std::string progress;  // fraction 0..1 as text ("app_downloading")
  std::optional<int64_t> app_type;
  std::optional<std::string> engine_name;
  bool is_installing_engine = false;

  // nullopt (after the log line "Json parse error, please check
  // InstallerAppInstallState, ...") when "state", "progress" or
  // "is_installing_engine" is missing or of the wrong type.
  static std::optional<AppInstallState> Parse(const nlohmann::json& data);
};

// The progress text read as a fraction; nullopt when it is not a finite
// number from 0 to 1.
std::optional<double> ReadProgress(const std::string& text);

}  // namespace wrapper
