// A Windows machine for whole-program scenarios: one private wine prefix
// per test program (a new one costs ~700 MB and several seconds, so it is
// kept in the build tree and the product's keys and folders are removed
// between cases), wine's own programs run from a neutral folder, the
// registry read through `wine reg query` and set through `wine regedit`.
#pragma once

#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace test {

// Where the Windows build put its programs, and the prefix the scenarios use.
inline std::filesystem::path WindowsBinDir() { return VELNORA_WINDOWS_BIN_DIR; }


// Values of a registry tree: key (as reg prints it) -> value name -> data
// as text; the default value is named "".
using RegTree = std::map<std::string, std::map<std::string, std::string>>;

class WineMachine {
 public:
  static WineMachine& Get() {
    static WineMachine machine;
    return machine;
  }

  const std::filesystem::path& prefix() const { return prefix_; }
  // Host path of "C:\..." inside the prefix.
  std::filesystem::path Host(const std::string& windows_path) const {
    std::string rel = windows_path.substr(3);
    for (char& c : rel)
      if (c == '\\') c = '/';
    return prefix_ / "drive_c" / rel;
  }

  // Runs a Windows program (host path or a name wine knows) under wine.
  ProgramResult Run(std::vector<std::string> args, int limit_seconds = 200) const {
    args.insert(args.begin(), "/usr/bin/wine");
    return RunProgram(args, {}, limit_seconds);
  }
  // Where the programs under test are, on the machine.
  static constexpr char kProgramDir[] = "C:\\velnora-test";
  // VelnoraInstaller.exe, velnora-run-limited.exe or velnora-ipc.exe as the
  // machine has it.
  std::string Program(const std::string& name) const { return std::string(kProgramDir) + "\\" + name; }
  // A program of the Windows build, started unelevated (velnora-run-limited).
  ProgramResult RunLimited(const std::string& program, std::vector<std::string> args, int limit_seconds = 200) const {
    args.insert(args.begin(), {Host(Program("velnora-run-limited.exe")).string(), Program(program)});
    return Run(args, limit_seconds);
  }
  // Copies a host file onto the machine; its Windows path.
  std::string Put(const std::filesystem::path& host, const std::string& name) const {
    std::filesystem::copy_file(host, Host(Program(name)), std::filesystem::copy_options::overwrite_existing);
    return Program(name);
  }

