/*
 * Gathers facts about the machine and product and passes them with events to TollexClient.
 * InitReporter comes first: it builds the configuration, a map of fixed values and a map of
 * functions for values that can change, then keeps the probes for later environment reports.
 * Report sends on the caller's thread once a first report has gone through, and on detached
 * threads before that. ShutdownReporter blocks new events and gives the pending first ones a
 * limited time. These functions share one process-wide state.
 */
#include "telemetry/reporter.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/product_settings.h"
#include "common/service_settings.h"
#include "device_id/device_id.h"
#include "telemetry/guid.h"

namespace telemetry {
namespace {

using common::Hive;
using common::ProductSettings;

// Indexed by the number the CPU probe returns, so the order matters; BuildStaticParams limits the
// index to these four entries.
constexpr const char* kVendorNames[] = {"Unknown", "Intel", "AMD", "Other"};
constexpr int kStopWaitMs = 1000;

// State of the process's reporter. Never destroyed: a report may still be on
// its way when the process exits.
struct ReporterState {
  std::atomic<bool> first_report_done{false};
  std::atomic<bool> shut_down{false};
  std::once_flag probe_thread_once;
  // Starts as a default object, so Probes() has something to return before InitReporter has run.
  std::shared_ptr<const ReporterProbes> probes = std::make_shared<ReporterProbes>();
  std::mutex mu;  // guards probes and pending_first_reports
  std::condition_variable idle_cv;
  int pending_first_reports = 0;
};

ReporterState& State() {
  static ReporterState* state = new ReporterState();
  return *state;
}

// Hands out shared ownership, so the caller can run slow probes without the lock while
// InitReporter puts a new set in place.
std::shared_ptr<const ReporterProbes> Probes() {
  std::lock_guard<std::mutex> lock(State().mu);
  return State().probes;
}

// Empty text stands for an unknown value, which keeps it apart from a real 0.
std::string HandOverText(const ReporterProbes& probes, const char* name) {
  if (!probes.hand_over_value) return {};
  const std::optional<int32_t> value = probes.hand_over_value(name);
  return value ? std::to_string(*value) : std::string();
}

// A setting read again on every event until it has a value, then kept.
class CachedText {
 public:
  explicit CachedText(std::function<std::string()> read) : read_(std::move(read)) {}
  std::string operator()() {
    // Held during read_ as well, so events on several threads do not read the setting twice. read_
    // must not call back into the same object.
    std::lock_guard<std::mutex> lock(mu_);
    if (value_.empty() && read_) value_ = read_();
    return value_;
  }

