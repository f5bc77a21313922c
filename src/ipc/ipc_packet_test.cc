/*
 * Checks the message layer by direct calls within one process; no test starts a receiver. Packets
 * go through Serialize and back through ParsePacket, and are compared by way of ToJson because
 * IpcPacket has no equality operator. The filter and the handler registry are called on their own,
 * with made-up process ids and message ids, so their results depend on nothing outside the test.
 */
#include "ipc/ipc_packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "ipc/ipc_context.h"

namespace ipc {
namespace {

using nlohmann::json;
using namespace std::string_literals;

TEST(IpcPacketTest, WireFormatIsCompactSortedWithOneNul) {
  IpcPacket p;
  p.from = 10008;
  p.to = 20001;
  p.msg_id = 80001;
  p.data = json{{"status", "download"}, {"percent", "12.5"}};
  p.uac = true;
  p.handle_self_ipc = false;
  p.unique_id = "A1B2";
  p.from_process_id = 4242;
  p.to_process_id = 0;
  // Keys come out sorted whatever order the fields were set in, since nlohmann::json keeps an
  // object's keys ordered. The NUL is added as a separate character because a raw string literal
  // would keep \0 as a backslash and a zero.
  EXPECT_EQ(Serialize(p),
            R"({"data":{"percent":"12.5","status":"download"},"from":10008,"from_process_id":4242,)"
            R"("handle_self_ipc":false,"msg_id":80001,"to":20001,"to_process_id":0,"uac":true,)"
            R"("unique_id":"A1B2"})"s + '\0');

  // A default json value is null and is still written as "data":null, while an optional field
  // without a value leaves no key at all.
  IpcPacket bare;
  bare.from = 1;
  bare.to = 2;
  bare.msg_id = 3;
  bare.response_channel = "r";
  EXPECT_EQ(Serialize(bare), R"({"data":null,"from":1,"msg_id":3,"response_channel":"r","to":2})"s + '\0');
}

TEST(IpcPacketTest, InvalidUtf8IsReplacedNotThrown) {
  IpcPacket p;
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, and the JSON library's default dump throws
  // on them.
  p.data = "\xff\xfe ok";
  std::string wire = Serialize(p);
  EXPECT_NE(wire.find("\xEF\xBF\xBD"), std::string::npos);
  IpcPacket back;
  EXPECT_TRUE(ParsePacket(wire, &back));
}

TEST(IpcPacketTest, ParseReadsEveryField) {
  IpcContext context;
  context.set_client_type(kClientInstaller);
  IpcPacket sent = context.MakePacket(kClientStore, 10003, json{{"content", "velnora://x"}}, true);
  sent.response_channel = "reply";
  IpcPacket got;
  // Serialize already ends with a NUL, so the extra bytes lie behind it and must not reach the
  // JSON parser.
  ASSERT_TRUE(ParsePacket(Serialize(sent) + "trailing bytes", &got));
  EXPECT_EQ(ToJson(got), ToJson(sent));
  EXPECT_EQ(got.from, kClientInstaller);
  EXPECT_EQ(got.to_process_id, 0u);
  EXPECT_EQ(got.from_process_id, context.process_id());
  EXPECT_EQ(got.handle_self_ipc, true);
}

TEST(IpcPacketTest, ParseDropsGarbage) {
  // Brackets are balanced, so depth alone can refuse it: 266 arrays inside the packet object pass
  // the limit of 256, while the 100 below stay within it.
  const std::string deep = std::string(kMaxJsonDepth + 10, '[') + std::string(kMaxJsonDepth + 10, ']');
  const std::string nested_ok = R"({"from":1,"to":2,"msg_id":3,"data":)" + std::string(100, '[') +
                                std::string(100, ']') + "}";
  struct Case {
    const char* what;
    std::string buffer;
  };
  // The s suffix keeps the NUL inside the string; a plain literal would be cut there, and the row
  // would fail for lacking a NUL instead of for its own fault. 4294967296 is 2^32, which would
  // silently become 0 if narrowed to int32.
  const Case cases[] = {
      {"no NUL", R"({"from":1,"to":2,"msg_id":3,"data":{}})"},
      {"empty", "\0"s},
      {"not JSON", "hello\0"s},
      {"truncated", "{\"from\":1,\0"s},
      {"array", "[1,2]\0"s},
      {"string", "\"x\"\0"s},
      {"missing from", R"({"to":2,"msg_id":3,"data":{}})"s + '\0'},
      {"missing to", R"({"from":1,"msg_id":3,"data":{}})"s + '\0'},
      {"missing msg_id", R"({"from":1,"to":2,"data":{}})"s + '\0'},
      {"missing data", R"({"from":1,"to":2,"msg_id":3})"s + '\0'},
      {"from as text", R"({"from":"1","to":2,"msg_id":3,"data":{}})"s + '\0'},
      {"msg_id fraction", R"({"from":1,"to":2,"msg_id":3.5,"data":{}})"s + '\0'},
      {"to beyond int32", R"({"from":1,"to":4294967296,"msg_id":3,"data":{}})"s + '\0'},
      {"uac as text", R"({"from":1,"to":2,"msg_id":3,"data":{},"uac":"true"})"s + '\0'},
      {"negative pid", R"({"from":1,"to":2,"msg_id":3,"data":{},"to_process_id":-1})"s + '\0'},
      {"pid as text", R"({"from":1,"to":2,"msg_id":3,"data":{},"from_process_id":"7"})"s + '\0'},
      {"unique_id number", R"({"from":1,"to":2,"msg_id":3,"data":{},"unique_id":5})"s + '\0'},
      {"channel null", R"({"from":1,"to":2,"msg_id":3,"data":{},"response_channel":null})"s + '\0'},
      {"too deep", R"({"from":1,"to":2,"msg_id":3,"data":)" + deep + "}" + '\0'},
      {"binary", "\x01\x02\xff\xfe\0"s},
  };
  for (const Case& c : cases) {
    IpcPacket out;
    // A marker no row contains: rows with a valid msg_id of 3 but a later fault would overwrite it
    // if fields were stored before all checks passed.
    out.msg_id = -7;
    EXPECT_FALSE(ParsePacket(c.buffer, &out)) << c.what;
    EXPECT_EQ(out.msg_id, -7) << c.what;
  }
  IpcPacket out;
  EXPECT_TRUE(ParsePacket(nested_ok + '\0', &out));
}

TEST(IpcPacketTest, ClientTypeNames) {
  // 10007 lies right beside a known type, so a lookup by range would show up here.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "UNKNOWN"},        {10001, "AppStore"},     {10007, "UNKNOWN"},
      {10008, "Installer"},  {20001, "PcqvrSdk"},     {70001, "CafeEdition"},
      {12345, "UNKNOWN"},    {-1, "UNKNOWN"},
  };
  for (auto [type, name] : cases) EXPECT_EQ(ClientTypeName(type), name) << type;
}

TEST(IpcPacketTest, UniqueIdsAreVersion4GuidsInUpperCase) {
  // std::regex: googletest's own matcher on Windows knows no classes.
  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewUniqueId();
    EXPECT_TRUE(std::regex_match(id, guid)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a full count means no id repeated.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(IpcFilterTest, ReasonsInOrder) {
  constexpr uint64_t kSelf = 500;
  auto packet = [](int32_t to, std::optional<uint64_t> to_pid, std::optional<uint64_t> from_pid,
                   std::optional<bool> self) {
    IpcPacket p;
    p.to = to;
    p.to_process_id = to_pid;
    p.from_process_id = from_pid;
    p.handle_self_ipc = self;
    return p;
  };
  struct Case {
    IpcPacket p;
    std::optional<std::string_view> reason;
  };
  const std::string_view kClient = "Target client not matched.";
  const std::string_view kPid = "Target pid not matched.";
  const std::string_view kSelfMsg = "Skip self ipc message.";
  // The second row breaks all three rules yet reports only the client. A packet without a sender
  // pid is not taken for the process's own.
  const Case cases[] = {
      {packet(kClientStore, 0, 9, {}), kClient},
      {packet(kClientStore, std::nullopt, kSelf, false), kClient},  // first filter wins
      {packet(kClientInstaller, std::nullopt, 9, {}), kPid},
      {packet(kClientInstaller, 77, 9, {}), kPid},
      {packet(kClientInstaller, 0, 9, {}), std::nullopt},
      {packet(kClientInstaller, kSelf, 9, {}), std::nullopt},
      {packet(kClientInstaller, 0, std::nullopt, {}), std::nullopt},
      {packet(kClientInstaller, 0, kSelf, {}), kSelfMsg},
      {packet(kClientInstaller, 0, kSelf, false), kSelfMsg},
      {packet(kClientInstaller, 0, kSelf, true), std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Filtered(cases[i].p, kClientInstaller, kSelf), cases[i].reason) << "case " << i;
}

TEST(IpcRegistryTest, FirstRegistrationWins) {
  IpcMsgHandler registry;
  EXPECT_TRUE(registry.Register(50001, [](auto) { return true; }));
  EXPECT_FALSE(registry.Register(50001, [](auto) { return false; }));
  auto found = registry.Find(50001);
  ASSERT_TRUE(found);
  // The null packet is harmless because the stored lambda ignores its argument; true can only come
  // from the first one registered.
  EXPECT_TRUE((*found)(nullptr));
  EXPECT_FALSE(registry.Find(50002));
}

}  // namespace
}  // namespace ipc
