/*
 * Learns about the graphics hardware in two independent ways: by asking an EGL context for its
 * OpenGL strings and core version, and by reading the kernel's sysfs and module files. The context
 * probe opens a display, picks a config, makes a default context current, tries core versions
 * beside it, then undoes all of that but the display. The sysfs half turns each card into a set of
 * texts in a fixed order. The device list and the diagnostic report are both built from those
 * texts, so their names and order agree while the cards stay the same.
 */
#include "platform/graphics.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/sysfs_text.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Names for glGetString, spelled out because no OpenGL header is included; the function itself is
// looked up at run time.
constexpr unsigned kGlVendor = 0x1F00;
constexpr unsigned kGlRenderer = 0x1F01;
constexpr unsigned kGlVersion = 0x1F02;
using GetStringFn = const unsigned char* (*)(unsigned);

// Gives back a display that is already initialised, or EGL_NO_DISPLAY. A surfaceless display that
// fails to initialise is not final: the default display is tried next.
EGLDisplay OpenDisplay() {
  // Mesa's surfaceless platform needs neither a display server nor a GPU.
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // Asked without a display, this lists the client extensions. An EGL library that lacks such a
  // list answers null, so the pointer is tested before strstr reads it.
  const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (get_platform_display && client_ext && std::strstr(client_ext, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  return EGL_NO_DISPLAY;
}

}  // namespace

bool ProbeOpenglContext(OpenglFacts* facts) {
  EGLDisplay display = OpenDisplay();
  if (display == EGL_NO_DISPLAY) return false;
  bool ok = false;
  // EGL's current API starts as OpenGL ES, and eglCreateContext follows it, so desktop OpenGL has
  // to be bound before any context is made.
  if (eglBindAPI(EGL_OPENGL_API)) {
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (eglChooseConfig(display, config_attribs, &config, 1, &count) && count > 0) {
      // The legacy context answers the strings.
      EGLContext legacy = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
      EGLSurface surface = EGL_NO_SURFACE;
      const char* ext = eglQueryString(display, EGL_EXTENSIONS);
      // With EGL_KHR_surfaceless_context the context can be made current on EGL_NO_SURFACE.
      // Without it a surface is required, and a 1x1 pbuffer is enough since nothing is drawn.
      if (legacy != EGL_NO_CONTEXT && !(ext && std::strstr(ext, "EGL_KHR_surfaceless_context"))) {
        const EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pbuffer_attribs);
      }
      if (legacy != EGL_NO_CONTEXT && eglMakeCurrent(display, surface, surface, legacy)) {
        // Ordered from highest to lowest, because the loop stops at the first version accepted. If
        // 4.6 is refused and 4.5 is created, the result is 4 and 5; if all are refused, both
        // fields keep the values the caller passed in.
        static constexpr int kVersions[][2] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2},
                                               {4, 1}, {4, 0}, {3, 3}, {3, 2}};
        for (const auto& v : kVersions) {
          const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, v[0], EGL_CONTEXT_MINOR_VERSION, v[1],
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                    EGL_NONE};
          // Created and destroyed without being made current, so the default context stays current
          // for the glGetString calls below.
          EGLContext core = eglCreateContext(display, config, EGL_NO_CONTEXT, attribs);
          if (core != EGL_NO_CONTEXT) {
            facts->core_major = v[0];
            facts->core_minor = v[1];
            eglDestroyContext(display, core);
            break;
          }
        }
        auto get_string = reinterpret_cast<GetStringFn>(eglGetProcAddress("glGetString"));
        // Without glGetString the function returns false, although the core version found above
        // stays in facts.
        if (get_string) {
          auto text = [&](unsigned name) {
            const unsigned char* s = get_string(name);
            // A null answer becomes an empty string, so strings_read can be true while a single
            // string is empty.
            return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
          };
          facts->vendor = text(kGlVendor);
          facts->renderer = text(kGlRenderer);
          facts->version = text(kGlVersion);
          facts->strings_read = ok = true;
        }
        // The context is released first because EGL puts off destroying a context or surface that
        // is still current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
      if (legacy != EGL_NO_CONTEXT) eglDestroyContext(display, legacy);
    }
  }
  // The display stays initialised for the rest of the process: Debian 12's
  // Mesa (22.3.6) loses an allocation when eglTerminate unloads its
  // surfaceless driver, which LeakSanitizer reports in every checked run. The
  // probe runs once per process (in a child of its own for the installer),
  // so the driver left loaded costs nothing afterwards.
  eglReleaseThread();
  return ok;
}

namespace {

// The texts for one card, ready to print. driver_date is empty when no module file was found.
struct Adapter {
  std::string name, manufacturer, driver_version, driver_date;
};

// An id outside the table comes back as lower-case hex padded to four digits, so 0xabc gives
// "0x0abc". An id that could not be read is 0 and gives "0x0000".
std::string VendorName(unsigned vendor) {
  switch (vendor) {
    case 0x10de: return "NVIDIA";
    case 0x1002: return "Advanced Micro Devices, Inc. [AMD/ATI]";
    case 0x1022: return "Advanced Micro Devices, Inc. [AMD]";
    case 0x8086: return "Intel Corporation";
    case 0x5143: case 0x17cb: return "Qualcomm";
    case 0x1414: return "Microsoft Corporation";
    case 0x1af4: return "Red Hat, Inc.";
    case 0x1234: return "QEMU";
    case 0x15ad: return "VMware";
    case 0x1a03: return "ASPEED Technology, Inc.";
    case 0x102b: return "Matrox Electronics Systems Ltd.";
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%04x", vendor);
      return buf;
    }
  }
}

