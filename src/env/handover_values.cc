#include "env/handover_values.h"

#include "common/product_settings.h"

namespace env {
const std::string& ProductKey() {
  // Before ProductSettings is initialised (tools, early probes) the key is
  // the one it will build from the fixed product name.
  static const std::string key = "SOFTWARE\\Morvane\\Velnora";
  const std::string& configured = common::ProductSettings::Instance().product_key();
  return configured.empty() ? key : configured;
}

bool WriteHandOverValue(std::string_view name, int64_t value) {
  return common::ProductSettings::RegSetQword(common::Hive::kLocalMachine, ProductKey(), name,
                                              static_cast<uint64_t>(value));
}

std::optional<int32_t> ReadHandOverValue(std::string_view name) {
  const auto v = common::ProductSettings::RegGetQword(common::Hive::kLocalMachine, ProductKey(), name);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(*v));
}

}  // namespace env
