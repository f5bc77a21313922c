/*
 * Keeps one record per process of the OpenGL driver and the display adapters, so that readers get
 * an answer without a new probe. The record starts from values cached in the registry; Fetch
 * probes OpenGL again when the stamp is stale and writes the result back. In the store client a
 * background thread may also run a dxdiag report, whose adapters are matched to the OpenGL vendor
 * to fill in driver and second card. One mutex guards the record, and an adapter list that arrives
 * before the vendor is known waits in pending_.
 */
#include "env/graphics_probe.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "common/product_settings.h"
#include "env/graphics_probe_child.h"
#include "env/handover_values.h"
#include "env/program_name.h"
#include "platform/graphics.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace env {
namespace {

using common::Hive;
using common::ProductSettings;

constexpr uint64_t kRefreshMs = 604'800'000;  // seven days

std::string GraphicKey(const std::string& program) {
  return common::ProductKey() + "\\Env\\GraphicInfo\\" + program;
}
std::string OpenglKey() { return GraphicKey(ProgramFileName()); }
// A fixed name instead of the program's own, so the adapter values do not depend on which program
// wrote them, unlike the OpenGL values and the stamp.
std::string AdapterKey() { return GraphicKey("dxdiag.exe"); }
std::string StampKey() { return common::ProductKey() + "\\Duration"; }
std::string StampName() { return "FetchOpenglInfo" + ProgramFileName(); }

// Wall clock time, because the stamp is compared with one saved by an earlier run; a steady clock
// has no meaning across restarts.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Splits at the first colon only, so a value that holds a time such as 00:00:00 stays whole. A
// line without a colon gives an empty string.
std::string AfterColon(const std::string& line) {
  const size_t at = line.find(':');
  return at == std::string::npos ? std::string() : line.substr(at + 1);
}

void WriteOpenglCache(const GraphicsInfo& info) {
  const std::string key = OpenglKey();
  ProductSettings::RegSetString(Hive::kLocalMachine, key, "OpenglVendor", info.opengl_vendor);
  ProductSettings::RegSetString(Hive::kLocalMachine, key, "OpenglRenderer", info.opengl_renderer);
  ProductSettings::RegSetString(Hive::kLocalMachine, key, "OpenglVersion", info.opengl_version);
  // The cast through int64_t extends the sign, so a version of -1 is stored as all ones and
  // LoadCache's cast to int turns it back into -1.
  ProductSettings::RegSetQword(Hive::kLocalMachine, key, "OpenglMajorVersion",
                               static_cast<uint64_t>(static_cast<int64_t>(info.opengl_major)));
  ProductSettings::RegSetQword(Hive::kLocalMachine, key, "OpenglMinorVersion",
                               static_cast<uint64_t>(static_cast<int64_t>(info.opengl_minor)));
}

void WriteAdapterCache(const GraphicsInfo& info) {
  const std::string key = AdapterKey();
  ProductSettings::RegSetString(Hive::kLocalMachine, key, "OpenglDriverVersion", info.driver_version);
  ProductSettings::RegSetString(Hive::kLocalMachine, key, "OpenglDriverPublishDate", info.driver_date);
  ProductSettings::RegSetString(Hive::kLocalMachine, key, "SecondGCVendor", info.second_vendor);
  ProductSettings::RegSetString(Hive::kLocalMachine, key, "SecondGCRenderer", info.second_type);
  ProductSettings::RegSetString(Hive::kLocalMachine, key, "SecondGCDriverVersion", info.second_driver_version);
  ProductSettings::RegSetString(Hive::kLocalMachine, key, "SecondGCDriverPublishDate", info.second_driver_date);
  // Fetch looks only at whether this value exists, not at its number, to decide that the delayed
  // report is no longer needed.
  ProductSettings::RegSetQword(Hive::kLocalMachine, key, "GraphicCardCount",
                               static_cast<uint64_t>(static_cast<int64_t>(info.card_count)));
}

}  // namespace

// The first hit wins, so the order of the tests matters. "ATI" must stay case sensitive: "Intel
// Corporation" contains "ati" in lower case and would otherwise be classed as AMD. Empty strings
// give "UNKNOWN".
std::string ClassifyGraphicsVendor(const std::string& vendor, const std::string& renderer) {
  const std::string text = vendor + " " + renderer;
  auto has = [&](const char* w) { return text.find(w) != std::string::npos; };
  if (has("NVIDIA")) return "NVIDIA";
  if (has("AMD") || has("ATI") || has("Radeon")) return "AMD";
  if (has("Intel")) return "Intel";
  if (has("Qualcomm")) return "Qualcomm";
  if (base::ContainsIgnoreCase(text, "Microsoft")) return "Microsoft";
  return "UNKNOWN";
}

