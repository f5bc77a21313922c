// The messaging layer against another process (velnora-ipc) in a fresh
// prefix.
#include "ipc/ipc_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ipc_peer.h"
#include "platform/process.h"
#include "tests/support/temp_prefix.h"

namespace ipc {
namespace {

using nlohmann::json;
using test_peer::Lines;
using test_peer::RunTool;
using test_peer::StartListener;
using test::WaitFor;

// Packets the handlers saw, by message id.
class Seen {
 public:
  // Handlers run on their own threads while the test reads, so each packet is copied in under the
  // lock.
  MsgHandler Recorder() {
    return [this](std::shared_ptr<const IpcPacket> p) {
      std::lock_guard<std::mutex> lock(mu_);
      packets_.push_back(*p);
      return true;
    };
  }
  // Returns a copy, so the caller can walk through it while handlers go on appending.
  std::vector<IpcPacket> packets() {
    std::lock_guard<std::mutex> lock(mu_);
    return packets_;
  }
  // Must not hold mu_ itself, because packets() locks it and std::mutex is not recursive. Repeated
  // ids collapse in the set, so tests that count packets use packets() instead.
  std::set<int32_t> ids() {
    std::set<int32_t> out;
    for (const IpcPacket& p : packets()) out.insert(p.msg_id);
    return out;
  }
  bool WaitForId(int32_t id) {
    return WaitFor([&] { return ids().count(id) != 0; });
  }

 private:
  std::mutex mu_;  // guards packets_
  std::vector<IpcPacket> packets_;
};

class IpcContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The type comes first, as StartReceiver takes the channel name from it.
    context_.set_client_type(kClientInstaller);
    ASSERT_TRUE(context_.StartReceiver());
  }
  std::filesystem::path File(const std::string& name) const { return prefix_.dir() / name; }
  static std::string Pid(uint64_t pid) { return std::to_string(pid); }

  // Declared before the context, so it is built first and goes only after the context's destructor
  // has stopped the receiver.
  test::TempPrefix prefix_;
  IpcContext context_;
  Seen seen_;
  const bool global_ = platform::IsElevated();  // the namespace receivers use
};

TEST_F(IpcContextTest, PacketRoundTripsBetweenProcesses) {
  context_.RegisterHandler(50001, seen_.Recorder());
  ASSERT_EQ(RunTool({"send", "10008", "50001", R"({"state":2,"progress":55,"engine_name":"e"})"}), 0);
  ASSERT_TRUE(seen_.WaitForId(50001));
  IpcPacket in = seen_.packets().at(0);
  EXPECT_EQ(in.from, kClientStore);
  EXPECT_EQ(in.to, kClientInstaller);
  EXPECT_EQ(in.data, json::parse(R"({"state":2,"progress":55,"engine_name":"e"})"));
  EXPECT_EQ(in.to_process_id, 0u);
  ASSERT_TRUE(in.from_process_id);
  EXPECT_NE(*in.from_process_id, context_.process_id());
  EXPECT_EQ(in.uac, global_);
  EXPECT_EQ(in.handle_self_ipc, false);
  EXPECT_TRUE(std::regex_match(in.unique_id.value_or(""), std::regex("[0-9A-F-]{36}"))) << in.unique_id.value_or("");

  // The other way: what the SDK's listener prints is exactly what we sent.
  const auto out = File("sdk.jsonl");
  ASSERT_TRUE(StartListener("20001", out, {"--count", "1", "--timeout-ms", "10000"}));
  json record = {{"pkgname", "p"}, {"percent", "1.000000"}, {"status", "download"}, {"engineProgress", true}};
  IpcPacket sent = context_.MakePacket(kClientSdk, 80001, record, false);
  ASSERT_TRUE(context_.Send(sent, global_));
  ASSERT_TRUE(WaitFor([&] { return Lines(out).size() == 1; }));
  EXPECT_EQ(json::parse(Lines(out)[0]), ToJson(sent));
}

