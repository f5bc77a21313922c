// Starts the velnora-collector program for one test: a fresh RSA key pair
// (made by the program itself), a free loopback port, the events it takes
// as JSON lines and its counters in a temporary folder. SIGTERM on
// destruction. SetMode switches its fault mode while it runs.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

namespace test {

class Collector {
 public:
  // extra: more "serve" options ("--mode", "flap", "--down-first", "2", ...).
  explicit Collector(std::vector<std::string> extra = {}) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velnora-collector-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    const ProgramResult keys = RunProgram({"velnora-collector", "keygen", "--private", private_key().string(),
                                           "--public", public_key().string()});
    if (keys.exit_code != 0) return;
    std::vector<std::string> args = {(BinDir() / "velnora-collector").string(), "serve", "--key",
                                     private_key().string(), "--out", events_file().string(), "--stats",
                                     (dir_ / "stats.json").string(), "--mode-file", (dir_ / "mode").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Start(args);
  }
  ~Collector() {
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
    const auto tmp = dir_ / "mode.tmp";
    std::ofstream(tmp) << mode << "\n";
    std::filesystem::rename(tmp, dir_ / "mode");
  }

  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(events_file());
    for (std::string line; std::getline(in, line);) {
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
  int64_t Stat(const std::string& name) const {
    const nlohmann::json j = Stats();
    return j.is_object() ? j.value(name, int64_t{-1}) : -1;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  void Start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      close(fds[0]);
      return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    const size_t at = line.find("port=");
    if (line.rfind("listening ", 0) == 0 && at != std::string::npos) port_ = std::atoi(line.c_str() + at + 5);
  }

  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace test
