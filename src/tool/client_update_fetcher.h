// The update-service client: asks which engine components (and versions)
// make up the current engine and where each package lies. It also owns the
// "env_info" machine description that every service request carries. The
// component records and their JSON form are in common/client_update_info.h.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/client_update_info.h"
#include "env/machine_info.h"

namespace tool {

// Posts the update request (libcurl first, the second transport after a
// failed first attempt) and reads the answer. Empty when no usable answer
// came; the run state's error_code (1 transport, 6 answer) and detail codes
// then say why. Blocking.
std::optional<data::ClientUpdateInfo> RequestClientUpdateInfo();

// The update service's address the request goes to.
std::string ClientUpdateUrl();

// The machine description sent as "env_info": the process-wide MachineInfo
// (its probe fill runs once, on the first call, and may take a while) with
// the product's own fields read afresh. Safe from several threads.
env::MachineInfo CollectEnvInfo();

// MachineInfo as the "env_info" object: 26 keys, signed fields as numbers,
// texts as text, "max_disk_size" unsigned.
nlohmann::json EnvInfoToJson(const env::MachineInfo& info);

// Compact text of a request object (keys in ascending byte order); invalid
// UTF-8 in its texts is replaced, never thrown on.
std::string SerializeRequest(const nlohmann::json& request);

}  // namespace tool
