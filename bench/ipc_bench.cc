// Message channels between two processes: round-trip latency and one-way
// throughput for 200-byte and 16 KiB messages, over a channel kept open and
// through the messaging layer's Send (which connects per packet and
// serialises JSON), set against a progress stream of 500 messages/s.
//
//   ipc_bench            run everything (starts its own peer processes)
//   ipc_bench --echo IN OUT / --sink IN OUT   the peer roles
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "ipc/ipc_context.h"
#include "platform/channel.h"
#include "platform/process.h"
#include "tests/support/temp_prefix.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::ChannelNamespace;
constexpr auto kNs = ChannelNamespace::kLocal;
constexpr double kProgressRate = 500.0;

// The receiving process may not hold its channel yet, so Connect is tried every 2 ms. The deadline
// is checked only after a failed try, so at least one attempt is made before false comes back
// after about 10 seconds.
bool ConnectWithRetry(platform::ChannelSender& tx, const std::string& name) {
  auto until = Clock::now() + std::chrono::seconds(10);
  while (!tx.Connect(kNs, name)) {
    if (Clock::now() > until) return false;
    platform::SleepMs(2);
  }
  return true;
}

// Peer: sends every message back.
int Echo(const std::string& in, const std::string& out) {
  platform::ChannelReceiver rx;
  platform::ChannelSender tx;
  // The peer claims its input channel first, so the parent's own retry loop can already reach it.
  if (!rx.Connect(kNs, in) || !ConnectWithRetry(tx, out)) return 1;
  for (;;) {
    std::string m = rx.Receive(10000);
    // An empty result ends the peer just as "quit" does, so a peer whose parent went silent does
    // not linger.
    if (m.empty() || m == "quit") return 0;
    tx.Send(m);
  }
}

// Peer: counts messages until "end", answers with the count.
int Sink(const std::string& in, const std::string& out) {
  platform::ChannelReceiver rx;
  platform::ChannelSender tx;
  if (!rx.Connect(kNs, in) || !ConnectWithRetry(tx, out)) return 1;
  uint64_t count = 0;
  for (;;) {
    std::string m = rx.Receive(10000);
    if (m.empty() || m == "quit") return 0;
    if (m == "end") {
      // Clearing the count after each answer lets one sink serve several floods: the readiness
      // probe gets "0", and the next flood starts from nothing.
      tx.Send(std::to_string(count));
      count = 0;
    } else {
      ++count;
    }
  }
}

// Runs this same program with three arguments, which main recognises as a peer role. True means
// only that the launch was accepted; Peer::Ready finds out whether the peer is listening.
bool StartPeer(const std::string& role, const std::string& in, const std::string& out) {
  auto r = platform::ShellOpen(platform::ModuleHostPath(), platform::BuildParameters({role, in, out}), "", false);
  return r.error == 0;
}

struct Peer {
  platform::ChannelSender tx;
  platform::ChannelReceiver* reply;
  // Sends until the peer holds its channel and answers.
  bool Ready(const std::string& in, const std::string& probe, bool answers) {
    if (!ConnectWithRetry(tx, in)) return false;
    auto until = Clock::now() + std::chrono::seconds(10);
    while (!tx.Send(probe)) {
      if (Clock::now() > until) return false;
      platform::SleepMs(2);
    }
    // The probe's answer has to be taken off the reply channel here, or it would be read as the
    // answer to the first measured message.
    return !answers || !reply->Receive(10000).empty();
  }
};

