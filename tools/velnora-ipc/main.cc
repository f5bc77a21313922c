// velnora-ipc: plays a client program on the emulated machine's message
// channels, for people and tests.
//
//   velnora-ipc send TO MSG_ID JSON   send one packet to client type TO
//   velnora-ipc listen AS             print every packet for client type AS
//   velnora-ipc query TO QUERY_ID JSON --reply-channel NAME
//                                     ask TO and print its answer
//   velnora-ipc raw CHANNEL           send standard input (or --in FILE) as
//                                     one message, byte for byte (no NUL
//                                     added)
//
// Options (where they apply):
//   --global | --local   namespace; default Global when elevated, else Local
//   --as TYPE            sender's client type (default 10001, the store)
//   --channel NAME       send to this channel instead of TO's
//   --to-pid N           target process id (default 0); --no-to-pid omits it
//   --handle-self        set handle_self_ipc
//   --repeat N           send N times (send, raw)
//   --until-refused      send, raw: stop at the first send no receiver
//                        takes (a flood that ends with its receiver)
//   --count N            listen: end after N packets
//   --timeout-ms MS      listen/query: end after MS without a packet
//   --out FILE           listen, query: write lines to FILE; listen creates
//                        it once the channel is held (the sign that
//                        sending may start)
//   --exit-after N       listen: end after N packets without letting the
//                        channel go, as a crashed program would
// Exit code 0 when everything was sent (or received), 1 otherwise, 2 on
// bad usage.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/ipc_context.h"
#include "ipc/ipc_packet.h"
#include "platform/channel.h"
#include "platform/process.h"

namespace {

using nlohmann::json;
using platform::ChannelNamespace;

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--flag" -> value ("" for switches)

  bool Has(const std::string& key) const { return options.count(key) != 0; }
  std::string Get(const std::string& key, const std::string& fallback = "") const {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
  }
};

const std::map<std::string, bool> kOptionTakesValue = {
    {"--global", false},    {"--local", false},       {"--as", true},
    {"--channel", true},    {"--to-pid", true},       {"--no-to-pid", false},
    {"--handle-self", false}, {"--repeat", true},     {"--count", true},
    {"--until-refused", false},
    {"--timeout-ms", true}, {"--out", true},          {"--exit-after", true},
    {"--reply-channel", true}, {"--in", true},
};

int Usage() {
  std::fprintf(stderr,
               "usage: velnora-ipc send TO MSG_ID JSON | listen AS | query TO QUERY_ID JSON "
               "--reply-channel NAME | raw CHANNEL  [options]\n");
  return 2;
}