 private:
  std::function<std::string()> read_;
  std::mutex mu_;  // guards value_
  std::string value_;
};

}  // namespace

// Collects the client's settings from the product settings. The debug switch needs a registry
// value of exactly 1; a missing value counts as 0.
SdkConfig BuildSdkConfig() {
  const ProductSettings& settings = ProductSettings::Instance();
  SdkConfig config;
  config.app_key = common::TelemetryAppKey();
  config.uploader_type = 1;
  config.debug = ProductSettings::RegGetQword(Hive::kLocalMachine, settings.product_key(), "DEV_enable_tollex_debug")
                     .value_or(0) == 1;
  config.database_directory = settings.DatabaseFolder();
  config.use_event_store = true;
  config.stop_wait_ms = kStopWaitMs;
  return config;
}

EventParams BuildStaticParams(const ReporterProbes& probes) {
  const ProductSettings& settings = ProductSettings::Instance();
  auto text = [](const std::function<std::string()>& f) { return f ? f() : std::string(); };
  EventParams params;
  params["architecture"] = text(probes.architecture);
  params["biz_id"] = "Velnora";
  params["cpu_core_number"] = std::to_string(std::thread::hardware_concurrency());
  // GetActiveProcessorCount over every processor group: the processors the
  // system runs, which is what the runtime's count reports here as well.
  params["logic_cpu_core_number"] = std::to_string(std::thread::hardware_concurrency());
  params["dpi"] = probes.dpi ? probes.dpi() : "0.00";
  const std::string guid = device_id::GetDeviceId();
  params["guid"] = guid;
  // The id is stored in the machine hive and the user hive under the same name.
  ProductSettings::RegSetString(Hive::kLocalMachine, settings.EnvKey(), "svid", guid);
  ProductSettings::RegSetString(Hive::kCurrentUser, settings.EnvKey(), "svid", guid);
  params["locale"] = text(probes.locale);
  params["system_type"] = "windows";
  params["system_version"] = text(probes.os_version);
  params["physical_memory"] = std::to_string(probes.physical_memory_gb ? probes.physical_memory_gb() : 0);
  params["resolution"] = probes.resolution ? probes.resolution() : "0x0";
  // Made anew on each call, so a further InitReporter begins another session.
  params["session_id"] = NewGuidText();
  params["install_source"] = ProductSettings::RegGetString(Hive::kLocalMachine, settings.product_key(),
                                                           "InstallSource", "");
  params["exp_id"] = settings.ExperimentId();
  std::string brand;
  const int vendor = probes.cpu_brand_and_vendor ? probes.cpu_brand_and_vendor(&brand) : 0;
  // A number outside 0 to 3 falls back to the first name: 5 gives "Unknown".
  params["cpu_vendor"] = kVendorNames[vendor >= 0 && vendor <= 3 ? vendor : 0];
  params["cpu_model"] = brand;
  return params;
}

// Returns functions, not values, so the client gets the current state each time it calls one. They
// may run long after this call and on other threads, hence the shared ownership of what they
// capture.
DynamicParams BuildDynamicParams(const ReporterProbes& p) {
  // The probes are kept by value: the functions live as long as the map.
  auto probes = std::make_shared<const ReporterProbes>(p);
  const ProductSettings* settings = &ProductSettings::Instance();
  auto version = [settings](int type) { return [settings, type] { return settings->ComponentVersion(type); }; };
  // Takes a pointer to the wanted field and builds a function that asks the graphics probe again
  // on each call and picks that field.
  auto graphics = [probes](std::string ReportGraphics::*field) {
    return [probes, field] { return probes->graphics ? probes->graphics().*field : std::string(); };
  };
  // Copies the probe into the function. Without a probe the text is empty, not "0".
  auto number = [](auto f) { return [f] { return f ? std::to_string(f()) : std::string(); }; };
  // A number's text is not empty, so the first reading is kept for good.
  auto media_channel = std::make_shared<CachedText>([settings] { return std::to_string(settings->ChannelId()); });
  // The stored id may still be missing at the first events; it is read again until it is there and
  // then stays fixed.
  auto q36 = std::make_shared<CachedText>(probes->stored_ximor_id);

  DynamicParams params;
  params["main_version"] = [settings] { return settings->ProductVersion(); };
  params["kivo_version"] = version(common::kComponentBox);
  params["applet_version"] = version(common::kComponentLumaRuntime);
  params["velnora_version"] = version(common::kComponentStore);
  params["image_version"] = version(common::kComponentImage);
  params["client_type"] = [settings] {
    const int64_t type = settings->ClientType();
    // -1 marks an unknown client type and is sent as empty text.
    return type == -1 ? std::string() : std::to_string(type);
  };
  params["hyperv_enable"] = [probes] { return HandOverText(*probes, "HyperVState"); };
  params["vt_enable"] = [probes] { return HandOverText(*probes, "VtState"); };
  params["media_channel"] = [media_channel] { return (*media_channel)(); };
  params["imei"] = [] { return std::string(); };
  params["login_openid"] = [] { return std::string(); };
  params["login_type"] = [] { return std::string(); };
  params["region"] = [] { return std::string("CN"); };
  params["graphics_type"] = graphics(&ReportGraphics::type);
  params["graphics_vendor"] = graphics(&ReportGraphics::vendor);
  params["opengl_version"] = graphics(&ReportGraphics::opengl_version);
  params["graphics_driver_version"] = graphics(&ReportGraphics::driver_version);
  params["graphics_driver_publish_date"] = graphics(&ReportGraphics::driver_date);
  params["graphics_card_count"] = [probes] {
    // Without a graphics probe the count is "0", while the text fields above are empty.
    return std::to_string(probes->graphics ? probes->graphics().card_count : 0);
  };
  params["second_graphics_type"] = graphics(&ReportGraphics::second_type);
  params["second_graphics_vendor"] = graphics(&ReportGraphics::second_vendor);
  params["second_graphics_driver_version"] = graphics(&ReportGraphics::second_driver_version);
  params["second_graphics_driver_publish_date"] = graphics(&ReportGraphics::second_driver_date);
  params["vdi_disc_type"] = number(probes->vdi_disc_type);
  params["cpu_special_instruction"] = number(probes->cpu_special_instruction);
  params["security_software_type"] = number(probes->security_software_type);
  params["q36"] = [q36] { return (*q36)(); };
  return params;
}

// Everything is built before the client starts, and the parameters are set right after InitSDK. A
// second call replaces the parameters and probes.
void InitReporter(ReporterProbes probes) {
  ReporterState& state = State();
  const SdkConfig config = BuildSdkConfig();
  EventParams static_params = BuildStaticParams(probes);
  DynamicParams dynamic_params = BuildDynamicParams(probes);
  TollexClient::InitSDK(config);
  TollexClient::set_common_params(static_params);
  TollexClient::set_dynamic_params(std::move(dynamic_params));
  // The probes are moved from here, so this must stay below the two builders that read them.
  auto shared = std::make_shared<const ReporterProbes>(std::move(probes));
  {
    std::lock_guard<std::mutex> lock(state.mu);
    state.probes = shared;
  }
  // The machine probe starts once per process, even if InitReporter is called again with other
  // probes.
  std::call_once(state.probe_thread_once, [&] {
    if (shared->start_machine_probe) shared->start_machine_probe();
  });
}

void Report(const std::string& event_code, const EventParams& params) {
  ReporterState& state = State();
  // Events that come after shut-down has begun are dropped.
  if (state.shut_down) return;
  if (state.first_report_done) {
    TollexClient::Report(event_code, params);
    return;
  }
  // The client may still be starting: the first reports go on their own
  // threads. Shut-down waits for them.
  {
    // Counted before the thread starts. If the thread did this itself, ShutdownReporter could see
    // 0 while a report was about to run.
    std::lock_guard<std::mutex> lock(state.mu);
    ++state.pending_first_reports;
  }
  // The code and parameters are copied because the caller may return first. The state is captured
  // by reference, which holds since it is never destroyed. Several early events can run side by
  // side and may arrive out of order.
  std::thread([&state, event_code, params] {
    TollexClient::Report(event_code, params);
    // Set after the client's call has returned, so later events take the direct path once the
    // client has handled one.
    state.first_report_done.exchange(true);
    std::lock_guard<std::mutex> lock(state.mu);
    // Changed under the mutex the waiter uses, so the wake-up cannot fall between its check and
    // its sleep.
    --state.pending_first_reports;
    state.idle_cv.notify_all();
  }).detach();
}

// Builds the parameters of one environment report from fresh probe results, except for the board
// vendor. That is read on the first call and reused, even if a later call passes other probes.
EventParams EnvStatusParams(const std::string& source, const ReporterProbes& probes) {
  static std::once_flag vendor_once;
  static std::string vendor;
  std::call_once(vendor_once, [&] { vendor = probes.base_board_vendor ? probes.base_board_vendor() : ""; });
  // A missing probe gives "-1", which keeps unknown apart from 0.
  auto tri = [](const std::function<int()>& f) { return std::to_string(f ? f() : -1); };
  // Has no unknown state: a missing probe and a false answer both give "0".
  auto flag = [](const std::function<bool()>& f) { return std::string(f && f() ? "1" : "0"); };
  return {{"source", source},
          {"hyperv_state", tri(probes.hypervisor_present)},
          {"vt_state", flag(probes.vt_firmware_enabled)},
          {"vt_support", tri(probes.vt_support)},
          {"ept_state", flag(probes.slat_present)},
          {"base_board_vendor", vendor}};
}

void ReportEnvStatus(const std::string& source) { Report("env_status", EnvStatusParams(source, *Probes())); }

void ShutdownReporter() {
  ReporterState& state = State();
  // Set before the wait, so that calls from now on return early and the number of pending reports
  // can fall to zero.
  state.shut_down = true;
  {
    std::unique_lock<std::mutex> lock(state.mu);
    // Returns as soon as the count is zero, or after 1000 ms, so a slow report cannot hold up the
    // exit for longer at this point. Waiting releases the mutex, which the report threads need to
    // count down.
    state.idle_cv.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                           [&] { return state.pending_first_reports == 0; });
  }
  TollexClient::Shutdown();
}

}  // namespace telemetry
