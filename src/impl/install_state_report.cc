/*
 * Builds the install-state record of a pre-download and publishes it. StoreAndSend writes the
 * record to the store first, then wraps it in a single packet, so both sends carry the same unique
 * id.
 */
#include "impl/install_state_report.h"

#include <fmt/format.h>

#include "common/logger.h"
#include "ipc/ipc_context.h"

namespace impl {

// Exactly 0 gives an empty string, while 0.5 gives "0.500000".
std::string PercentText(double percent) { return percent == 0 ? std::string() : fmt::format("{:f}", percent); }

common::InstallStateRecord PredownloadRecord(std::string_view sdk_product, std::string_view status,
                                             double percent, std::string_view completed, std::string_view total) {
  common::InstallStateRecord record;
  record.pkgname = fmt::format("pcqvrsdk.predownload.{}", sdk_product);
  record.source = std::string(sdk_product);
  record.status = std::string(status);
  record.completed_length = std::string(completed);
  record.total_length = std::string(total);
  record.percent = PercentText(percent);
  record.engine_progress = false;
  record.game_type = 0;
  record.installing_market = true;
  return record;
}

void StoreAndSend(const common::InstallStateRecord& record) {
  if (!common::PutInstallState(record)) Log("install state not stored, {}", record.pkgname);
  ipc::IpcContext& ipc = ipc::Ipc();
  const ipc::IpcPacket packet = ipc.MakePacket(ipc::kClientSdk, kInstallStateMsgId, common::ToJson(record), false);
  // Receivers choose a namespace by their own elevation, which is not known here, so both are
  // tried and the results ignored.
  ipc.Send(packet, true);
  ipc.Send(packet, false);
}

}  // namespace impl
