#include "boot/startup_services.h"

#include <thread>

#include <fmt/format.h>

#include "common/logger.h"
#include "common/product_settings.h"
#include "device_id/device_id.h"
#include "env/graphics_probe.h"
#include "env/handover_values.h"
#include "env/machine_probe.h"
#include "env/security_software.h"
#include "env/vdi_disc_type.h"
#include "ipc/ipc_context.h"
#include "platform/machine_facts.h"
#include "platform/resource.h"
#include "telemetry/reporter.h"
#include "tool/feedback.h"
#include "tool/self_update.h"
#include "ui/backend/desktop.h"
#include "wrapper/install_reports.h"
#include "wrapper/tiny_message_box.h"

namespace boot {
namespace {

constexpr int32_t kInstallerClientType = 10008;

// The "env_status" report's thread; joined at shut-down so that nothing of
// it runs once main has returned.
std::thread g_env_status_thread;

// What the reporter learns from the machine probes.
telemetry::ReporterProbes MachineProbes() {
  telemetry::ReporterProbes p;
  p.architecture = env::GetArchitectureName;
  p.locale = env::GetLocaleText;
  p.os_version = env::GetOsVersionString;
  p.physical_memory_gb = env::GetPhysicalMemoryGb;
  p.cpu_brand_and_vendor = env::GetCpuBrandAndVendor;
  // One look at the screen serves both values. Without a display: what
  // Windows reports without a screen DC.
  static constexpr auto screen = [] {
    static const std::optional<ui::ScreenMetrics> metrics = ui::PrimaryScreenMetrics();
    return metrics;
  };
  p.dpi = [] {
    const auto metrics = screen();
    return metrics && metrics->dpi_y > 0 ? fmt::format("{:.2f}", metrics->dpi_x / metrics->dpi_y) : std::string("0.00");
  };
  p.resolution = [] {
    const auto metrics = screen();
    return metrics ? fmt::format("{}x{}", metrics->width, metrics->height) : std::string("0x0");
  };
  p.hypervisor_present = env::IsHypervisorPresent;
  p.vt_support = env::GetVtSupport;
  p.vt_firmware_enabled = platform::VirtualizationFirmwareEnabled;
  p.slat_present = platform::SecondLevelAddressTranslation;
  p.base_board_vendor = env::GetBaseBoardVendor;
  p.hand_over_value = [](const char* name) { return env::ReadHandOverValue(name); };
  p.stored_ximor_id = [] {
    using common::ProductSettings;
    const std::string& key = ProductSettings::Instance().product_key();
    const std::string id = ProductSettings::RegGetString(common::Hive::kLocalMachine, key, "Q36", "");
    return id.empty() ? ProductSettings::RegGetString(common::Hive::kCurrentUser, key, "Q36", "") : id;
  };
  p.vdi_disc_type = env::GetVdiDiscType;
  p.cpu_special_instruction = env::GetCpuSpecialInstruction;
  p.security_software_type = env::GetSecuritySoftwareType;
  p.graphics = [] {
    const env::GraphicsInfo g = env::GetGraphicsInfo();
    telemetry::ReportGraphics r;
    r.type = g.opengl_renderer;
    r.vendor = g.vendor_class;
    r.opengl_version = g.opengl_version;
    r.driver_version = g.driver_version;
    r.driver_date = g.driver_date;
    r.second_type = g.second_type;
    r.second_vendor = g.second_vendor;
    r.second_driver_version = g.second_driver_version;
    r.second_driver_date = g.second_driver_date;
    r.card_count = g.card_count;
    return r;
  };
  p.start_machine_probe = env::StartMachineProbeThread;
  return p;
}

}  // namespace

// The reporter also starts the one-time machine probe.
void InitReporter() { telemetry::InitReporter(MachineProbes()); }

// A newer installer is started only when the service asks for one and it
// could be downloaded, carries the product's signature and was launched.
bool RunSelfUpdate() {
  if (!tool::IsNeedSelfUpdate()) return false;
  wrapper::ReportInstallerUpdate(0, true);
  const bool started = tool::Update() && tool::RunNewInstaller();
  wrapper::ReportInstallerUpdate(1, started);
  return started;
}
void RegisterCrashLogger() { tool::InstallCrashLogger(); }
// The windows read their layouts and pictures from the skin archive the
// installer carries; without it every window ends at its layout load.
void LoadSkinArchive() {
  const auto zip = platform::FindModuleResource("ZIPRES", 102);
  if (!ui::CPaintManagerUI::SetResourceZip(zip.data(), zip.size()))
    common::Log("the skin archive (ZIPRES 102, {} bytes) cannot be read", zip.size());
}
// Nothing to do on this platform: the emulated machine has no COM.
bool InitCom() { return true; }
void UninitCom() {}
void StartMessaging() {
  ipc::Ipc().set_client_type(kInstallerClientType);
  ipc::Ipc().StartReceiver();
}

void StopMessaging() { ipc::Ipc().Stop(); }
// The "env_status" report is handed to the client before it stops, then the
// client sends what it can within its stop wait.
void ShutdownTelemetry() {
  if (g_env_status_thread.joinable()) g_env_status_thread.join();
  telemetry::ShutdownReporter();
}

void ReportInstallerError() { wrapper::ReportInstallerErrorEvent(); }
void ShowAnotherInstallerRunning() {
  wrapper::TinyMessageBox::Show(nullptr, "下载提示", "检测到有另一安装进程运行中。", tool::FeedbackGroupInfo{}, "确认", "");
  if (!ui::ShowWindowOfClass("velnora_install")) common::Log("no installer window to bring to the front");
}
void StartEnvStatusReport() {
  if (g_env_status_thread.joinable()) return;
  g_env_status_thread = std::thread([] { telemetry::ReportEnvStatus("VelnoraInstaller.exe"); });
}
void WriteDeviceId() {
  const std::string id = device_id::GetDeviceId();
  const std::string key = common::ProductSettings::Instance().EnvKey();
  common::ProductSettings::RegSetString(platform::Hive::kLocalMachine, key, "svid", id);
  common::ProductSettings::RegSetString(platform::Hive::kCurrentUser, key, "svid", id);
}

}  // namespace boot
