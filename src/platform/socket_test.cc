// TCP streams on loopback: how a receive ends (an answer, the peer's orderly
// close, its reset, the receive limit) and an abort from another thread
// ending a receive that waits.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

enum class PeerEnd { kAnswer, kClose, kReset, kResetUnread, kSilent };

// Accepts one connection, reads the request up to the client's half-close,
// then ends as told; a silent peer waits until the client is done. One that
// resets the request unread gives it time to arrive first.
void Peer(TcpListener* listener, PeerEnd end, const std::atomic<bool>* client_done) {
  TcpStream s;
  if (listener->Accept(&s, 20000) != 0) return;
  if (end == PeerEnd::kResetUnread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.CloseWithReset();
    return;
  }
  s.SetReceiveTimeout(10000);
  char buf[256];
  for (size_t n = 1; n > 0;) {
    if (s.Receive(buf, sizeof buf, &n) != 0) break;
  }
  switch (end) {
    case PeerEnd::kAnswer:
      s.SendAll("answer");
      s.Close();
      break;
    case PeerEnd::kClose:
      s.Close();
      break;
    case PeerEnd::kReset:
    case PeerEnd::kResetUnread:
      s.CloseWithReset();
      break;
    case PeerEnd::kSilent:
      for (const auto end_at = Clock::now() + std::chrono::seconds(20); !*client_done && Clock::now() < end_at;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      s.Close();
      break;
  }
}

TEST(TcpStream, EachEndOfAReceive) {
  struct Case {
    const char* what;
    PeerEnd end;
    long error;
    std::string received;
    int receive_after_ms = 0;  // the client's pause between its send and its receive
  };
  const Case cases[] = {
      {"an answer and an orderly close", PeerEnd::kAnswer, 0, "answer"},
      {"an orderly close without an answer", PeerEnd::kClose, 0, ""},
      {"a reset after the peer read the request", PeerEnd::kReset, kWsaConnectionReset, ""},
      // The reset is there before the receive starts (the send or the
      // receive sees it, whichever comes after it).
      {"a reset with the request unread", PeerEnd::kResetUnread, kWsaConnectionReset, "", 900},
      {"no answer within the receive limit", PeerEnd::kSilent, kWsaTimedOut, ""},
  };
  for (const Case& c : cases) {
    TcpListener listener;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0), 0);
    std::atomic<bool> done{false};
    std::thread peer(Peer, &listener, c.end, &done);
    TcpStream client;
    TcpStream::Options options;
    options.receive_timeout_ms = 1000;
    long error = client.Connect("127.0.0.1", listener.port(), options);
    EXPECT_EQ(error, 0) << c.what;
    if (error == 0) error = client.SendAll("request");
    if (error == 0) client.ShutdownSend();  // fails on a connection reset already
    std::this_thread::sleep_for(std::chrono::milliseconds(c.receive_after_ms));
    std::string received;
    for (char buf[256]; error == 0;) {
      size_t n = 0;
      error = client.Receive(buf, sizeof buf, &n);
      if (error != 0 || n == 0) break;
      received.append(buf, n);
    }
    done = true;
    peer.join();
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(received, c.received) << c.what;
  }
}

// A receive waiting for a peer that never answers ends with the abort, long
// before its receive limit.
TEST(TcpStream, AnAbortEndsAWaitingReceive) {
  TcpListener listener;
  ASSERT_EQ(listener.Listen("127.0.0.1", 0), 0);
  std::atomic<bool> done{false};
  std::thread peer(Peer, &listener, PeerEnd::kSilent, &done);
  TcpStream client;
  TcpStream::Options options;
  options.receive_timeout_ms = 30000;
  ASSERT_EQ(client.Connect("127.0.0.1", listener.port(), options), 0);
  ASSERT_EQ(client.SendAll("request"), 0);
  client.ShutdownSend();
  std::thread abort([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.Abort();
  });
  const auto start = Clock::now();
  char buf[16];
  size_t n = 0;
  EXPECT_EQ(client.Receive(buf, sizeof buf, &n), kWsaInterrupted);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  abort.join();
  done = true;
  peer.join();
}

}  // namespace
}  // namespace platform
