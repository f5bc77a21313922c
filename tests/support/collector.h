// Starts the velnora-collector program for one test: a fresh RSA key pair
// (made by the program itself), a free loopback port, the events it takes
// as JSON lines and its counters in a temporary folder. SIGTERM on
// destruction. SetMode switches its fault mode while it runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/server_program.h"

namespace test {

// Runs one collector process per object and talks to it only through files in a private folder
// plus the port number read from its output. The constructor generates keys, then launches the
// server; any failed step returns early and leaves port_ at 0, so check ok() before using the
// port. The readers reopen their file on each call, so results reflect what is on disk at that
// moment.
class Collector {
 public:
  // extra: more "serve" options ("--mode", "flap", "--down-first", "2", ...).
  explicit Collector(std::vector<std::string> extra = {}) {
    dir_ = MakeTempFolder("velnora-collector");
    if (dir_.empty()) return;
    ServerProgram keygen({ServerProgramPath("velnora-collector"), "keygen", "--private", ServerPath(private_key()),
                          "--public", ServerPath(public_key())});
    // Key generation must finish first, because the serve command is given the private key's path.
    if (keygen.Wait(60000) != 0) return;
    std::vector<std::string> args = {ServerProgramPath("velnora-collector"),
                                     "serve",
                                     "--key",
                                     ServerPath(private_key()),
                                     "--out",
                                     ServerPath(events_file()),
                                     "--stats",
                                     ServerPath(dir_ / "stats.json"),
                                     "--mode-file",
                                     ServerPath(dir_ / "mode")};
    args.insert(args.end(), extra.begin(), extra.end());
    Start(args);
  }
  ~Collector() {
    // The process is ended before its folder is deleted, since its output files live there. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path private_key() const { return dir_ / "private.pem"; }
  std::filesystem::path public_key() const { return dir_ / "public.pem"; }
  std::filesystem::path events_file() const { return dir_ / "events.jsonl"; }

  // Writes the mode file ("ok", "refuse", "close", "error", "stall", ...).
  void SetMode(const std::string& mode) const {
    // Written under another name in the same folder and then renamed, so a reader of "mode" finds
    // either the old or the new text, not a partial one. The temporary stream closes at the end of
    // its statement, before the rename.
    const auto tmp = dir_ / "mode.tmp";
    std::ofstream(tmp) << mode << "\n";
    std::filesystem::rename(tmp, dir_ / "mode");
  }

  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(events_file());
    for (std::string line; std::getline(in, line);) {
      // With exceptions off, a line that isn't valid JSON, such as one still being written, comes
      // back discarded and is skipped.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j);
    }
    return out;
  }
  std::vector<nlohmann::json> EventsWithCode(const std::string& code) const {
    std::vector<nlohmann::json> out;
    for (auto& e : Events()) {
      if (e.value("event_code", "") == code) out.push_back(e);
    }
    return out;
  }
  nlohmann::json Stats() const {
    std::ifstream in(dir_ / "stats.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str(), nullptr, false);
  }
  // Returns -1 when the counter is absent or the file is missing or unparsable, so 0 is a real
  // count.
  int64_t Stat(const std::string& name) const {
    const nlohmann::json j = Stats();
    return j.is_object() ? j.value(name, int64_t{-1}) : -1;
  }

  // A second call does nothing. port_ keeps its value, so ok() tells that the start succeeded, not
  // that the process still runs.
  void Stop() {
    if (server_) server_->Stop(10000);
    server_.reset();
  }

 private:
  void Start(const std::vector<std::string>& args) {
    server_.emplace(args);
    const std::optional<std::string> line = server_->WaitForLine("listening ", 20000);
    const size_t at = line ? line->find("port=") : std::string::npos;
    // For "listening port=4312", at is 10 and the digits start at 15; atoi stops at the first
    // non-digit.
    if (at != std::string::npos) port_ = std::atoi(line->c_str() + at + 5);
  }

  std::filesystem::path dir_;
  std::optional<ServerProgram> server_;
  int port_ = 0;
};

}  // namespace test
