// What the installer knows about the machine it runs on: the record sent to
// the update service as "env_info" (MachineInfo) and the graphics facts
// (GraphicsInfo) the reports and that record read. FillMachineInfo fills the
// probe fields of the one process-wide MachineInfo once.
#pragma once

#include <cstdint>
#include <string>

namespace env {

// Tri-state probe results: -1 cannot tell, 0 no, 1 yes.
constexpr int kUnknownState = -1;

// Fields in the order the update service lists them; the comment names the
// JSON key. Fields marked "client" are completed by the update-service
// client from the product's own settings; the others are filled here by
// FillMachineInfo. Every field starts at zero / empty.
struct MachineInfo {
  int32_t client_type = 0;           // "client_type" (client; -1 when unset)
  int32_t oem_type = 0;              // "oem_type" (client; always 0)
  int32_t cpu_core_number = 0;       // "cpu_core_number": logical processors
  int32_t physical_memory = 0;       // "physical_memory": whole gigabytes
  int32_t is_auto_pre_download = 0;  // "is_auto_pre_download" (client)
  int32_t is_open_market = 0;        // "is_open_market" (client)
  int32_t vt_state = 0;              // "vt_state" (client, from IsVtEnabled)
  int32_t hyperv_state = 0;          // "hyperv_state" (client, from IsHypervisorPresent)
  std::string kivo_version;          // "kivo_version" (client)
  std::string velnora_version;       // "velnora_version" (client)
  std::string architecture;          // "architecture": GetArchitectureName
  std::string cpu_vendor;            // "cpu_vendor": "Unknown", "Intel", "AMD", "Other"
  std::string cpu_model;             // "cpu_model": processor brand string
  std::string graphics_model;        // "graphics_model": primary adapter's type text
  std::string graphics_vendor;       // "graphics_vendor": primary adapter's vendor class
  std::string guid;                  // "guid": the device identifier
  std::string image_version;         // "image_version" (client)
  std::string locale;                // "locale": language-country, e.g. "zh-CN"
  std::string login_openid;          // "login_openid" (client; empty)
  std::string login_type;            // "login_type" (client; empty)
  std::string main_version;          // "main_version" (client)
  std::string media_channel;         // "media_channel" (client)
  std::string ximor;                 // "ximor" (client; empty)
  std::string region;                // "region" (client; empty)
  std::string system_version;        // "system_version": GetOsVersionString
  uint64_t max_disk_size = 0;        // "max_disk_size": free bytes of the best data drive
};

// Graphics facts, copied out of the process-wide graphics record (see
// env/graphics_probe.h). Loaded from the registry cache under
// SOFTWARE\Morvane\Velnora\Env\GraphicInfo\<program> and refreshed by the
// OpenGL probe at most once every seven days.
struct GraphicsInfo {
  bool done = false;                  // the OpenGL probe's synchronous part has finished
  int opengl_major = 0;               // "OpenglMajorVersion": highest core context accepted
  int opengl_minor = 0;               // "OpenglMinorVersion"
  std::string opengl_vendor;          // "OpenglVendor": GL_VENDOR
  std::string opengl_renderer;        // "OpenglRenderer": GL_RENDERER ("graphics_model")
  std::string opengl_version = "0.0.0";  // "OpenglVersion": GL_VERSION up to its first blank
  std::string vendor_class;           // ClassifyGraphicsVendor of vendor and renderer
  std::string driver_version;         // "OpenglDriverVersion" (adapter list)
  std::string driver_date;            // "OpenglDriverPublishDate" (adapter list)
  std::string second_vendor;          // "SecondGCVendor"
  std::string second_type;            // "SecondGCRenderer"
  std::string second_driver_version;  // "SecondGCDriverVersion"
  std::string second_driver_date;     // "SecondGCDriverPublishDate"
  int card_count = 0;                 // "GraphicCardCount": 2 when a second adapter was found
};

// Fills the probe fields of the process-wide MachineInfo once (later calls
// return at once). Blocks until the OpenGL probe has finished; that probe
// always finishes, also when no context can be created. Never throws.
void FillMachineInfo();

// The process-wide MachineInfo (a copy; call FillMachineInfo first to get
// the probe fields filled).
MachineInfo GetMachineInfo();

}  // namespace env