// "4.6.0 NVIDIA 536.23" becomes "4.6.0". Without a space, find returns npos and substr keeps the
// whole text.
std::string CutVersionText(const std::string& version) { return version.substr(0, version.find(' ')); }

// A missing stamp is tested first because the other tests read its value. A stamp in the future,
// left after the clock was set back, counts as stale, and testing it before the subtraction keeps
// the unsigned difference from wrapping. An age of exactly seven days is still fresh.
bool OpenglStampStale(std::optional<uint64_t> stamp_ms, uint64_t now_ms) {
  return !stamp_ms || now_ms < *stamp_ms || now_ms - *stamp_ms > kRefreshMs;
}

void ProbeOpengl(GraphicsInfo* info) {
  platform::OpenglFacts facts;
  if (ProbesOpenglInChildren()) ProbeOpenglInChild(platform::ModuleHostPath(), &facts);
  else platform::ProbeOpenglContext(&facts);
  // Both ways of probing end here, so the same rules decide what replaces the values already in
  // info.
  ApplyOpenglFacts(facts, info);
}

// The version numbers and the strings are taken over separately. A group that the probe did not
// obtain leaves the earlier, possibly cached, values in place.
void ApplyOpenglFacts(const platform::OpenglFacts& facts, GraphicsInfo* info) {
  if (facts.core_major != 0) {
    info->opengl_major = facts.core_major;
    info->opengl_minor = facts.core_minor;
  }
  if (facts.strings_read) {
    info->opengl_vendor = facts.vendor;
    info->opengl_renderer = facts.renderer;
    info->opengl_version = CutVersionText(facts.version);
    info->vendor_class = ClassifyGraphicsVendor(info->opengl_vendor, info->opengl_renderer);
  }
}

// Walks the report line by line, in the section from "Display Devices" to "Sound Devices". "Card
// name:" opens an entry and "Driver Date/Size:" closes and stores it, so an entry without a date
// line is dropped and any field after that line is ignored until the next card.
std::vector<AdapterEntry> ParseDxdiagReport(const std::string& text) {
  std::vector<AdapterEntry> list;
  std::istringstream in(text);
  std::string line;
  bool in_section = false;
  bool in_entry = false;
  AdapterEntry entry;
  while (std::getline(in, line)) {
    if (!in_section) {
      in_section = base::ContainsIgnoreCase(line, "Display Devices");
      continue;
    }
    if (line.find("Sound Devices") != std::string::npos) break;
    if (line.find("Card name:") != std::string::npos) {
      entry = AdapterEntry{};
      entry.name = base::Trim(AfterColon(line));
      in_entry = true;
    } else if (in_entry && line.find("Manufacturer:") != std::string::npos) {
      entry.manufacturer = base::Trim(AfterColon(line));
    } else if (in_entry && line.find("Driver Version:") != std::string::npos) {
      // Not trimmed like the other fields: a space after the colon stays in the value, and only
      // the '\r' that getline leaves from a CRLF line end is removed.
      entry.driver_version = AfterColon(line);
      if (!entry.driver_version.empty() && entry.driver_version.back() == '\r') entry.driver_version.pop_back();
    } else if (in_entry && line.find("Driver Date/Size:") != std::string::npos) {
      const std::string date(base::Trim(AfterColon(line)));
      // "3/14/2023 00:00:00, 1024 bytes" keeps the part before the comma.
      entry.driver_date = date.substr(0, date.find(','));
      list.push_back(entry);
      in_entry = false;
    }
  }
  return list;
}

