#include "common/client_update_info.h"

namespace data {
namespace {

using nlohmann::json;

const json& Required(const json& j, const char* key) { return j.at(key); }

uint64_t UnsignedNumber(const json& v, const char* key) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  // A float beyond the target's range (or NaN) is refused: converting it would be undefined.
  if (v.is_number_float() && v.get<double>() >= 0 && v.get<double>() < 18446744073709551616.0) {
    return static_cast<uint64_t>(v.get<double>());
  }
  throw json::type_error::create(302, std::string("\"") + key + "\" is not an unsigned number", &v);
}

int32_t IntegerNumber(const json& v, const char* key) {
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int32_t>(n);
  }
  if (v.is_number_float() && v.get<double>() > -2147483649.0 && v.get<double>() < 2147483648.0) {
    return static_cast<int32_t>(v.get<double>());
  }
  throw json::type_error::create(302, std::string("\"") + key + "\" is not a number", &v);
}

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
  c.size = UnsignedNumber(Required(j, "size"), "size");
  c.type = IntegerNumber(Required(j, "type"), "type");
  c.name = Text(Required(j, "name"));
  c.url = Text(Required(j, "url"));
  c.md5 = Text(Required(j, "md5"));
  c.version = Text(Required(j, "version"));
}

void from_json(const json& j, ClientUpdateInfo& info) {
  info.version = Text(Required(j, "version"));
  info.exp_id.reset();
  if (j.contains("exp_id")) info.exp_id = Text(j.at("exp_id"));
  const json& list = Required(j, "components");
  if (!list.is_array()) throw json::type_error::create(302, "\"components\" is not an array", &list);
  info.components.clear();
  for (const auto& c : list) info.components.push_back(c.get<Component>());
}

}  // namespace data
