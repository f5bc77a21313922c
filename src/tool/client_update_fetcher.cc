#include "tool/client_update_fetcher.h"

#include "common/http/http_curl.h"
#include "common/http/http_winhttp.h"
#include "common/logger.h"
#include "common/product_settings.h"
#include "common/service_settings.h"
#include "env/machine_probe.h"
#include "global_config/error_code.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "platform/process.h"
#include "tool/service_answers.h"

namespace tool {

using nlohmann::json;

json EnvInfoToJson(const env::MachineInfo& m) {
  return json{
      {"client_type", m.client_type},
      {"oem_type", m.oem_type},
      {"cpu_core_number", m.cpu_core_number},
      {"physical_memory", m.physical_memory},
      {"is_auto_pre_download", m.is_auto_pre_download},
      {"is_open_market", m.is_open_market},
      {"vt_state", m.vt_state},
      {"hyperv_state", m.hyperv_state},
      {"kivo_version", m.kivo_version},
      {"velnora_version", m.velnora_version},
      {"architecture", m.architecture},
      {"cpu_vendor", m.cpu_vendor},
      {"cpu_model", m.cpu_model},
      {"graphics_model", m.graphics_model},
      {"graphics_vendor", m.graphics_vendor},
      {"guid", m.guid},
      {"image_version", m.image_version},
      {"locale", m.locale},
      {"login_openid", m.login_openid},
      {"login_type", m.login_type},
      {"main_version", m.main_version},
      {"media_channel", m.media_channel},
      {"ximor", m.ximor},
      {"region", m.region},
      {"system_version", m.system_version},
      {"max_disk_size", m.max_disk_size},
  };
}

// Indent -1 puts everything on one line. The replace handler writes U+FFFD for bad bytes, where
// the default handler would throw.
std::string SerializeRequest(const json& request) {
  // nlohmann's object keeps its keys in a std::map: ascending byte order.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

env::MachineInfo CollectEnvInfo() {
  env::FillMachineInfo();  // once per process; later calls return at once
  // A copy, so the fields set below do not change the process-wide record.
  env::MachineInfo m = env::GetMachineInfo();
  const auto& settings = common::ProductSettings::Instance();
  m.client_type = static_cast<int32_t>(settings.ClientType());
  m.oem_type = 0;
  m.is_auto_pre_download = settings.PreDownloadSwitch();
  m.is_open_market = platform::IsProcessRunning("VelnoraStore.exe") ? 1 : 0;
  m.vt_state = env::IsVtEnabled();
  m.hyperv_state = env::IsHypervisorPresent();
  m.velnora_version = settings.ComponentVersion(common::kComponentStore);
  m.kivo_version = settings.ComponentVersion(common::kComponentBox);
  m.image_version = settings.ComponentVersion(common::kComponentImage);
  m.main_version = settings.ProductVersion();
  m.media_channel = std::to_string(settings.ChannelId());
  // These four keys stay in the request but go out as empty strings, whatever the probe's record
  // holds.
  m.login_openid.clear();
  m.login_type.clear();
  m.ximor.clear();
  m.region.clear();
  return m;
}

std::string ClientUpdateUrl() { return common::ApiUrl("/v3/pcqvr_client_update"); }

std::optional<data::ClientUpdateInfo> RequestClientUpdateInfo() {
  auto& config = global_config::Config();
  const env::MachineInfo machine = CollectEnvInfo();
  const json request{
      {"guid", machine.guid},
      {"scene", 2},
      {"supply_channel", common::ChannelId32(config.channel_id)},
      {"oem_type", 0},
      {"env_info", EnvInfoToJson(machine)},
  };
  const std::string url = ClientUpdateUrl();

  common::HttpResponse response = common::CurlPost(url, SerializeRequest(request));
  if (!common::HttpPostSucceeded(response)) {
    global_config::ThisRun().RecordError(global_config::kErrorUpdateRequest,
                                         {.detail_0 = response.http_code, .detail_1 = response.error_code});
    Log("curl post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
    response = common::WinHttpPost(url, SerializeRequest(request), "");
    if (!common::HttpPostSucceeded(response)) {
      global_config::ThisRun().RecordError(global_config::kErrorUpdateRequest,
                                           {.detail_2 = response.http_code, .detail_3 = response.error_code});
      Log("winhttp post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
      return std::nullopt;
    }
  }

  std::string error;
  std::optional<data::ClientUpdateInfo> info = ReadClientUpdateAnswer(response.body, &error);
  if (!info) global_config::ThisRun().RecordError(global_config::kErrorUpdateAnswer);
  if (!error.empty()) Log("json parse fail, {}", error);
  return info;
}

}  // namespace tool
