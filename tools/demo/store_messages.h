// The demo store's side of the inter-process messages: receiving 10003 (a
// URL from the installer) and sending 50001 (its progress installing an
// app) to the installer.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace demo {

// Starts receiving as the store client (type 10001); on_url gets the
// "content" of each 10003. False when messages cannot be received.
bool StartStoreMessages(std::function<void(const std::string& url)> on_url);
// Sends one 50001 to the installer (type 10008); false when not sent.
bool SendAppInstallState(const nlohmann::json& data);
void StopStoreMessages();

}  // namespace demo
