/*
 * Carries packets between processes and runs their handlers. An arriving buffer is parsed,
 * filtered and dispatched: a packet with a response channel is a query answered on that channel,
 * and other packets go to the handler registered for their msg_id. Handlers run on detached
 * threads that hold the shared state by shared_ptr and are counted in busy, which Stop waits on.
 * The client type must be set before StartReceiver, because it names the channel to listen on.
 */
#include "ipc/ipc_context.h"

#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "common/logger.h"
#include "platform/process.h"

namespace ipc {

using nlohmann::json;
using platform::ChannelNamespace;

namespace {

// Elevation is fixed for the life of a process, so it is asked for once and kept.
bool Elevated() {
  static const bool elevated = platform::IsElevated();
  return elevated;
}

// Runs body on a new detached thread counted in shared->busy, so Stop can
// wait for it; a thread that cannot be made drops the message, as a full
// queue would.
template <typename F>
void RunDetached(const std::shared_ptr<IpcShared>& shared, F body) {
  {
    // Counted before the thread exists, so Stop cannot read zero while a thread is about to start.
    std::lock_guard<std::mutex> lock(shared->busy_mu);
    ++shared->busy;
  }
  auto done = [shared] {
    std::lock_guard<std::mutex> lock(shared->busy_mu);
    --shared->busy;
    shared->busy_cv.notify_all();
  };
  try {
    // An exception leaving body would end the process, so the callers catch std::exception around
    // the handler call.
    std::thread([body = std::move(body), done]() mutable {
      body();
      done();
    }).detach();
  } catch (const std::system_error&) {
    // No thread will take the count back, so it is undone here; otherwise Stop would wait out its
    // whole limit.
    done();
  }
}

void AnswerQuery(const std::shared_ptr<IpcShared>& shared, const std::shared_ptr<const IpcPacket>& packet) {
  const json& query = packet->data;
  if (!query.is_object()) return;
  auto id = query.find("query_id");
  auto body = query.find("data");
  if (id == query.end() || body == query.end() || !id->is_number_integer()) return;
  // Unsigned values are tested apart because a huge one would wrap when read as int64_t:
  // 18446744073709551615 would become -1 and could match a registered id.
  if (id->is_number_unsigned() ? id->get<uint64_t>() > INT32_MAX
                               : id->get<int64_t>() < INT32_MIN || id->get<int64_t>() > INT32_MAX)
    return;
  auto handler = shared->queries.Find(static_cast<int32_t>(id->get<int64_t>()));
  if (!handler) return;
  RunDetached(shared, [shared, packet, handler = std::move(*handler)] {
    // The sender's uac flag picks the namespace of the reply; without the flag the reply goes to
    // Global.
    const bool global = !packet->uac.has_value() || *packet->uac;
    platform::ChannelSender reply;
    // Connecting comes before the handler, so no work is done for a requester whose channel is
    // gone.
    if (!reply.Connect(global ? ChannelNamespace::kGlobal : ChannelNamespace::kLocal,
                       *packet->response_channel))
      return;
    if (shared->stop->load()) return;
    json answer;
    try {
      answer = handler(packet->data.at("data"));
    } catch (const std::exception& e) {
      Log("query {} failed: {}", packet->data.value("query_id", 0), e.what());
      return;
    }
    // Invalid UTF-8 in the answer is replaced; the default mode would throw here, outside the try
    // above.
    std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    text.push_back('\0');
    reply.Send(text);
  });
}

void Dispatch(const std::shared_ptr<IpcShared>& shared, std::shared_ptr<const IpcPacket> packet) {
  // The response channel alone decides the route: such a packet is treated as a query even if a
  // handler is registered for its msg_id.
  if (packet->response_channel && !packet->response_channel->empty()) {
    AnswerQuery(shared, packet);
    return;
  }
  auto handler = shared->handlers.Find(packet->msg_id);
  if (!handler) return;
  RunDetached(shared, [shared, packet = std::move(packet), handler = std::move(*handler)] {
    try {
      handler(packet);
    } catch (const std::exception& e) {
      // A handler's own failure must not end the process from a detached thread.
      Log("ipc handler {} failed: {}", packet->msg_id, e.what());
    }
  });
}

}  // namespace

std::optional<std::string_view> Filtered(const IpcPacket& packet, int32_t own_type, uint64_t own_pid) {
  if (packet.to != own_type) return "Target client not matched.";
  if (!packet.to_process_id || (*packet.to_process_id != 0 && *packet.to_process_id != own_pid))
    return "Target pid not matched.";
  const bool handle_self = packet.handle_self_ipc.value_or(false);
  // A packet without from_process_id cannot be recognised as this process's own, so it passes.
  if (!handle_self && packet.from_process_id && *packet.from_process_id == own_pid)
    return "Skip self ipc message.";
  return std::nullopt;
}

IpcContext& IpcContext::Instance() {
  static IpcContext* const instance = new IpcContext();
  return *instance;
}

IpcContext::IpcContext() : shared_(std::make_shared<IpcShared>()) {
  shared_->process_id = static_cast<uint64_t>(platform::CurrentProcessId());
}

IpcContext::~IpcContext() { Stop(); }

IpcPacket IpcContext::MakePacket(int32_t to, int32_t msg_id, json data, bool handle_self_ipc) const {
  IpcPacket p;
  p.from = client_type();
  p.to = to;
  p.msg_id = msg_id;
  p.data = std::move(data);
  p.uac = Elevated();
  p.handle_self_ipc = handle_self_ipc;
  p.unique_id = NewUniqueId();
  p.from_process_id = shared_->process_id;
  // Set explicitly, since Filtered refuses a packet without a target process id.
  p.to_process_id = 0;
  return p;
}

bool IpcContext::Send(const IpcPacket& packet, bool global) const {
  if (stopped()) return false;
  platform::ChannelSender sender;
  if (!sender.Connect(global ? ChannelNamespace::kGlobal : ChannelNamespace::kLocal,
                      ClientTypeName(packet.to)))
    return false;
  // Asked again because Stop may have come while the connection was being made.
  if (stopped()) return false;
  return sender.Send(Serialize(packet));
}

bool IpcContext::StartReceiver() {
  return StartReceiver(Elevated() ? ChannelNamespace::kGlobal : ChannelNamespace::kLocal);
}

bool IpcContext::StartReceiver(ChannelNamespace ns) {
  const std::string name = ClientTypeName(client_type());
  if (name == "UNKNOWN" || stopped()) return false;
  // The callback holds the shared state rather than this, so it does not depend on the context
  // object still existing.
  std::shared_ptr<IpcShared> shared = shared_;
  bool ok = receiver_.Start(ns, name, shared->stop,
                            [shared](std::string buffer) { OnBuffer(shared, buffer); });
  if (!ok) Log("ipc receiver for {} not started", name);
  return ok;
}

bool IpcContext::Stop() {
  // One deadline covers both waits: if the receiver takes 3 of the 4 seconds to end, the handlers
  // get the remaining 1.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  shared_->stop->store(true);
  // The receiver goes first because it is what starts handler threads; once it has ended, busy can
  // only fall.
  const bool received = receiver_.Join(kStopWaitMs);
  std::unique_lock<std::mutex> lock(shared_->busy_mu);
  const bool handled = shared_->busy_cv.wait_until(lock, deadline, [this] { return shared_->busy == 0; });
  if (!handled) Log("{} ipc handler threads still running after the stop wait", shared_->busy);
  return received && handled;
}

void IpcContext::OnBuffer(const std::shared_ptr<IpcShared>& shared, std::string_view buffer) {
  auto packet = std::make_shared<IpcPacket>();
  if (!ParsePacket(buffer, packet.get())) return;
  if (Filtered(*packet, shared->client_type.load(), shared->process_id)) return;
  Dispatch(shared, std::move(packet));
}

}  // namespace ipc
