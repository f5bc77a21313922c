// Starts the velnora-devserver program for one test on free loopback ports,
// with its own temporary folder (CA in ca/, served files in content/), and
// stops it with SIGTERM on destruction. The program is looked up in
// VELNORA_BIN_DIR, else beside the test binary; a Windows test program has
// the Linux one started on the host (tests/support/server_program.h).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/server_program.h"

namespace test {

class Devserver {
 public:
  // extra_args are passed on as they stand ("--rate-limit", "100000", ...).
  // with_http also opens a plain HTTP listener.
  explicit Devserver(std::vector<std::string> extra_args = {}, bool with_http = false) {
    dir_ = MakeTempFolder("velnora-devserver");
    if (dir_.empty()) return;
    std::filesystem::create_directories(dir_ / "content");
    std::vector<std::string> args = {ServerProgramPath("velnora-devserver"), "--port",         "0",
                                     "--ca-dir",  ServerPath(dir_ / "ca"),          "--content-root",
                                     ServerPath(dir_ / "content")};
    if (with_http) args.insert(args.end(), {"--http-port", "0"});
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    Start(args);
  }
  ~Devserver() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Devserver(const Devserver&) = delete;
  Devserver& operator=(const Devserver&) = delete;

  // SIGTERM, then waits up to 5 s (SIGKILL after that). True when the server
  // ended by itself with exit code 0.
  bool Stop() {
    if (!server_) return false;
    const bool clean = server_->Stop(5000) == 0;
    server_.reset();
    return clean;
  }

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  int http_port() const { return http_port_; }
  int pid() const { return server_ ? server_->pid() : 0; }
  // The CA certificate clients trust for this server.
  const std::string& ca() const { return ca_; }
  // The name clients reach it by. Under wine WinHTTP and cpp-httplib
  // refuse its certificate for an IP address, so there it is its DNS name.
  static std::string host() {
#ifdef _WIN32
    return "localhost";
#else
    return "127.0.0.1";
#endif
  }
  std::string https_base() const { return "https://" + host() + ":" + std::to_string(port_); }
  std::string http_base() const { return "http://" + host() + ":" + std::to_string(http_port_); }
  // Folder served under /files/.
  std::filesystem::path content_dir() const { return dir_ / "content"; }
  std::string FileUrl(const std::string& name, const std::string& query = "") const {
    return https_base() + "/files/" + name + (query.empty() ? "" : "?" + query);
  }
  // Writes a served file.
  void PutFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(content_dir() / name, std::ios::binary | std::ios::trunc) << bytes;
  }

  static std::filesystem::path Program() { return BinDir() / "velnora-devserver"; }

 private:
  void Start(const std::vector<std::string>& args) {
    server_.emplace(args);
    if (!server_->started()) return;
    // The "listening ..." line (at most 20 s: key generation is quick).
    const std::optional<std::string> line = server_->WaitForLine("listening ", 20000);
    if (!line) return;
    for (size_t pos = 0; pos < line->size();) {
      size_t space = line->find(' ', pos);
      if (space == std::string::npos) space = line->size();
      const std::string word = line->substr(pos, space - pos);
      const size_t eq = word.find('=');
      if (eq != std::string::npos) {
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "port") port_ = std::atoi(value.c_str());
        if (key == "http_port") http_port_ = std::atoi(value.c_str());
        if (key == "ca") ca_ = ClientPath(value).string();
      }
      pos = space + 1;
    }
  }

  std::filesystem::path dir_;
  std::optional<ServerProgram> server_;
  int port_ = 0;
  int http_port_ = 0;
  std::string ca_;
};

}  // namespace test
