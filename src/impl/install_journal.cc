#include "impl/install_journal.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/logger.h"
#include "common/product_settings.h"
#include "global_config/run_state.h"
#include "impl/fault_point.h"
#include "impl/run_record.h"
#include "platform/registry.h"

namespace impl::journal {

namespace {

using common::ProductSettings;

std::mutex g_mu;  // guards g_journal and its value in the registry
nlohmann::json g_journal;

void Store() {
  const std::string text = g_journal.dump();
  if (!ProductSettings::RegSetString(platform::Hive::kLocalMachine, ProductSettings::Instance().product_key(),
                                     common::kInstallJournalValue, text)) {
    Log("install journal not written");
  }
}

void Mark(std::string_view state, std::string_view step, std::string_view component) {
  {
    std::lock_guard lock(g_mu);
    if (!g_journal.is_object()) return;  // no install stage runs
    g_journal["steps"].push_back({{"step", step}, {"component", component}, {"state", state}});
    Store();
  }
  std::string point = std::string(state) + ":" + std::string(step);
  if (!component.empty()) point += ":" + std::string(component);
  FaultPoint(point);
}

}  // namespace

std::optional<std::string> Read() {
  platform::RegValue value;
  if (platform::reg::QueryValue(platform::Hive::kLocalMachine, ProductSettings::Instance().product_key(),
                                common::kInstallJournalValue, &value) != 0) {
    return std::nullopt;
  }
  return value.AsString();
}

void Begin() {
  if (Read()) Log("install journal: an earlier install was not finished, redoing it");
  {
    std::lock_guard lock(g_mu);
    using namespace std::chrono;
    g_journal = {{"journal_version", 1},
                 {"started_at", duration_cast<seconds>(system_clock::now().time_since_epoch()).count()},
                 {"steps", nlohmann::json::array()}};
    Store();
  }
  FaultPoint("started:install");
}

void Started(std::string_view step, std::string_view component) { Mark("started", step, component); }
void Finished(std::string_view step, std::string_view component) { Mark("finished", step, component); }

void Clear() {
  std::lock_guard lock(g_mu);
  if (!g_journal.is_object()) return;  // this run installed nothing
  g_journal = nullptr;
  platform::reg::DeleteValue(platform::Hive::kLocalMachine, ProductSettings::Instance().product_key(),
                             common::kInstallJournalValue);
  Log("install journal cleared");
}

void ClearIfCompleted() {
  if (Record().Snapshot().stage != "complete" || global_config::ThisRun().error_code() != 0) return;
  // The front end has made the links and started the store client; the
  // journal still says the install is unfinished.
  FaultPoint("finished:front_end");
  Clear();
}

}  // namespace impl::journal
