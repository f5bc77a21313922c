// Graphics facts on Windows: a WGL context on a hidden window for the OpenGL
// strings and core versions, the system's own dxdiag for the report, and
// EnumDisplayDevicesA for the adapters.
#include <windows.h>
#include <GL/gl.h>

#include "platform/graphics.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// gl.h declares neither these WGL attribute names nor the extension's function type, so both are
// spelled out here.
constexpr int kContextMajor = 0x2091, kContextMinor = 0x2092, kContextProfile = 0x9126, kCoreProfile = 0x0001;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

// glGetString returns null on an error or without a current context, and building a std::string
// from null is undefined, so null becomes empty text.
std::string GlText(GLenum name) {
  const auto* s = reinterpret_cast<const char*>(glGetString(name));
  return s ? s : "";
}

}  // namespace

// Returns true once the strings are read, even if no core context could be made; core_major and
// core_minor then keep their OpenglFacts defaults.
bool ProbeOpenglContext(OpenglFacts* facts) {
  *facts = OpenglFacts{};
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = L"VelnoraGlProbe";
  // The result is not checked because a second probe in the same process finds the class already
  // registered, and CreateWindowExW can still use it.
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr, nullptr,
                                instance, nullptr);
  if (!window) return false;
  HDC dc = GetDC(window);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof(pfd);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  const int format = ChoosePixelFormat(dc, &pfd);
  // wglCreateContext needs a device context whose pixel format is already set, so a zero format or
  // a failed SetPixelFormat leaves legacy null and goes straight to the cleanup.
  HGLRC legacy = format && SetPixelFormat(dc, format, &pfd) ? wglCreateContext(dc) : nullptr;
  if (legacy && wglMakeCurrent(dc, legacy)) {
    facts->strings_read = true;
    facts->vendor = GlText(GL_VENDOR);
    facts->renderer = GlText(GL_RENDERER);
    facts->version = GlText(GL_VERSION);
    // wglGetProcAddress answers only while a context is current, which is why the plain context
    // has to come first.
    auto create = reinterpret_cast<CreateContextAttribsFn>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    // Newest first, stopping at the first version accepted: a driver that ends at 4.1 refuses 4.6
    // to 4.2, and 4 and 1 are recorded.
    static const int kVersions[][2] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3}, {3, 2}};
    for (const auto& v : kVersions) {
      if (!create) break;
      const int attrs[] = {kContextMajor, v[0], kContextMinor, v[1], kContextProfile, kCoreProfile, 0};
      if (HGLRC core = create(dc, nullptr, attrs)) {
        wglDeleteContext(core);
        facts->core_major = v[0];
        facts->core_minor = v[1];
        break;
      }
    }
    // The context is released from the thread before it is deleted, and the window goes last
    // because the device context belongs to it.
    wglMakeCurrent(nullptr, nullptr);
  }
  if (legacy) wglDeleteContext(legacy);
  ReleaseDC(window, dc);
  DestroyWindow(window);
  return facts->strings_read;
}

// The system's dxdiag from System32 (never a dxdiag.exe of the current
// folder), waited for: it writes the report and ends.
bool WriteDisplayDiagnosticReport(const std::string& host_path) {
  wchar_t system[MAX_PATH];
  // On success n is the length without the terminator; when the buffer is too small it is the size
  // needed, hence the test against MAX_PATH.
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  const std::wstring exe = std::wstring(system) + L"\\dxdiag.exe";
  // CreateProcessW may write into its command line, so this has to be a modifiable string; the
  // quotes keep paths with spaces in one piece.
  std::wstring command = L"\"" + exe + L"\" /t \"" + Widen(host_path) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return false;
  // Waits two minutes at most. Neither the wait result nor the exit code is looked at; the
  // presence of the file decides.
  WaitForSingleObject(pi.hProcess, 120000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return GetFileAttributesW(Widen(host_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> DisplayDeviceStrings() {
  std::vector<std::string> out;
  DISPLAY_DEVICEA d{};
  d.cb = sizeof(d);
  for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &d, 0); ++i) {
    out.push_back(d.DeviceString);
    // The structure is cleared and its size set again before each call, so nothing from the
    // previous adapter carries over.
    d = DISPLAY_DEVICEA{};
    d.cb = sizeof(d);
  }
  return out;
}

}  // namespace platform
