// Install states for the product that requested the install (the SDK,
// client type 20001): each record is kept in the install-state store and
// sent as message 80001 in both channel namespaces.
#pragma once

#include <string>
#include <string_view>

#include "common/stores/install_states.h"

namespace impl {

constexpr int32_t kInstallStateMsgId = 80001;

// "%f" text of a percent, empty for 0.
std::string PercentText(double percent);

// The pre-download task's record: "pcqvrsdk.predownload.{sdk_product}".
common::InstallStateRecord PredownloadRecord(std::string_view sdk_product, std::string_view status,
                                             double percent, std::string_view completed, std::string_view total);

// Replaces the record's row in the store (a failure is logged, the record
// is still sent) and sends it twice: Global and Local namespace.
void StoreAndSend(const common::InstallStateRecord& record);

}  // namespace impl
