/*
 * Runs an OpenGL probe in a second process and carries the facts back through a JSON file. The
 * parent picks a result path, runs the program with the hidden option and that path, then reads
 * and deletes the file; the child opens the file, gives up its elevation, probes and writes. Both
 * sides must use the same six JSON keys.
 */
#include "env/graphics_probe_child.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/product_settings.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace env {
namespace {

std::atomic<bool> g_in_children{false};

// The process id keeps two running programs apart and the serial two probes of one process:
// process 42 gets opengl_probe_42_0.json, then opengl_probe_42_1.json.
std::string ResultPath() {
  static std::atomic<int> serial{0};
  const std::string name = "opengl_probe_" + std::to_string(platform::CurrentProcessId()) + "_" +
                           std::to_string(serial++) + ".json";
  const std::string folder = common::ProductSettings::Instance().TempFolder(common::kTempBase);
  return platform::HostPathText(platform::HostPath(platform::JoinPath(folder, name)));
}

}  // namespace

int RunOpenglProbeChild(const std::string& result_path) {
  // The result file is opened first: the probe itself runs with no rights
  // and no environment, so that nothing the elevating user set (a driver
  // path, a vendor file) is loaded as root.
  std::ofstream file(platform::HostPathFromText(result_path), std::ios::binary | std::ios::trunc);
  platform::DropElevation();
  platform::OpenglFacts facts;
  platform::ProbeOpenglContext(&facts);
  const nlohmann::json out = {{"strings_read", facts.strings_read}, {"core_major", facts.core_major},
                              {"core_minor", facts.core_minor},     {"vendor", facts.vendor},
                              {"renderer", facts.renderer},         {"version", facts.version}};
  // Driver strings are not always UTF-8; replace what is not.
  file << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Closing flushes the buffer, so the test below also sees a write that failed late, as on a full
  // disk, and a file that never opened.
  file.close();
  return file ? 0 : 1;
}

bool ProbeOpenglInChild(const std::string& program, platform::OpenglFacts* facts) {
  const std::string result_text = ResultPath();
  const std::filesystem::path result = platform::HostPathFromText(result_text);
  std::error_code ec;
  std::filesystem::create_directories(result.parent_path(), ec);
  const platform::StartResult run =
      platform::ShellOpen(program, platform::BuildParameters({kOpenglProbeOption, result_text}), "", true);
  std::ifstream in(result, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // Removed before the exit code is looked at, so a failed run leaves no file behind either.
  std::filesystem::remove(result, ec);
  if (run.error != 0 || run.exit_code != 0) return false;
  // With exceptions off, empty or cut-off text parses to a discarded value, which is not an
  // object.
  const nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return false;
  // Filled aside and moved over at the end, so that an early return leaves *facts as it was; a
  // missing key takes the default given here.
  platform::OpenglFacts got;
  got.strings_read = j.value("strings_read", false);
  got.core_major = j.value("core_major", 0);
  got.core_minor = j.value("core_minor", 0);
  got.vendor = j.value("vendor", "");
  got.renderer = j.value("renderer", "");
  got.version = j.value("version", "");
  *facts = std::move(got);
  return true;
}

void ProbeOpenglInChildren() { g_in_children = true; }
bool ProbesOpenglInChildren() { return g_in_children; }

}  // namespace env
