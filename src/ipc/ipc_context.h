// The messaging layer of a process: its client type, its handler
// registries, sending packets to other client types' channels, and the
// receiver that filters and dispatches what arrives on its own channel.
// One context serves the whole process (Instance); tests make their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/ipc_handlers.h"
#include "ipc/ipc_packet.h"
#include "ipc/ipc_receiver.h"
#include "platform/channel.h"

namespace ipc {

// Why a received packet is not for this process, or nullopt when it is.
// Checked in this order: the target client type, the target process id
// (absent is not accepted; 0 means any), and this process's own packets
// unless they ask for self handling.
std::optional<std::string_view> Filtered(const IpcPacket& packet, int32_t own_type,
                                         uint64_t own_pid);

// What the receive task and the handler threads share with the context;
// they keep it alive, so a handler still running when the context goes
// does not outlive what it uses.
struct IpcShared {
  std::mutex busy_mu;  // guards busy
  std::condition_variable busy_cv;
  int busy = 0;  // handler and query threads still running
  std::atomic<int32_t> client_type{0};
  uint64_t process_id = 0;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  IpcMsgHandler handlers;
  IpcQueryResponser queries;
};

class IpcContext {
 public:
  static constexpr uint32_t kStopWaitMs = 4000;

  // The process's context, created on first use and never destroyed
  // (a handler thread that overran the stop wait may still run at exit).
  static IpcContext& Instance();

  IpcContext();
  ~IpcContext();  // stops
  IpcContext(const IpcContext&) = delete;
  IpcContext& operator=(const IpcContext&) = delete;

  void set_client_type(int32_t type) { shared_->client_type.store(type); }
  int32_t client_type() const { return shared_->client_type.load(); }
  uint64_t process_id() const { return shared_->process_id; }

  // A packet from this process: own type, elevation as "uac", a new
  // unique id, this process id, target process 0.
  IpcPacket MakePacket(int32_t to, int32_t msg_id, nlohmann::json data, bool handle_self_ipc) const;

  // Sends to the channel of the packet's target type, in the Global
  // namespace when global is set, else Local. False after Stop or when the
  // channel has no receiver.
  bool Send(const IpcPacket& packet, bool global) const;

  bool RegisterHandler(int32_t msg_id, MsgHandler handler) {
    return shared_->handlers.Register(msg_id, std::move(handler));
  }
  bool RegisterQuery(int32_t query_id, QueryHandler handler) {
    return shared_->queries.Register(query_id, std::move(handler));
  }

  // Starts receiving on the own type's channel: Global when this process
  // runs elevated, Local otherwise. Nothing starts for an "UNKNOWN" type.
  bool StartReceiver();
  bool StartReceiver(platform::ChannelNamespace ns);
  // Sets the stop flag and waits up to kStopWaitMs in all for the receive
  // task and for the handler threads still running, so none of them
  // outlives the process's objects; true when all ended in that time (or
  // never ran). Final: the context sends and receives nothing afterwards.
  bool Stop();
  bool stopped() const { return shared_->stop->load(); }

  // The receive path for one buffer: parse, filter, dispatch. Bad buffers
  // and filtered packets are dropped without a word.
  static void OnBuffer(const std::shared_ptr<IpcShared>& shared, std::string_view buffer);

 private:
  std::shared_ptr<IpcShared> shared_;
  IpcReceiver receiver_;
};

// The process-wide layer, as the rest of the installer uses it.
inline IpcContext& Ipc() { return IpcContext::Instance(); }

}  // namespace ipc
