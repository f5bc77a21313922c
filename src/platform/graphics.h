// The graphics facts of the machine: the OpenGL strings and the highest core
// profile version a context can be made for (a windowless context), and the
// display-device report that the DirectX diagnostic tool writes on Windows.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct OpenglFacts {
  bool strings_read = false;  // a context was made current and answered
  int core_major = 0;         // highest core profile accepted (0 when none)
  int core_minor = 0;
  std::string vendor;    // GL_VENDOR
  std::string renderer;  // GL_RENDERER
  std::string version;   // GL_VERSION
};

// Makes a windowless OpenGL context (EGL, surfaceless or pbuffer), reads the
// strings, and tries core profile contexts 4.6 down to 3.2. False when no
// context could be made current; the core version may still be set.
bool ProbeOpenglContext(OpenglFacts* facts);

// "dxdiag /t <path>": writes a text report with a "Display Devices" section
// ("Card name:", "Manufacturer:", "Driver Version:", "Driver Date/Size:" per
// adapter) followed by "Sound Devices", from /sys/class/drm. Returns whether
// the report was written.
bool WriteDisplayDiagnosticReport(const std::string& host_path);

// EnumDisplayDevicesA with device index 0, 1, ... until it fails: each
// display adapter's DeviceString (the report's card name), in that order.
std::vector<std::string> DisplayDeviceStrings();

}  // namespace platform
