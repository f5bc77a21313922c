// Whether the Android system image lies on a solid-state drive
// ("VDIImageDiscType": 1 yes, 0 no), computed once per process in the
// background and handed over through the registry.
#pragma once

#include <string>

namespace env {

// 1 when the drive letter of the image folder (its first character) is
// among the SSD letters, ignoring case; 0 otherwise or without a drive.
int VdiDiscTypeFor(const std::string& image_folder, const std::string& ssd_letters);

// Builds the drive map, tests the disks, writes "VDIImageDiscType".
void ComputeVdiDiscType();
// The cached value; else starts ComputeVdiDiscType once per process and
// reads "VDIImageDiscType" (absent: 0, not cached).
int GetVdiDiscType();

}  // namespace env