// Writes the report to a file in the temp folder and parses it. If the report cannot be written or
// the file cannot be opened, the list is empty.
std::vector<AdapterEntry> RunDxdiagReport() {
  std::string name = ProgramFileName();
  // The length check keeps size() - 4 from wrapping for very short names. "Setup.exe" gives
  // Setup_dxdiag.log, so programs with different names do not share a report file.
  const size_t exe = name.size() >= 4 ? name.size() - 4 : std::string::npos;
  if (exe != std::string::npos && base::ContainsIgnoreCase(name.substr(exe), ".exe")) name.replace(exe, 4, "_");
  const std::string windows_path =
      platform::JoinPath(ProductSettings::Instance().TempFolder(common::kTempBase), name + "dxdiag.log");
  const std::filesystem::path host = platform::HostPath(windows_path);
  if (!platform::WriteDisplayDiagnosticReport(platform::HostPathText(host))) return {};
  std::ifstream in(host, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseDxdiagReport(ss.str());
}

// True means that a vendor keyword was found in the OpenGL strings, not that an adapter matched;
// even an empty list can return true. Only the first keyword found is used, in the order of the
// list.
bool MatchAdapters(GraphicsInfo* info, const std::vector<AdapterEntry>& adapters) {
  for (const char* keyword : {"NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft"}) {
    if (!base::ContainsIgnoreCase(info->opengl_vendor, keyword) && !base::ContainsIgnoreCase(info->opengl_renderer, keyword))
      continue;
    size_t i = 0;
    while (i < adapters.size() && !base::ContainsIgnoreCase(adapters[i].name, keyword) &&
           !base::ContainsIgnoreCase(adapters[i].manufacturer, keyword))
      ++i;
    if (i < adapters.size()) {
      info->driver_version = adapters[i].driver_version;
      info->driver_date = adapters[i].driver_date;
    }
    if (adapters.size() >= 2) {
      // Takes the first adapter that is not the match: for a match at 0 that is 1, for a match at
      // 2 it is 0. Only one other card is recorded, so three adapters also give a count of 2.
      const AdapterEntry& other = adapters[i == 0 ? 1 : 0];
      info->second_vendor = other.manufacturer;
      info->second_type = other.name;
      info->second_driver_version = other.driver_version;
      info->second_driver_date = other.driver_date;
      info->card_count = 2;
    }
    return true;
  }
  return false;
}

GraphicsRecord::GraphicsRecord(Prober prober) : prober_(std::move(prober)) {}

GraphicsRecord::~GraphicsRecord() {
  // Set before the join, so a task still in its delay ends within about a second. A report already
  // running is waited for.
  stop_ = true;
  if (adapter_task_.joinable()) adapter_task_.join();
}

// A setting that is absent leaves the field as it was. The vendor class is not stored, so it is
// worked out again from the strings.
void GraphicsRecord::LoadCache() {
  std::lock_guard<std::mutex> lock(mu_);
  GraphicsInfo& i = info_;
  auto text = [](const std::string& key, const char* name, std::string* field) {
    *field = ProductSettings::RegGetString(Hive::kLocalMachine, key, name, *field);
  };
  auto number = [](const std::string& key, const char* name, int* field) {
    if (auto v = ProductSettings::RegGetQword(Hive::kLocalMachine, key, name)) *field = static_cast<int>(*v);
  };
  const std::string gl = OpenglKey();
  number(gl, "OpenglMajorVersion", &i.opengl_major);
  number(gl, "OpenglMinorVersion", &i.opengl_minor);
  text(gl, "OpenglVendor", &i.opengl_vendor);
  text(gl, "OpenglRenderer", &i.opengl_renderer);
  text(gl, "OpenglVersion", &i.opengl_version);
  const std::string dx = AdapterKey();
  text(dx, "OpenglDriverVersion", &i.driver_version);
  text(dx, "OpenglDriverPublishDate", &i.driver_date);
  text(dx, "SecondGCVendor", &i.second_vendor);
  text(dx, "SecondGCRenderer", &i.second_type);
  text(dx, "SecondGCDriverVersion", &i.second_driver_version);
  text(dx, "SecondGCDriverPublishDate", &i.second_driver_date);
  number(dx, "GraphicCardCount", &i.card_count);
  i.vendor_class = ClassifyGraphicsVendor(i.opengl_vendor, i.opengl_renderer);
}

void GraphicsRecord::TakeAdapterList(std::vector<AdapterEntry> list) {
  std::lock_guard<std::mutex> lock(mu_);
  if (info_.opengl_vendor.empty()) {
    pending_ = std::move(list);  // matched once the OpenGL strings are known
    return;
  }
  // Uses info_ directly because mu_ is already held; calling Snapshot here would lock the same
  // mutex twice.
  if (MatchAdapters(&info_, list)) WriteAdapterCache(info_);
}

void GraphicsRecord::ProbeAndMatch() {
  // The probe runs outside the lock: it can take a while and the record
  // keeps answering readers meanwhile.
  GraphicsInfo probed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The prober starts from the current values, so whatever it does not set comes back unchanged.
    probed = info_;
  }
  prober_(&probed);
  std::lock_guard<std::mutex> lock(mu_);
  // Only the OpenGL fields are copied back. Assigning the whole struct would undo adapter fields
  // that TakeAdapterList may have changed while the probe ran unlocked.
  info_.opengl_major = probed.opengl_major;
  info_.opengl_minor = probed.opengl_minor;
  info_.opengl_vendor = probed.opengl_vendor;
  info_.opengl_renderer = probed.opengl_renderer;
  info_.opengl_version = probed.opengl_version;
  info_.vendor_class = ClassifyGraphicsVendor(info_.opengl_vendor, info_.opengl_renderer);
  if (!pending_.empty() && MatchAdapters(&info_, pending_)) WriteAdapterCache(info_);
  // Cleared whether or not it matched, so a waiting list is tried once.
  pending_.clear();
}

