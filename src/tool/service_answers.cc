/*
 * Turns raw JSON answers into typed results, with exceptions as the inner path for missing keys
 * and wrong types: at() and get() throw, and the catch in each function ends the reading. Where
 * there is an error parameter, an answer that is readable but negative returns empty without
 * touching it, so callers can tell a refusal from a malformed body.
 */
#include "tool/service_answers.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/json_integer.h"

namespace tool {

using nlohmann::json;

std::optional<data::ClientUpdateInfo> ReadClientUpdateAnswer(std::string_view body, std::string* error) {
  try {
    const json answer = json::parse(body);
    if (!answer.is_object()) {
      // Thrown so that it reaches *error through the catch below, which takes std::exception
      // because domain_error is not a json exception.
      throw std::domain_error(std::string("answer must be an object, but is ") + answer.type_name());
    }
    // A missing code becomes null and, like the text "0", ends quietly at the next line.
    const json code = answer.contains("code") ? answer["code"] : json();
    if (!(code.is_number() && code == 0)) return std::nullopt;
    data::ClientUpdateInfo info = answer.at("data").get<data::ClientUpdateInfo>();
    if (info.components.empty()) return std::nullopt;
    return info;
  } catch (const std::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

std::optional<DownloaderPolicy> ReadDownloaderPolicyAnswer(std::string_view body, std::string* error) {
  try {
    const json answer = json::parse(body);
    if (answer.at("msg").get<std::string>() != "SUCCESS") return std::nullopt;
    // All four keys are required, even those not used.
    const json& data = answer.at("data");
    DownloaderPolicy policy;
    policy.need_update = common::JsonInteger<int32_t>(data.at("need_update"), "need_update");
    // Called for its check alone: 4294967296 does not fit int32_t and spoils the whole answer.
    common::JsonInteger<int32_t>(data.at("policy_id"), "policy_id");
    common::JsonInteger<int32_t>(data.at("supply_id"), "supply_id");
    policy.download_url = data.at("download_url").get<std::string>();
    return policy;
  } catch (const json::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

std::optional<AppDetail> ReadAppDetailAnswer(std::string_view body, const std::string& pkg_name) {
  try {
    const json answer = json::parse(body);
    // A missing level reads as null and fails the same way.
    const json& apps = answer.at("data").at("apps");
    if (!apps.is_object()) return std::nullopt;
    const json& j = apps.at(pkg_name);
    AppDetail d;
    d.pkg_name = j.at("pkg_name").get<std::string>();
    d.app_name = j.at("app_name").get<std::string>();
    d.icon = j.at("icon").get<std::string>();
    d.downloader_icon = j.at("downloader_icon").get<std::string>();
    // The one optional text: absent keeps the default, but a developer that is not text still
    // loses the whole answer.
    if (j.contains("developer")) d.developer = j.at("developer").get<std::string>();
    return d;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ReadFeedbackGroupAnswer(std::string_view body, FeedbackGroupInfo* info, std::string* error) {
  if (body.empty()) return;
  try {
    const json answer = json::parse(body);
    // The content is a text that itself holds JSON, so it is parsed a second time below.
    const std::string content =
        answer.at("queue").at(0).at("items").at(0).at("fieldS").at("content").get<std::string>();
    const json groups = json::parse(content);
    const json& group = groups.at(0);
    // Converted before it is assigned, so a bad number changes neither field; a missing link,
    // however, leaves the new number beside the old link.
    info->group_number = std::to_string(common::JsonInteger<int64_t>(group.at("zv_number"), "zv_number"));
    info->join_link = group.at("zv_group_link").get<std::string>();
  } catch (const json::exception& e) {
    *error = e.what();
  }
}

}  // namespace tool
