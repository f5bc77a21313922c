// Seam until the messaging layer (src/ipc) is in the build: the demo store
// neither receives 10003 nor sends 50001; it records that in its log.
#include "tools/demo/store_messages.h"

namespace demo {

bool StartStoreMessages(std::function<void(const std::string& url)>) { return false; }
bool SendAppInstallState(const nlohmann::json&) { return false; }
void StopStoreMessages() {}

}  // namespace demo