// Only the first call starts a thread; later calls do nothing, even with another value of delayed.
void GraphicsRecord::StartAdapterTask(bool delayed) {
  std::call_once(adapter_task_once_, [this, delayed] {
    // Joined by the destructor, so the task never outlives the record.
    adapter_task_ = std::thread([this, delayed] {
      // Sleeps about a minute in steps of one second so that stop_ is noticed soon. Without
      // delayed the loop is skipped at once.
      for (int i = 0; delayed && i < 60; ++i) {
        if (stop_) return;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      if (!stop_) TakeAdapterList(RunDxdiagReport());
    });
  });
}

void GraphicsRecord::Fetch() {
  // The stamp is kept per user while the cached values belong to the machine, so each user's stamp
  // runs out on its own.
  const auto stamp = ProductSettings::RegGetQword(Hive::kCurrentUser, StampKey(), StampName());
  const bool store = IsStoreClientProgram();
  if (OpenglStampStale(stamp, NowMs())) {
    ProbeAndMatch();
    WriteOpenglCache(Snapshot());
    // Written after the cache, so a run that ends before this point probes again next time.
    ProductSettings::RegSetQword(Hive::kCurrentUser, StampKey(), StampName(), NowMs());
    if (store) StartAdapterTask(false);
  } else {
    const GraphicsInfo now = Snapshot();
    const bool count_cached =
        ProductSettings::RegGetQword(Hive::kLocalMachine, AdapterKey(), "GraphicCardCount").has_value();
    // With a fresh stamp the report runs only if the renderer is known but neither a second card
    // nor a card count has been stored, and then after the delay.
    if (!now.opengl_renderer.empty() && now.second_type.empty() && store && !count_cached) StartAdapterTask(true);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Set under the lock so that a waiter cannot miss the wake-up. It does not wait for the adapter
  // task, so driver and second card fields may still change afterwards.
  info_.done = true;
  done_cv_.notify_all();
}

GraphicsInfo GraphicsRecord::Snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  return info_;
}

// Returns at once if a Fetch has already finished, otherwise blocks until one does. It starts none
// itself, so someone else must call Fetch.
GraphicsInfo GraphicsRecord::WaitDone() {
  std::unique_lock<std::mutex> lock(mu_);
  done_cv_.wait(lock, [this] { return info_.done; });
  return info_;
}

namespace {

// The cache is loaded before any caller gets the record, and threads that arrive meanwhile wait in
// call_once. GetGraphicsInfo therefore has the cached values even before a Fetch.
GraphicsRecord& ProcessRecord() {
  static GraphicsRecord record(ProbeOpengl);
  static std::once_flag loaded;
  std::call_once(loaded, [] { record.LoadCache(); });
  return record;
}

}  // namespace

GraphicsInfo GetGraphicsInfo() { return ProcessRecord().Snapshot(); }
void FetchOpenglInfo() { ProcessRecord().Fetch(); }
// Callers that arrive during the first run wait for it to finish. FetchOpenglInfo does not share
// this flag and checks the stamp on each call.
void FetchOpenglInfoOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ProcessRecord().Fetch(); });
}
GraphicsInfo WaitGraphicsInfo() { return ProcessRecord().WaitDone(); }

}  // namespace env