TEST_F(IpcContextTest, FiltersDropWhatIsNotForThisProcess) {
  // All seven ids get a handler, so an id that is missing at the end was filtered out and not
  // merely unregistered.
  for (int32_t id = 1; id <= 7; ++id) context_.RegisterHandler(id, seen_.Recorder());
  const std::string self = Pid(context_.process_id());
  // Another process's packet for the store, put on the installer's channel.
  EXPECT_EQ(RunTool({"send", "10001", "1", "{}", "--channel", "Installer"}), 0);
  // Packets 2 to 5 differ only in the target process: none given is dropped, 0 and the own id
  // pass, and a foreign id is dropped.
  EXPECT_EQ(RunTool({"send", "10008", "2", "{}", "--no-to-pid"}), 0);
  EXPECT_EQ(RunTool({"send", "10008", "3", "{}", "--to-pid", "0"}), 0);
  EXPECT_EQ(RunTool({"send", "10008", "4", "{}", "--to-pid", self}), 0);
  EXPECT_EQ(RunTool({"send", "10008", "5", "{}", "--to-pid", "1"}), 0);
  // Our own packets: dropped unless they ask for self handling.
  EXPECT_TRUE(context_.Send(context_.MakePacket(kClientInstaller, 6, {}, false), global_));
  EXPECT_TRUE(context_.Send(context_.MakePacket(kClientInstaller, 7, {}, true), global_));
  // Each expected id is awaited by itself: handlers run on separate threads, so seeing 7 does not
  // mean that 3 and 4 were recorded.
  ASSERT_TRUE(seen_.WaitForId(7));
  ASSERT_TRUE(seen_.WaitForId(3));
  ASSERT_TRUE(seen_.WaitForId(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrong dispatch
  EXPECT_EQ(seen_.ids(), (std::set<int32_t>{3, 4, 7}));
}

TEST_F(IpcContextTest, FirstHandlerStaysAndHandlersRunConcurrently) {
  std::atomic<int> first_calls{0}, second_calls{0};
  // The comma expression counts the call and then returns true as the handler's result.
  EXPECT_TRUE(context_.RegisterHandler(50001, [&](auto) { return ++first_calls, true; }));
  EXPECT_FALSE(context_.RegisterHandler(50001, [&](auto) { return ++second_calls, true; }));

  // Each handler waits until both are inside: only concurrent threads pass.
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  std::atomic<int> met{0};
  context_.RegisterHandler(60000, [&](auto) {
    std::unique_lock<std::mutex> lock(mu);
    ++inside;
    cv.notify_all();
    // Waiting releases the mutex, which lets the second handler in. If handlers ran one after
    // another, the first would time out alone and only the second would see inside reach 2, so met
    // would end at 1.
    if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; })) ++met;
    return true;
  });
  ASSERT_EQ(RunTool({"send", "10008", "60000", "{}", "--repeat", "2"}), 0);
  ASSERT_EQ(RunTool({"send", "10008", "50001", "{}"}), 0);
  // Fifteen seconds outlast the handlers' own ten-second wait, so a timeout in there shows up as a
  // failure here.
  ASSERT_TRUE(WaitFor([&] { return met.load() == 2 && first_calls.load() == 1; }, std::chrono::seconds(15)));
  EXPECT_EQ(second_calls.load(), 0);
}

TEST_F(IpcContextTest, QueryIsAnsweredOnItsResponseChannel) {
  context_.RegisterQuery(7, [](const json& data) { return json{{"echo", data}}; });
  const auto out = File("answer.json");
  ASSERT_EQ(RunTool({"query", "10008", "7", R"({"x":[1,"two"]})", "--reply-channel", "reply-7", "--out",
                 out.string()}),
            0);
  // The answer is dumped without indentation, so all of it is on one line.
  ASSERT_EQ(Lines(out).size(), 1u);
  EXPECT_EQ(json::parse(Lines(out)[0]), json::parse(R"({"echo":{"x":[1,"two"]}})"));
  // No handler for the id: no answer.
  EXPECT_EQ(RunTool({"query", "10008", "8", "{}", "--reply-channel", "reply-8", "--timeout-ms", "300"}), 1);
}

