// The update service's component list: the records and their JSON form,
// shared by the update-service client and the component-list cache.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace data {

struct Component {
  uint64_t size = 0;
  int32_t type = 0;  // common::ComponentType
  std::string name;
  std::string url;
  std::string md5;
  std::string version;
};

struct ClientUpdateInfo {
  std::string version;
  std::optional<std::string> exp_id;
  std::vector<Component> components;
};

// JSON form, found by nlohmann::json through argument lookup
// (json(info), j.get<ClientUpdateInfo>()). Written: "exp_id" only when it
// holds a value. Read: every component key is required; "size" and "type"
// accept unsigned, signed and float numbers; "exp_id", when present, must
// be text. Throws nlohmann::json::exception (its what() names the fault) on
// a missing key or a wrong type.
void to_json(nlohmann::json& j, const Component& c);
void from_json(const nlohmann::json& j, Component& c);
void to_json(nlohmann::json& j, const ClientUpdateInfo& info);
void from_json(const nlohmann::json& j, ClientUpdateInfo& info);

}  // namespace data
