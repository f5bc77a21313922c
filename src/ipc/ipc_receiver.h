// The receiving task of a process: holds its channel and runs one thread
// that receives with a 2000 ms time-out and hands every non-empty buffer to
// a callback, until the shared stop flag is seen.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/channel.h"

namespace ipc {

class IpcReceiver {
 public:
  using OnBuffer = std::function<void(std::string)>;
  static constexpr uint32_t kReceiveTimeoutMs = 2000;

  IpcReceiver() = default;
  ~IpcReceiver();  // Join(0)
  IpcReceiver(const IpcReceiver&) = delete;
  IpcReceiver& operator=(const IpcReceiver&) = delete;

  // Connects as the channel's receiver and starts the task. False when the
  // channel cannot be held (another receiver has it) or already started.
  bool Start(platform::ChannelNamespace ns, std::string_view channel,
             std::shared_ptr<std::atomic<bool>> stop, OnBuffer on_buffer);
  // Sets the stop flag, wakes the task and waits up to wait_ms for it to
  // end, then lets the channel go. A task still inside a receive is
  // left to finish on its own; it holds the channel until then.
  bool Join(uint32_t wait_ms);
  bool running() const { return thread_.joinable(); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<platform::ChannelReceiver> channel_;
  std::future<void> done_;
  std::thread thread_;
};

}  // namespace ipc
