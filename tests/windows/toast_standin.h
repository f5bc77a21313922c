// The stand-in notification runtime on a wine machine: the Windows build's
// velnora-toast-standin.dll copied onto the machine and registered for the
// notification classes wine lacks, so that wine's own activation
// (RoGetActivationFactory reading HKLM\Software\Microsoft\WindowsRuntime)
// loads it into the installer. It records every call it is given; see
// toast_runtime_standin_win.cc. What it proves is the installer's side of
// the exchange (the calls, the sender id, the document); the system's own
// interfaces are checked against Microsoft's metadata in the toast header.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/windows/wine_machine.h"

namespace test {

class StandInToastRuntime {
 public:
  static constexpr const char* kClasses[] = {"Windows.Data.Xml.Dom.XmlDocument",
                                              "Windows.UI.Notifications.ToastNotification",
                                              "Windows.UI.Notifications.ToastNotificationManager"};

  // Registers the stand-in; a mode ("refuse-show", "setting-off") makes it
  // refuse the toast that way.
  StandInToastRuntime(const WineMachine& m, const std::string& mode) : m_(m) {
    Remove(m);
    const std::string dll = m.Put(WindowsBinDir() / "velnora-toast-standin.dll", "velnora-toast-standin.dll");
    std::error_code ec;
    std::filesystem::remove(m.Host(m.Program("velnora-toast-standin.txt")), ec);
    if (!mode.empty()) std::ofstream(m.Host(m.Program("velnora-toast-standin.mode"))) << mode << "\n";
    std::string body;
    for (const char* c : kClasses) {
      body += std::string("[") + kClassKey + "\\" + c + "]\r\n";
      body += "\"DllPath\"=\"" + RegEscaped(dll) + "\"\r\n";
      body += "\"ActivationType\"=dword:00000000\r\n\r\n";
    }
    registered_ = m.Import(body);
  }
  ~StandInToastRuntime() { Remove(m_); }
  StandInToastRuntime(const StandInToastRuntime&) = delete;
  StandInToastRuntime& operator=(const StandInToastRuntime&) = delete;

  bool registered() const { return registered_; }

  // The calls recorded so far, one line each.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream in(m_.Host(m_.Program("velnora-toast-standin.txt")), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The stand-in's classes, its mode and the sender ids the installer
  // registered on the machine, gone.
  static void Remove(const WineMachine& m) {
    std::string body;
    for (const char* c : kClasses) body += std::string("[-") + kClassKey + "\\" + c + "]\r\n";
    body += std::string("[-") + kUserAppIdKey + "]\r\n";
    body += std::string("[-") + kMachineAppIdKey + "]\r\n";
    m.Import(body);
    std::error_code ec;
    std::filesystem::remove(m.Host(m.Program("velnora-toast-standin.mode")), ec);
  }

  // Where the installer registers the sender's id: unelevated, elevated.
  static constexpr char kUserAppIdKey[] = "HKEY_CURRENT_USER\\Software\\Classes\\AppUserModelId";
  static constexpr char kMachineAppIdKey[] = "HKEY_LOCAL_MACHINE\\Software\\Classes\\AppUserModelId";

 private:
  static constexpr char kClassKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\WindowsRuntime\\ActivatableClassId";
  static std::string RegEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    return out;
  }

  const WineMachine& m_;
  bool registered_ = false;
};

}  // namespace test
