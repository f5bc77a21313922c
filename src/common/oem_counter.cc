/*
 * Maps a product name to one bit and ORs that bit into a registry value, so bits set by earlier
 * runs stay.
 */
#include "common/oem_counter.h"

#include <atomic>

#include "common/product_settings.h"

namespace oem {

std::optional<uint64_t> OemBit(std::string_view product) {
  struct Entry {
    std::string_view name;
    uint64_t bit;
  };
  static constexpr Entry kTable[] = {{"qvr", 1}, {"companion", 2}, {"stream", 4}, {"zvgame", 8}};
  for (const auto& e : kTable) {
    if (e.name == product) return e.bit;
  }
  return std::nullopt;
}

void MarkOem(std::string_view product) {
  static std::atomic<bool> done{false};
  // exchange lets exactly one caller through, even with several threads. The flag is set before
  // the lookup, so a first call with an unknown name also uses up the process's turn.
  if (done.exchange(true)) return;
  auto bit = OemBit(product);
  if (!bit) return;
  using common::ProductSettings;
  const std::string& key = ProductSettings::Instance().product_key();
  uint64_t old_value = ProductSettings::RegGetQword(platform::Hive::kLocalMachine, key, "OemCounter").value_or(0);
  uint64_t new_value = old_value | *bit;
  if (new_value != old_value) ProductSettings::RegSetQword(platform::Hive::kLocalMachine, key, "OemCounter", new_value);
}

}  // namespace oem
