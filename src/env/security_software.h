// Which well-known security products are installed, as a sum of one decimal
// digit per product ("SecuritySoftwareType"). Only the store client collects
// the names (in the background); every process reads the value it left.
#pragma once

#include <string>
#include <vector>

namespace env {

struct SecurityProductRow {
  const char* fragment;  // part of the product's display name (case-sensitive)
  unsigned code;
};
// The table, the maker's own product first.
const std::vector<SecurityProductRow>& SecurityProductTable();

// Sum of the codes of the first table row each display name contains, each
// code counted once.
unsigned SecuritySoftwareSum(const std::vector<std::string>& display_names);

// Collects the installed product names, writes "SecuritySoftwareType".
void ComputeSecuritySoftwareType();
// The cached value; else starts the collection once per process when this
// program is the store client, and reads "SecuritySoftwareType" (absent:
// 0, not cached, so a later call reads again).
unsigned GetSecuritySoftwareType();

}  // namespace env