void RoundTrips(platform::ChannelReceiver& reply) {
  if (!StartPeer("--echo", "bench-echo", "bench-reply")) return;
  Peer peer{{}, &reply};
  if (!peer.Ready("bench-echo", "ping", true)) {
    fmt::print("echo peer did not start\n");
    return;
  }
  for (size_t size : {size_t{200}, size_t{16} << 10}) {
    const int n = size < 1024 ? 20000 : 5000;
    std::string msg(size, 'x');
    std::vector<double> us;
    us.reserve(n);
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      // Only one message is in flight at a time, so the next reply belongs to this trip. A failed
      // send is not checked separately; it surfaces as a reply of the wrong size.
      peer.tx.Send(msg);
      std::string back = reply.Receive(5000);
      if (back.size() != size) {
        fmt::print("lost a round trip\n");
        return;
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(us.begin(), us.end());
    // The sorted samples are indexed directly: with n = 20000 the median is us[10000] and p99 is
    // us[19800]. The mean uses the per-trip times, trips/s the wall time of the whole loop.
    fmt::print("round trip  {:>6} B: {:>6} trips, median {:7.1f} us, p99 {:7.1f} us, mean {:7.1f} us, "
               "{:9.0f} trips/s ({:.0f}x a {:.0f} msg/s progress stream)\n",
               size, n, us[us.size() / 2], us[us.size() * 99 / 100],
               std::accumulate(us.begin(), us.end(), 0.0) / n, n / total, n / total / kProgressRate,
               kProgressRate);
  }
  peer.tx.Send("quit");
}

// Floods the sink with `send`, then asks how many arrived.
template <typename SendFn>
void Flood(const char* label, size_t size, int n, platform::ChannelReceiver& reply,
           platform::ChannelSender& control, SendFn send) {
  auto start = Clock::now();
  int sent = 0;
  for (int i = 0; i < n; ++i) sent += send() ? 1 : 0;
  // The clock stops when the sink's count arrives, not when the last send returns, so the rate
  // includes the time the sink needs to drain the channel.
  control.Send("end");
  std::string count = reply.Receive(30000);
  double total = std::chrono::duration<double>(Clock::now() - start).count();
  // Without an answer the whole flood counts as dropped. Otherwise 200000 accepted sends and a
  // count of 199990 give 10 dropped.
  uint64_t got = count.empty() ? 0 : std::stoull(count);
  fmt::print("{:<22} {:>6} B: {:>7} sent, {:>7} delivered, {:>6} dropped, {:9.0f} msg/s delivered, "
             "{:7.1f} MiB/s ({:.0f}x a {:.0f} msg/s progress stream)\n",
             label, size, sent, got, sent - static_cast<int>(got), got / total,
             got * size / total / (1 << 20), got / total / kProgressRate, kProgressRate);
}

void Throughput(platform::ChannelReceiver& reply) {
  if (!StartPeer("--sink", "bench-sink", "bench-reply")) return;
  Peer peer{{}, &reply};
  if (!peer.Ready("bench-sink", "end", true)) {
    fmt::print("sink peer did not start\n");
    return;
  }
  for (size_t size : {size_t{200}, size_t{16} << 10}) {
    std::string msg(size, 'x');
    const int n = size < 1024 ? 200000 : 20000;
    Flood("channel kept open", size, n, reply, peer.tx, [&] { return peer.tx.Send(msg); });
  }
  peer.tx.Send("quit");

  // The messaging layer's Send, as the installer reports progress: one
  // connect, JSON text and disconnect per packet.
  if (!StartPeer("--sink", ipc::ClientTypeName(ipc::kClientSdk), "bench-reply")) return;
  Peer sdk{{}, &reply};
  if (!sdk.Ready(ipc::ClientTypeName(ipc::kClientSdk), "end", true)) {
    fmt::print("sdk sink did not start\n");
    return;
  }
  ipc::IpcContext context;
  context.set_client_type(ipc::kClientInstaller);
  for (size_t size : {size_t{200}, size_t{16} << 10}) {
    ipc::IpcPacket packet = context.MakePacket(ipc::kClientSdk, 80001, nullptr, false);
    size_t bare = ipc::Serialize(packet).size() + 2;  // the quotes of the filler
    // Pads the packet towards the target: if the bare text and quotes take 150 bytes, 50 filler
    // characters are added for 200. An envelope that already fills the target still gets one
    // character, so Flood is given the measured size instead.
    packet.data = std::string(size > bare ? size - bare : 1, 'x');
    const int n = size < 1024 ? 50000 : 10000;
    Flood("ipc Send per packet", ipc::Serialize(packet).size(), n, reply, sdk.tx,
          [&] { return context.Send(packet, false); });
  }
  sdk.tx.Send("quit");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--echo") return Echo(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--sink") return Sink(argv[2], argv[3]);
  test::TempPrefix prefix;
  platform::ChannelReceiver reply;
  // Held before any peer starts and until both benches are over, because every peer connects to
  // this name and gives up after about 10 seconds.
  if (!reply.Connect(kNs, "bench-reply")) {
    fmt::print("cannot hold the reply channel\n");
    return 1;
  }
  RoundTrips(reply);
  Throughput(reply);
  return 0;
}
