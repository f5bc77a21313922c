#include "ipc/ipc_receiver.h"

#include <chrono>

namespace ipc {

IpcReceiver::~IpcReceiver() { Join(0); }

bool IpcReceiver::Start(platform::ChannelNamespace ns, std::string_view channel,
                        std::shared_ptr<std::atomic<bool>> stop, OnBuffer on_buffer) {
  if (thread_.joinable()) return false;
  auto rx = std::make_shared<platform::ChannelReceiver>();
  if (!rx->Connect(ns, channel)) return false;
  std::promise<void> finished;
  done_ = finished.get_future();
  channel_ = rx;
  stop_ = stop;
  // The task keeps its own reference to the channel, so a task that outlives
  // Join still has it; the channel is let go by whoever finishes last.
  thread_ = std::thread([rx, stop, on_buffer = std::move(on_buffer),
                         finished = std::move(finished)]() mutable {
    for (;;) {
      std::string buffer = rx->Receive(kReceiveTimeoutMs);
      if (stop->load()) break;
      if (!buffer.empty()) on_buffer(std::move(buffer));
    }
    finished.set_value();
  });
  return true;
}

bool IpcReceiver::Join(uint32_t wait_ms) {
  if (!thread_.joinable()) return true;
  stop_->store(true);
  channel_->Interrupt();  // no need to sit out the receive time-out
  bool ended = done_.wait_for(std::chrono::milliseconds(wait_ms)) == std::future_status::ready;
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
  channel_.reset();
  return ended;
}

}  // namespace ipc
