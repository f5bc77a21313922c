/*
 * Runs receivers and senders against each other in one process, over real kernel objects, to check
 * order, the single receiver, dropping and waking. In each exchange the receiver connects first,
 * because it creates the objects that a sender only opens. Channels end with their handles, so the
 * tests remove nothing by hand.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/channel.h"

namespace platform {
namespace {

// The process id keeps test runs going on at the same time off each other's channels.
std::string Name() { return "velnora-test-" + std::to_string(GetCurrentProcessId()); }

TEST(ChannelWinTest, MessagesArriveInOrderInBothNamespaces) {
  for (ChannelNamespace ns : {ChannelNamespace::kGlobal, ChannelNamespace::kLocal}) {
    ChannelReceiver receiver;
    ASSERT_TRUE(receiver.Connect(ns, Name()));
    ChannelSender sender;
    ASSERT_TRUE(sender.Connect(ns, Name()));
    ASSERT_TRUE(sender.Send("first"));
    ASSERT_TRUE(sender.Send(std::string(100000, 'x')));
    EXPECT_EQ(receiver.Receive(1000), "first");
    EXPECT_EQ(receiver.Receive(1000), std::string(100000, 'x'));
    EXPECT_EQ(receiver.Receive(50), "");
    // Empty messages are refused, so an empty result from Receive can only mean that none came.
    EXPECT_FALSE(sender.Send(""));
    EXPECT_FALSE(sender.Send(std::string(kChannelMaxMessage + 1, 'y')));
  }
}

TEST(ChannelWinTest, OneReceiverAtATimeAndNoSendWithoutOne) {
  ChannelSender sender;
  EXPECT_FALSE(sender.Connect(ChannelNamespace::kLocal, Name() + "-none"));
  ChannelReceiver first, second;
  ASSERT_TRUE(first.Connect(ChannelNamespace::kLocal, Name() + "-one"));
  // The owner is recorded by process, so a second receiver is turned away even within the same
  // one.
  EXPECT_FALSE(second.Connect(ChannelNamespace::kLocal, Name() + "-one"));
  ASSERT_TRUE(sender.Connect(ChannelNamespace::kLocal, Name() + "-one"));
  // Disconnect clears the owner, but the sender's handles keep the objects alive; second therefore
  // takes over the same mapping and the sender need not connect again.
  first.Disconnect();
  EXPECT_FALSE(sender.Send("nobody listens"));
  ASSERT_TRUE(second.Connect(ChannelNamespace::kLocal, Name() + "-one"));
  EXPECT_TRUE(sender.Send("heard"));
  EXPECT_EQ(second.Receive(1000), "heard");
}

TEST(ChannelWinTest, FullQueueDropsTheOldest) {
  ChannelReceiver receiver;
  ASSERT_TRUE(receiver.Connect(ChannelNamespace::kLocal, Name() + "-full"));
  ChannelSender sender;
  ASSERT_TRUE(sender.Connect(ChannelNamespace::kLocal, Name() + "-full"));
  const std::string big(kChannelMaxMessage, 'b');
  // Each message has exactly kChannelMaxMessage bytes, the first being its number. Five of them
  // with their length prefixes must exceed kChannelQueueBytes, or nothing is dropped.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.Send(std::to_string(i) + big.substr(1)));
  EXPECT_GE(receiver.dropped(), 1u);
  const std::string oldest = receiver.Receive(1000);
  ASSERT_FALSE(oldest.empty());
  EXPECT_NE(oldest[0], '0');
}

TEST(ChannelWinTest, ReceiveWakesForASenderOnAnotherThreadAndInterruptEndsIt) {
  ChannelReceiver receiver;
  ASSERT_TRUE(receiver.Connect(ChannelNamespace::kLocal, Name() + "-wake"));
  std::thread t([] {
    // Gives the main thread time to block in Receive; a message sent earlier would be queued and
    // still arrive.
    Sleep(100);
    ChannelSender sender;
    ASSERT_TRUE(sender.Connect(ChannelNamespace::kLocal, Name() + "-wake"));
    EXPECT_TRUE(sender.Send("late"));
  });
  EXPECT_EQ(receiver.Receive(10000), "late");
  t.join();
  std::thread stopper([&] {
    Sleep(100);
    receiver.Interrupt();
  });
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(receiver.Receive(30000), "");
  // A timeout also returns an empty string, so only the elapsed time shows that Interrupt ended
  // the wait.
  EXPECT_LT(GetTickCount64() - start, 20000u);
  stopper.join();
}

}  // namespace
}  // namespace platform