  // `reg query KEY /s`, parsed; empty when the key is missing.
  RegTree Query(const std::string& key) const {
    RegTree tree;
    const ProgramResult r = Run({"reg", "query", key, "/s"});
    if (r.exit_code != 0) return tree;
    std::istringstream in(r.out);
    std::string current;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line.rfind("    ", 0) != 0) {
        current = line;
        tree[current];
        continue;
      }
      // "    name    TYPE    data": fields are separated by four blanks.
      const size_t type_at = line.find("    ", 4);
      if (type_at == std::string::npos) continue;
      std::string name = line.substr(4, type_at - 4);
      const size_t data_at = line.find("    ", type_at + 4);
      const std::string data = data_at == std::string::npos ? "" : line.substr(data_at + 4);
      if (name == "(Default)") name.clear();
      tree[current][name] = data;
    }
    return tree;
  }
  bool KeyExists(const std::string& key) const { return Run({"reg", "query", key}).exit_code == 0; }

  // Imports registry text (the body of a .reg file) with regedit.
  bool Import(const std::string& body) const {
    const std::filesystem::path file = Host(Program("import.reg"));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
    return Run({"regedit", "/S", Program("import.reg")}).exit_code == 0;
  }

  // Ends every process of a Windows program on this machine by its image
  // name, outright. Only wine processes of this prefix count: wine shows
  // the Windows command line ("C:\\...\\image") as the host process's own,
  // and the process carries WINEPREFIX; other programs of the same name
  // (the Linux build's, other tests') are never touched. How many it ended.
  int Kill(const std::string& image) const {
    const std::string own_prefix = "WINEPREFIX=" + prefix_.string();
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string arg0;
      std::getline(in, arg0, '\0');
      const bool windows_path = arg0.size() > 3 && arg0[1] == ':' && arg0[2] == '\\';
      if (!windows_path || arg0.size() < image.size() + 1 ||
          arg0.compare(arg0.size() - image.size() - 1, image.size() + 1, "\\" + image) != 0)
        continue;
      std::ifstream env_in(entry.path() / "environ", std::ios::binary);
      bool ours = false;
      for (std::string var; std::getline(env_in, var, '\0');) ours |= var == own_prefix;
      if (ours) n += kill(static_cast<pid_t>(std::stoi(name)), SIGKILL) == 0;
    }
    return n;
  }

  // Ends every program of the machine and starts its server and services
  // again, e.g. so that its desktop opens on the X server DISPLAY now names.
  void Restart() const {
    Wait(Spawn({"/usr/bin/wineserver", "-k"}, kQuiet));
    Wait(Spawn({"/usr/bin/wineserver", "-p"}, kQuiet));
    Wait(Spawn({"/usr/bin/wine", "wineboot"}, kQuiet));
  }

  // Removes what an install leaves: the product's keys and folders.
  void Clean() const {
    Import(
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane]\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\VelnoraBox]\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velnora]\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        "{7C1E4B2A-95D3-4F60-8A2B-3E9D5C7F1A04}]\r\n"
        "[-HKEY_CLASSES_ROOT\\Velnora]\r\n"
        "[-HKEY_CURRENT_USER\\SOFTWARE\\Morvane]\r\n");
    std::error_code ec;
    for (const char* p : {"C:\\Program Files\\Morvane", "C:\\Program Files\\VelnoraBox", "C:\\VelnoraData", "C:\\users\\root\\Temp\\Morvane",
                          "C:\\users\\root\\Desktop\\MorvaneQovira.lnk",
                          "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\MorvaneQovira.lnk"})
      std::filesystem::remove_all(Host(p), ec);
  }

  ~WineMachine() {
    Wait(Spawn({"/usr/bin/wineserver", "-k"}, kQuiet));
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }

 private:
  static constexpr Streams kQuiet = {.in = Streams::kNull, .out = Streams::kNull, .err = Streams::kNull};
  static void Wait(pid_t pid) {
    if (pid > 0) waitpid(pid, nullptr, 0);
  }

  WineMachine() : prefix_(VELNORA_WINE_E2E_PREFIX) {
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    setenv("WINEARCH", "win64", 1);
    setenv("WINEDEBUG", "-all", 1);
    // No .NET or HTML engine to download; no menu entries on the host.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
    std::string tmpl = (std::filesystem::temp_directory_path() / "velnora-wine-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    work_ = tmpl;
    // wine's built-in commands run a program of the same name from the
    // current folder first: stay in an empty one.
    if (chdir(work_.c_str()) != 0) std::abort();
    std::filesystem::create_directories(prefix_);
    // The machine has drive C: alone: wine's Z: (the host's root) would be
    // the data drive with the most free space, and an install must never
    // write outside the prefix. The programs under test are copied onto C:.
    Wait(Spawn({"/usr/bin/wine", "wineboot", "-i"}, kQuiet));
    Wait(Spawn({"/usr/bin/wineserver", "-k"}, kQuiet));
    std::error_code ec;
    std::filesystem::remove(prefix_ / "dosdevices" / "z:", ec);
    // wine links the user's Desktop, Documents and the like to the host's
    // home folder, which every prefix (and every other test on the host)
    // shares: they become folders of this prefix.
    for (const auto& user : std::filesystem::directory_iterator(prefix_ / "drive_c" / "users", ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(user.path(), ec)) {
        if (!entry.is_symlink(ec)) continue;
        std::filesystem::remove(entry.path(), ec);
        std::filesystem::create_directory(entry.path(), ec);
      }
    }
    std::filesystem::create_directories(Host(kProgramDir), ec);
    for (const char* name : {"VelnoraInstaller.exe", "velnora-run-limited.exe", "velnora-ipc.exe"})
      std::filesystem::copy_file(WindowsBinDir() / name, Host(kProgramDir) / name,
                                 std::filesystem::copy_options::overwrite_existing, ec);
    // One wine server for the whole run, and wine's own services started
    // once, with no stream of the test's: they outlive every program.
    Wait(Spawn({"/usr/bin/wineserver", "-p"}, kQuiet));  // it stays as a daemon
    Wait(Spawn({"/usr/bin/wine", "wineboot"}, kQuiet));
  }

  std::filesystem::path prefix_;
  std::filesystem::path work_;
};

}  // namespace test
