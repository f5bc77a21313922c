/*
 * Stores probe results as registry numbers and reads them back, with negative values surviving the
 * unsigned storage.
 */
#include "env/handover_values.h"

#include "common/product_settings.h"

namespace env {
bool WriteHandOverValue(std::string_view name, int64_t value) {
  return common::ProductSettings::RegSetQword(common::Hive::kLocalMachine, common::ProductKey(), name,
                                              static_cast<uint64_t>(value));
}

std::optional<int32_t> ReadHandOverValue(std::string_view name) {
  const auto v = common::ProductSettings::RegGetQword(common::Hive::kLocalMachine, common::ProductKey(), name);
  if (!v) return std::nullopt;
  // Keeps the low 32 bits: -1 is stored as 0xFFFFFFFFFFFFFFFF and comes back as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(*v));
}

}  // namespace env