TEST_F(IpcContextTest, GarbageIsDroppedAndTheReceiverKeepsWorking) {
  context_.RegisterHandler(50001, seen_.Recorder());
  // 200 << 10 is 204800 bytes, few enough for one channel message, so this buffer reaches the
  // parser.
  const std::string big_but_fitting(200 << 10, '{');
  // Lengths are given where a literal holds a null, since a std::string made from a bare literal
  // stops at the first one: "hello world" is 11 characters plus the null, 12 in all. The "no-nul"
  // entry is a complete packet except for its terminator, so it shows that the terminator is
  // required.
  const std::pair<std::string, std::string> garbage[] = {
      {"not-json", std::string("hello world\0", 12)},
      {"no-nul", R"({"from":10001,"to":10008,"msg_id":50001,"data":{},"to_process_id":0})"},
      {"missing-keys", std::string(R"({"from":10001,"to":10008,"data":{}})") + '\0'},
      {"wrong-types", std::string(R"({"from":"x","to":10008,"msg_id":50001,"data":{},"to_process_id":0})") + '\0'},
      {"deep", std::string(100000, '[') + '\0'},
      {"big", big_but_fitting},
      {"binary", std::string("\xff\x00\xfe\x01", 4)},
  };
  for (const auto& [name, bytes] : garbage) {
    const auto file = File(name);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool reads it.
    std::ofstream(file, std::ios::binary) << bytes;
    // The send itself must succeed: the channel carries arbitrary bytes, and dropping them is the
    // receiver's work.
    EXPECT_EQ(RunTool({"raw", "Installer", "--in", file.string()}), 0) << name;
  }
  // Larger than a channel message: refused at the sender.
  const auto huge = File("huge");
  // One byte over the limit is the smallest message that must be refused.
  std::ofstream(huge, std::ios::binary) << std::string(platform::kChannelMaxMessage + 1, 'x');
  EXPECT_EQ(RunTool({"raw", "Installer", "--in", huge.string()}), 1);
  // A flood of garbage, then one good packet.
  EXPECT_EQ(RunTool({"raw", "Installer", "--in", File("wrong-types").string(), "--repeat", "20000"}), 0);
  ASSERT_EQ(RunTool({"send", "10008", "50001", R"({"state":1})"}), 0);
  ASSERT_TRUE(seen_.WaitForId(50001));
  // Several of the bad buffers carry id 50001 too, so accepting one of them would have recorded a
  // second packet.
  ASSERT_EQ(seen_.packets().size(), 1u);
  EXPECT_EQ(seen_.packets()[0].data, json::parse(R"({"state":1})"));
}

TEST_F(IpcContextTest, StopEndsTheReceiverUnderAFloodAndSendFailsAfter) {
  // The flood ends once the stopped receiver refuses it, so it never reaches
  // a later case's receiver.
  ASSERT_TRUE(test_peer::Start({"send", "10008", "99", "{}", "--repeat", "400000", "--until-refused"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood is on
  EXPECT_TRUE(context_.Stop());  // the task ended within the stop bound
  EXPECT_TRUE(context_.stopped());
  const auto out = File("sdk.jsonl");
  ASSERT_TRUE(StartListener("20001", out, {"--count", "1", "--timeout-ms", "1000"}));
  EXPECT_FALSE(context_.Send(context_.MakePacket(kClientSdk, 80001, {}, false), global_));
  // The listener takes its one packet and goes before the next case: on
  // Windows every case shares the machine's channels.
  ASSERT_EQ(RunTool({"send", "20001", "80001", "{}"}), 0);
  ASSERT_TRUE(WaitFor([&] { return RunTool({"send", "20001", "80001", "{}"}) != 0; }));
}

TEST_F(IpcContextTest, StopWaitsForHandlersStillRunning) {
  std::atomic<bool> entered{false}, finished{false};
  context_.RegisterHandler(50002, [&](auto) {
    entered = true;
    // 300 ms is long enough for Stop to find the handler still running and far below the 4000 ms
    // stop limit, so Stop must return true.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finished = true;
    return true;
  });
  ASSERT_EQ(RunTool({"send", "10008", "50002", "{}"}), 0);
  // Stop has to come after the handler was entered; before that, the packet might never be
  // dispatched and the wait would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  // A handler may use anything of the process; it must be over before
  // shut-down goes on to destroy that.
  EXPECT_TRUE(context_.Stop());
  EXPECT_TRUE(finished);
}

TEST_F(IpcContextTest, ReceiverThatDiedIsReplacedAndSendsWithoutOneFail) {
  IpcPacket p = context_.MakePacket(kClientSdk, 80001, {{"status", "x"}}, false);
  EXPECT_FALSE(context_.Send(p, global_));  // nobody listens as the SDK yet

  const auto first = File("first.jsonl");
  // This listener leaves after one packet, which the next send provides.
  ASSERT_TRUE(StartListener("20001", first, {"--exit-after", "1"}));
  ASSERT_TRUE(context_.Send(p, global_));
  // The listener ends without letting the channel go; sends fail once it is gone.
  ASSERT_TRUE(WaitFor([&] { return !context_.Send(p, global_); }));

  const auto second = File("second.jsonl");
  ASSERT_TRUE(StartListener("20001", second, {"--count", "1", "--timeout-ms", "10000"}));
  // Send makes a new connection for each packet, so it finds the new listener without any reset of
  // the context.
  ASSERT_TRUE(context_.Send(p, global_));
  ASSERT_TRUE(WaitFor([&] { return Lines(second).size() == 1; }));
  // The same packet is sent throughout, so its unique id must match here as well.
  EXPECT_EQ(json::parse(Lines(second)[0]), ToJson(p));
}

}  // namespace
}  // namespace ipc
