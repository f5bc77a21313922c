/*
 * Converts the update records to and from JSON, with the list conversions handing each element to
 * the Component overloads. Reading reports errors by throwing and assigns fields one by one, so a
 * failed read can leave the target partly filled.
 */
#include "common/client_update_info.h"

#include "common/json_integer.h"

namespace data {
namespace {

using nlohmann::json;

// at() throws out_of_range for a missing key.
const json& Required(const json& j, const char* key) { return j.at(key); }

std::string Text(const json& v) { return v.get<std::string>(); }  // throws type_error for non-text

}  // namespace

void to_json(json& j, const Component& c) {
  j = json{{"size", c.size}, {"type", c.type}, {"name", c.name},
           {"url", c.url},   {"md5", c.md5},   {"version", c.version}};
}

void to_json(json& j, const ClientUpdateInfo& info) {
  j = json::object();
  j["version"] = info.version;
  if (info.exp_id) j["exp_id"] = *info.exp_id;
  j["components"] = info.components;
}

void from_json(const json& j, Component& c) {
  c.size = common::JsonInteger<uint64_t>(Required(j, "size"), "size");
  c.type = common::JsonInteger<int32_t>(Required(j, "type"), "type");
  c.name = Text(Required(j, "name"));
  c.url = Text(Required(j, "url"));
  c.md5 = Text(Required(j, "md5"));
  c.version = Text(Required(j, "version"));
}

void from_json(const json& j, ClientUpdateInfo& info) {
  info.version = Text(Required(j, "version"));
  // Drops a value left in a reused target when the key is absent.
  info.exp_id.reset();
  if (j.contains("exp_id")) info.exp_id = Text(j.at("exp_id"));
  const json& list = Required(j, "components");
  // Checked first, because iterating an object would visit its values as if they were elements.
  if (!list.is_array()) throw json::type_error::create(302, "\"components\" is not an array", &list);
  info.components.clear();
  for (const auto& c : list) info.components.push_back(c.get<Component>());
}

}  // namespace data
