// Registries of what a process does with received messages: message
// handlers by message id, and query handlers by query id whose result goes
// back on the asker's response channel. The first registration of an id
// wins; registries only grow.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "ipc/ipc_packet.h"

namespace ipc {

// Runs on its own thread, one per message. The return value tells whether
// the body could be read; nobody waits for it.
using MsgHandler = std::function<bool(std::shared_ptr<const IpcPacket>)>;
// Receives the query's "data" and returns the answer.
using QueryHandler = std::function<nlohmann::json(const nlohmann::json&)>;

template <typename Handler>
class HandlerRegistry {
 public:
  // False, keeping the handler already there, when the id is registered.
  bool Register(int32_t id, Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    return handlers_.emplace(id, std::move(handler)).second;
  }
  // A copy, so the caller runs it without holding the lock.
  std::optional<Handler> Find(int32_t id) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = handlers_.find(id);
    if (it == handlers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;  // guards handlers_
  std::map<int32_t, Handler> handlers_;
};

using IpcMsgHandler = HandlerRegistry<MsgHandler>;
using IpcQueryResponser = HandlerRegistry<QueryHandler>;

}  // namespace ipc