std::string KernelRelease() {
  struct utsname u {};
  return uname(&u) == 0 ? std::string(u.release) : std::string();
}

// Date of the driver module file, as M/D/YYYY; empty for a built-in driver.
std::string ModuleDate(const std::string& driver) {
  const std::string release = KernelRelease();
  std::ifstream dep("/lib/modules/" + release + "/modules.dep");
  std::string line;
  std::string want = "/" + driver + ".ko";
  // Module file names and driver names may differ in '-' and '_', so both sides are compared with
  // '_'. The swap keeps the length, and path keeps the real spelling for stat.
  std::replace(want.begin(), want.end(), '-', '_');
  while (std::getline(dep, line)) {
    std::string path = line.substr(0, line.find(':'));
    std::string norm = path;
    std::replace(norm.begin(), norm.end(), '-', '_');
    const size_t at = norm.find(want);
    // The name must end at ".ko" or go on with a dot, as in ".ko.xz". The leading '/' in want
    // stops a driver from matching the tail of a longer module name.
    if (at == std::string::npos || (norm.size() != at + want.size() && norm[at + want.size()] != '.')) continue;
    struct stat st {};
    if (::stat(("/lib/modules/" + release + "/" + path).c_str(), &st) != 0) return {};
    std::tm tm {};
    // The date is taken in UTC, so it does not shift with the machine's time zone. tm_mon counts
    // from 0 and tm_year from 1900, hence the additions below.
    gmtime_r(&st.st_mtime, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d/%d/%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return buf;
  }
  return {};
}

// Reads one entry per card. For vendor 0x8086, device 0x9a49 and driver i915 the name becomes
// "Intel Corporation i915 adapter [8086:9A49]".
std::vector<Adapter> DrmAdapters() {
  std::vector<std::pair<std::string, Adapter>> cards;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/class/drm", ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("card", 0) != 0 || n.find('-') != std::string::npos) continue;  // connectors
    const fs::path dev = e.path() / "device";
    // Both start at 0 because sscanf leaves them untouched when the text is empty. %x accepts the
    // "0x" prefix.
    unsigned vendor = 0, device = 0;
    std::sscanf(ReadSysfsText(dev / "vendor").c_str(), "%x", &vendor);
    std::sscanf(ReadSysfsText(dev / "device").c_str(), "%x", &device);
    const std::string driver = fs::canonical(dev / "driver", ec).filename().string();
    Adapter a;
    a.manufacturer = VendorName(vendor);
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04X:%04X", vendor, device);
    a.name = a.manufacturer + " " + (driver.empty() ? std::string("display") : driver) + " adapter [" + ids + "]";
    a.driver_version = ReadSysfsText(fs::path("/sys/module") / driver / "version");
    // A driver module without a version of its own is given the kernel's release instead.
    if (a.driver_version.empty()) a.driver_version = KernelRelease();
    a.driver_date = driver.empty() ? std::string() : ModuleDate(driver);
    cards.emplace_back(n, std::move(a));
  }
  // Directory order is unspecified, so the cards are sorted by number. Comparing lengths first
  // puts card2 before card10, which plain text order would reverse.
  std::sort(cards.begin(), cards.end(), [](const auto& x, const auto& y) {
    return x.first.size() != y.first.size() ? x.first.size() < y.first.size() : x.first < y.first;
  });
  std::vector<Adapter> out;
  for (auto& c : cards) out.push_back(std::move(c.second));
  return out;
}

}  // namespace

std::vector<std::string> DisplayDeviceStrings() {
  std::vector<std::string> out;
  for (const Adapter& a : DrmAdapters()) out.push_back(a.name);
  return out;
}

// Replaces an existing file. With no cards, the headings are still written and the result is still
// true.
bool WriteDisplayDiagnosticReport(const std::string& host_path) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << "------------------\r\nSystem Information\r\n------------------\r\n";
  out << "Operating System: Linux " << KernelRelease() << "\r\n\r\n";
  out << "---------------\r\nDisplay Devices\r\n---------------\r\n";
  for (const Adapter& a : DrmAdapters()) {
    out << "           Card name: " << a.name << "\r\n";
    out << "        Manufacturer: " << a.manufacturer << "\r\n";
    out << "      Driver Version: " << a.driver_version << "\r\n";
    out << "    Driver Date/Size: " << a.driver_date << ", 0 bytes\r\n\r\n";
  }
  out << "-------------\r\nSound Devices\r\n-------------\r\n";
  // Flushed before the stream is tested, so that a write error such as a full disk shows in the
  // return value instead of being lost in the destructor.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace platform
