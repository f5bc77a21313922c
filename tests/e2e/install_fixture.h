// What the install scenarios share: component packages built once per test
// program with velnora-mkpkg, a devserver per scenario that lists them as the
// update service's answer and serves them, a fresh prefix whose registry
// points the installer at that server, and readers for what the demo
// programs recorded.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "tests/e2e/installer_harness.h"
#include "tests/support/devserver.h"
#include "tests/support/devserver_control.h"
#include "tests/support/process.h"
#include "tests/support/run_program.h"

namespace test {

namespace fs = std::filesystem;

// Packages made once per test program, removed at its end.
class PackageStore {
 public:
  static PackageStore& Get() {
    static PackageStore store;
    return store;
  }
  // Builds (once) a package: extra are velnora-mkpkg options.
  fs::path Package(const std::string& key, const std::string& type, const std::string& version,
                   std::vector<std::string> extra = {}) {
    const fs::path out = dir_ / (key + ".7z");
    if (fs::exists(out)) return out;
    // Made under another name first: a build that fails or is stopped half
    // way never leaves a file that a later case takes for the package.
    const fs::path part = dir_ / (key + ".part.7z");
    std::vector<std::string> args = {"velnora-mkpkg", "--type", type, "--version", version, "--out", part.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult r = RunProgram(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::error_code ec;
    if (r.exit_code == 0) fs::rename(part, out, ec);
    EXPECT_FALSE(ec) << ec.message();
    return out;
  }
  // The store package with every byte of its second half flipped: a 7z
  // file whose data no longer decodes.
  fs::path BrokenPackage() {
    const fs::path out = dir_ / "broken.7z";
    if (fs::exists(out)) return out;
    std::ifstream in(Package("box", "box", "2.0.0.1"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 64; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    std::ofstream(out, std::ios::binary) << bytes;
    return out;
  }

 private:
  PackageStore() {
    std::string tmpl = (fs::temp_directory_path() / "velnora-packages-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
  }
  ~PackageStore() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// One component of the update service's answer: a package file served under
// a name. A served name with a query ("box.7z?v=1") keeps its size and MD5
// from the file of that literal name while the content server sends the
// file named before the "?" with the query's fault knobs; a test uses that
// to describe one package and serve another.
struct Served {
  std::string name;  // component name
  int type = 1;
  std::string version;
  fs::path package;  // local package file
  std::string file;  // served name; default name + ".7z"
};

// The served name of a package paced to take about `seconds` to download,
// whatever its build made its size and however many connections the
// installer opens (one per processor, each held to the rate): e.g. a run
// that must outlive the downloader's first progress save.
inline std::string PacedFile(const Served& c, int seconds) {
  const uintmax_t connections = std::clamp(std::thread::hardware_concurrency(), 1u, 100u);
  const uintmax_t rate = std::max<uintmax_t>(2000, fs::file_size(c.package) / seconds / connections);
  return c.name + ".7z?rate=" + std::to_string(rate);
}

class InstallScenario {
 public:
  explicit InstallScenario(std::vector<std::string> devserver_args = {}) : server_(std::move(devserver_args)) {
    EXPECT_TRUE(server_.ok());
  }

  InstallerHarness& harness() { return harness_; }
  Devserver& server() { return server_; }

  // The standard engine: store client and virtualisation component.
  static std::vector<Served> Engine() {
    PackageStore& p = PackageStore::Get();
    return {{"velnora", 1, "5.1.0.10", p.Package("store", "store", "5.1.0.10"), ""},
            {"box", 2, "2.0.0.1", p.Package("box", "box", "2.0.0.1"), ""}};
  }

  // Writes the packages into the server's folder and its components.json.
  void Serve(const std::vector<Served>& components, const std::string& version = "5.1.0.10") {
    nlohmann::json list = nlohmann::json::array();
    for (const Served& c : components) {
      const std::string file = c.file.empty() ? c.name + ".7z" : c.file;
      fs::copy_file(c.package, server_.content_dir() / file, fs::copy_options::overwrite_existing);
      const std::string plain = file.substr(0, file.find('?'));
      if (plain != file && !fs::exists(server_.content_dir() / plain)) {
        fs::copy_file(c.package, server_.content_dir() / plain);
      }
      list.push_back({{"name", c.name}, {"type", c.type}, {"version", c.version}, {"file", file}});
    }
    std::ofstream(server_.content_dir() / "components.json")
        << nlohmann::json{{"version", version}, {"components", list}}.dump();
  }

  // Points the prefix's installer at the devserver (hosts and CA).
  void PointAtServer() const {
    SetString(kProductKey, "ApiHost", server_.https_base());
    SetString(kProductKey, "TrustedCaFile", "Z:" + server_.ca());
  }

  static void SetString(const std::string& key, const std::string& name, const std::string& value) {
    platform::reg::CreateKey(platform::Hive::kLocalMachine, key);
    platform::reg::SetValue(platform::Hive::kLocalMachine, key, name, platform::RegValue::String(value));
  }

  // A silent install with the self-update switched off.
  ProgramResult Install(std::vector<std::string> args = {}) {
    PointAtServer();
    args.insert(args.begin(), {"--mode=2", "--disable-self-update=1"});
    return harness_.Run(args);
  }

  // Every event the demo programs recorded, in order.
  std::vector<nlohmann::json> DemoEvents() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(harness_.prefix().dir() / "velnora-demo.log");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j);
    }
    return out;
  }
  std::vector<nlohmann::json> StoreStarts() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : DemoEvents()) {
      if (e.value("image", "") == "VelnoraStore.exe" && e.value("event", "") == "start") out.push_back(e);
    }
    return out;
  }
  int SetupRuns() const {
    int n = 0;
    for (const auto& e : DemoEvents()) n += e.value("image", "") == "Setup.exe" && e.value("event", "") == "start";
    return n;
  }

  // GET requests the content server answered for a served file.
  int64_t GetRequests(const std::string& file) const {
    const nlohmann::json j = FileStats(server_, file);
    return j.is_object() ? j.value("get_requests", int64_t{-1}) : -1;
  }
  int64_t BodyBytes(const std::string& file) const {
    const nlohmann::json j = FileStats(server_, file);
    return j.is_object() ? j.value("body_bytes", int64_t{-1}) : -1;
  }

  // Switches a service to a failure mode for its next answers (0: all).
  void ServiceMode(const std::string& service, const std::string& mode, int times = 0) const {
    EXPECT_TRUE(SetServiceMode(server_, service, mode, times));
  }

  bool ProductKeyExists() const {
    return platform::reg::OpenKey(platform::Hive::kLocalMachine, kProductKey) == 0;
  }
  static fs::path Host(const std::string& windows_path) { return platform::HostPath(windows_path); }

 private:
  InstallerHarness harness_;
  Devserver server_;
};

// A program started in the background (no shell), stopped on destruction.
class Background {
 public:
  explicit Background(std::vector<std::string> argv) {
    const pid_t pid = Spawn(std::move(argv));
    pid_ = pid > 0 ? pid : 0;
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  void Kill(int sig = SIGKILL) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // Exit code, or -1 when it did not end normally within the time.
  int Wait(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace test
