// Named message channels between processes of the emulated machine, the
// shared-memory channel library other client programs speak. One receiver
// holds a channel; any number of senders post whole messages to it without
// waiting. Channels are private to the prefix.
//
// Namespaces, in Windows terms:
//  - Local: the logon session's. The object name carries the session's
//    user (SessionUserId: a user's own uid, and for an elevated process the
//    user who elevated it), so a user's unelevated programs and the
//    programs that user elevated share Local names, as they share a session
//    on Windows. The object is created with mode 0600 by its receiver;
//    a sender opens it only when it belongs to the sender's own user or to
//    the session's user. An elevated sender (uid 0) can open the user's
//    objects, so its Local copy of a message reaches that user's receiver.
//  - Global: one name per prefix for every user, mode 0600 as well. An
//    unelevated receiver's object is its user's. An elevated receiver's
//    object is handed to the session's user (owner changed to that uid), so
//    the programs of the user who started the elevated process can post to
//    it while other users still cannot; without such a user (a root
//    session) it stays root's and hears only elevated senders. A sender
//    opens a Global object only when it belongs to root, its own user or
//    its session's user: another user could have made it in advance.
//
// Trust: a channel's object is memory its receiver's session user can
// write. The sending and receiving ends treat its contents as input: no
// lock or wait in it can hold an elevated process for longer than a bound,
// and no pointer or offset in it is followed unchecked.
//
// Delivery: a bounded queue per channel (kChannelQueueBytes of message
// bytes); when a new message does not fit, the oldest ones are dropped.
// A send fails when no receiver holds the channel. A receiver that dies
// (even while holding the channel's lock) leaves the channel usable: the
// next receiver takes it over and starts with an empty queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class ChannelNamespace { kGlobal, kLocal };

// Capacity of a channel's queue and the largest single message.
constexpr size_t kChannelQueueBytes = 1 << 20;
constexpr size_t kChannelMaxMessage = 256 << 10;

// Name of the shared-memory object behind a channel (starts with '/'):
// derived from the prefix, the namespace (and uid for Local) and the channel
// name, compared case-insensitively as Windows object names are.
std::string ChannelObjectName(ChannelNamespace ns, std::string_view name);

struct ChannelSegment;  // the mapped object; defined by the implementation

// The sending end. Connect opens an existing channel; it fails when no
// receiver ever created it. Not thread-safe: one sender per thread.
class ChannelSender {
 public:
  ChannelSender() = default;
  ~ChannelSender();
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;

  bool Connect(ChannelNamespace ns, std::string_view name);
  // Queues one message and wakes the receiver; never waits for room.
  // False when not connected, when no receiver holds the channel, or when
  // the message is empty or larger than kChannelMaxMessage.
  bool Send(const void* data, size_t size);
  bool Send(std::string_view bytes) { return Send(bytes.data(), bytes.size()); }
  void Disconnect();
  bool connected() const { return segment_ != nullptr; }

 private:
  std::shared_ptr<ChannelSegment> segment_;  // shared with other senders
};

// The receiving end. Connect creates the channel or takes over one whose
// receiver is gone; it fails while another receiver holds it. Receive runs
// on one thread at a time; apart from Interrupt, nothing may race it.
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  ~ChannelReceiver();
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;

  bool Connect(ChannelNamespace ns, std::string_view name);
  // The oldest queued message, waiting up to timeout_ms for one; empty on
  // time-out or when not connected.
  std::string Receive(uint32_t timeout_ms);
  // Makes a Receive in progress, and every later one, return empty at
  // once; the one call that may race Receive, for shutting down.
  void Interrupt();
  // Messages dropped because the queue was full, since Connect.
  uint64_t dropped() const;
  void Disconnect();
  bool connected() const { return segment_ != nullptr; }

 private:
  ChannelSegment* segment_ = nullptr;
  uint64_t dropped_at_connect_ = 0;
  std::atomic<bool> interrupted_{false};  // set by Interrupt from any thread
};

}  // namespace platform