std::optional<long long> Number(const std::string& text) {
  try {
    size_t used = 0;
    long long v = std::stoll(text, &used);
    if (used != text.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ChannelNamespace Namespace(const Args& args) {
  if (args.Has("--global")) return ChannelNamespace::kGlobal;
  if (args.Has("--local")) return ChannelNamespace::kLocal;
  return platform::IsElevated() ? ChannelNamespace::kGlobal : ChannelNamespace::kLocal;
}

std::optional<ipc::IpcPacket> BuildPacket(const Args& args, const std::string& to_text,
                                          const std::string& msg_text, const std::string& json_text) {
  auto to = Number(to_text);
  auto msg = Number(msg_text);
  auto as = Number(args.Get("--as", "10001"));
  if (!to || !msg || !as) return std::nullopt;
  json data = json::parse(json_text, nullptr, false);
  if (data.is_discarded()) {
    std::fprintf(stderr, "velnora-ipc: data is not JSON\n");
    return std::nullopt;
  }
  ipc::IpcContext context;
  context.set_client_type(static_cast<int32_t>(*as));
  ipc::IpcPacket p = context.MakePacket(static_cast<int32_t>(*to), static_cast<int32_t>(*msg),
                                        std::move(data), args.Has("--handle-self"));
  if (args.Has("--no-to-pid")) {
    p.to_process_id.reset();
  } else if (args.Has("--to-pid")) {
    auto pid = Number(args.Get("--to-pid"));
    if (!pid || *pid < 0) return std::nullopt;
    p.to_process_id = static_cast<uint64_t>(*pid);
  }
  return p;
}

bool SendBytes(const Args& args, const std::string& channel, const std::string& bytes) {
  auto repeat = Number(args.Get("--repeat", "1"));
  if (!repeat) return false;
  platform::ChannelSender sender;
  if (!sender.Connect(Namespace(args), channel)) return false;
  const bool until_refused = args.Has("--until-refused");
  bool all = true;
  for (long long i = 0; i < *repeat; ++i) {
    const bool sent = sender.Send(bytes);
    all = sent && all;
    if (!sent && until_refused) break;
  }
  return all;
}

int Send(const Args& args) {
  if (args.positional.size() != 4) return Usage();
  auto packet = BuildPacket(args, args.positional[1], args.positional[2], args.positional[3]);
  if (!packet) return Usage();
  std::string channel = args.Get("--channel", ipc::ClientTypeName(packet->to));
  return SendBytes(args, channel, ipc::Serialize(*packet)) ? 0 : 1;
}

int Raw(const Args& args) {
  if (args.positional.size() != 2) return Usage();
  std::string bytes;
  if (args.Has("--in")) {
    std::ifstream in(args.Get("--in"), std::ios::binary);
    if (!in) return 1;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  return SendBytes(args, args.positional[1], bytes) ? 0 : 1;
}

int Listen(const Args& args) {
  if (args.positional.size() != 2) return Usage();
  auto as = Number(args.positional[1]);
  auto count = Number(args.Get("--count", "-1"));
  auto timeout = Number(args.Get("--timeout-ms", "-1"));
  auto exit_after = Number(args.Get("--exit-after", "-1"));
  if (!as || !count || !timeout || !exit_after) return Usage();

  platform::ChannelReceiver receiver;
  if (!receiver.Connect(Namespace(args), ipc::ClientTypeName(static_cast<int32_t>(*as)))) {
    std::fprintf(stderr, "velnora-ipc: cannot hold the channel of %lld\n", *as);
    return 1;
  }
  std::ofstream file;
  if (args.Has("--out")) {
    file.open(args.Get("--out"), std::ios::binary | std::ios::trunc);
    if (!file) return 1;
  }
  std::ostream& out = args.Has("--out") ? static_cast<std::ostream&>(file) : std::cout;
  out.flush();

  const uint64_t own_pid = static_cast<uint64_t>(platform::CurrentProcessId());
  long long seen = 0;
  for (;;) {
    uint32_t wait = *timeout < 0 ? 2000u : static_cast<uint32_t>(*timeout);
    std::string buffer = receiver.Receive(wait);
    if (buffer.empty()) {
      if (*timeout >= 0) return 0;
      continue;
    }
    ipc::IpcPacket packet;
    if (!ipc::ParsePacket(buffer, &packet)) continue;
    if (ipc::Filtered(packet, static_cast<int32_t>(*as), own_pid)) continue;
    out << ipc::ToJson(packet).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    out.flush();
    ++seen;
    if (*exit_after >= 0 && seen >= *exit_after) std::_Exit(3);  // no clean-up at all
    if (*count >= 0 && seen >= *count) return 0;
  }
}

int Query(const Args& args) {
  if (args.positional.size() != 4 || !args.Has("--reply-channel")) return Usage();
  auto query_id = Number(args.positional[2]);
  json body = json::parse(args.positional[3], nullptr, false);
  if (!query_id || body.is_discarded()) return Usage();
  auto packet = BuildPacket(args, args.positional[1], "0", "null");
  if (!packet) return Usage();
  packet->data = json{{"query_id", *query_id}, {"data", body}};
  packet->response_channel = args.Get("--reply-channel");
  // The answer comes back in the namespace our "uac" names.
  packet->uac = Namespace(args) == ChannelNamespace::kGlobal;

  platform::ChannelReceiver reply;
  if (!reply.Connect(Namespace(args), *packet->response_channel)) return 1;
  if (!SendBytes(args, args.Get("--channel", ipc::ClientTypeName(packet->to)), ipc::Serialize(*packet)))
    return 1;
  auto timeout = Number(args.Get("--timeout-ms", "5000"));
  std::string answer = reply.Receive(timeout && *timeout >= 0 ? static_cast<uint32_t>(*timeout) : 5000u);
  if (answer.empty()) return 1;
  std::ofstream file;
  if (args.Has("--out")) {
    file.open(args.Get("--out"), std::ios::binary | std::ios::trunc);
    if (!file) return 1;
  }
  std::ostream& out = args.Has("--out") ? static_cast<std::ostream&>(file) : std::cout;
  out << answer.substr(0, answer.find('\0')) << '\n';
  return out.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto opt = kOptionTakesValue.find(a);
    if (opt == kOptionTakesValue.end()) {
      args.positional.push_back(a);
    } else if (opt->second) {
      if (i + 1 >= argc) return Usage();
      args.options[a] = argv[++i];
    } else {
      args.options[a] = "";
    }
  }
  if (args.positional.empty()) return Usage();
  const std::string& command = args.positional[0];
  if (command == "send") return Send(args);
  if (command == "listen") return Listen(args);
  if (command == "query") return Query(args);
  if (command == "raw") return Raw(args);
  return Usage();
}
