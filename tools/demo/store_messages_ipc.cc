// The demo store's messages over the messaging layer.
#include "tools/demo/store_messages.h"

#include <memory>

#include "ipc/ipc_context.h"
#include "platform/process.h"

namespace demo {
namespace {
constexpr int32_t kStoreClient = 10001;
constexpr int32_t kInstaller = 10008;
constexpr int32_t kMsgOpenUrl = 10003;
constexpr int32_t kMsgAppInstallState = 50001;
}  // namespace

bool StartStoreMessages(std::function<void(const std::string& url)> on_url) {
  auto& messaging = ipc::Ipc();
  messaging.set_client_type(kStoreClient);
  // The type and handler are set before the receiver starts, so a URL arriving at once already
  // finds its handler.
  messaging.RegisterHandler(kMsgOpenUrl, [on_url](std::shared_ptr<const ipc::IpcPacket> packet) {
    // A packet without "content" still reaches on_url, as an empty string.
    on_url(packet->data.value("content", ""));
    return true;
  });
  return messaging.StartReceiver();
}

bool SendAppInstallState(const nlohmann::json& data) {
  auto& messaging = ipc::Ipc();
  // The caller logs a false result as "sent" and goes on with the script.
  return messaging.Send(messaging.MakePacket(kInstaller, kMsgAppInstallState, data, false), platform::IsElevated());
}

// Also runs when StartStoreMessages returned false.
void StopStoreMessages() { ipc::Ipc().Stop(); }

}  // namespace demo
