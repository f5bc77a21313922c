// The graphics probe: which adapter renders OpenGL, its version and maker,
// and the other adapter of a two-adapter machine. Answers from the registry
// cache at once (SOFTWARE\Morvane\Velnora\Env\GraphicInfo\<program>) and
// refreshes the OpenGL part at most once every seven days per program; the
// adapter list is gathered only inside the store client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "env/machine_info.h"
#include "platform/graphics.h"

namespace env {

struct AdapterEntry {
  std::string name, manufacturer, driver_version, driver_date;
};

// One graphics record: the facts under a mutex, the "done" condition, the
// adapter list parked until the OpenGL strings are known, and the delayed
// adapter task (joined on destruction after setting the stop flag). The
// process has one (below); tests make their own with a fake OpenGL probe.
class GraphicsRecord {
 public:
  using Prober = std::function<void(GraphicsInfo*)>;
  explicit GraphicsRecord(Prober prober);
  ~GraphicsRecord();
  GraphicsRecord(const GraphicsRecord&) = delete;
  GraphicsRecord& operator=(const GraphicsRecord&) = delete;

  void LoadCache();
  void Fetch();
  GraphicsInfo Snapshot();
  GraphicsInfo WaitDone();

 private:
  void ProbeAndMatch();
  void StartAdapterTask(bool delayed);
  void TakeAdapterList(std::vector<AdapterEntry> list);

  Prober prober_;
  std::mutex mu_;  // guards info_ and pending_
  std::condition_variable done_cv_;
  GraphicsInfo info_;
  std::vector<AdapterEntry> pending_;
  std::atomic<bool> stop_{false};
  std::once_flag adapter_task_once_;
  std::thread adapter_task_;
};

// A copy of the process-wide record; the first call loads it from the cache.
GraphicsInfo GetGraphicsInfo();
// Refreshes as needed, then sets done and wakes the waiters. Safe to call
// more than once; FetchOpenglInfoOnce runs it at most once per process.
void FetchOpenglInfo();
void FetchOpenglInfoOnce();
// Waits until done is set and returns the record.
GraphicsInfo WaitGraphicsInfo();

std::string ClassifyGraphicsVendor(const std::string& vendor, const std::string& renderer);
// Makes a windowless context and reads the OpenGL facts into the record; in
// a child of this program when it answers the hidden probe option.
void ProbeOpengl(GraphicsInfo* info);
// The version and strings of a probe into the record; what the probe could
// not learn stays as it was.
void ApplyOpenglFacts(const platform::OpenglFacts& facts, GraphicsInfo* info);
// Runs the display diagnostic report and parses it.
std::vector<AdapterEntry> RunDxdiagReport();
// The adapters of the report's "Display Devices" section.
std::vector<AdapterEntry> ParseDxdiagReport(const std::string& text);
// Fills the driver and "second" fields from the list; true when a keyword
// matched (the caller then writes the adapter-list cache).
bool MatchAdapters(GraphicsInfo* info, const std::vector<AdapterEntry>& adapters);
// GL_VERSION up to its first blank.
std::string CutVersionText(const std::string& version);

// Whether an OpenGL probe stamped at stamp_ms is stale at now_ms (more than
// seven days, or no stamp).
bool OpenglStampStale(std::optional<uint64_t> stamp_ms, uint64_t now_ms);

}  // namespace env
