// The system clipboard (OpenClipboard and friends). Windows always has one,
// so a toolkit backend is not needed here; text travels as CF_UNICODETEXT,
// which Windows also offers as CF_TEXT.
#include <windows.h>

#include <cstring>

#include "platform/clipboard.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// OpenClipboard fails while another program holds it; it is held briefly.
bool Open() {
  for (int i = 0; i < 10; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

void SetClipboardBackend(const ClipboardBackend&) {}

long SetClipboardText(std::string_view text) {
  const std::wstring w = Widen(text);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
  if (!mem) return static_cast<long>(GetLastError());
  memcpy(GlobalLock(mem), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(mem);
  if (!Open()) {
    const long err = static_cast<long>(GetLastError());
    GlobalFree(mem);
    return err ? err : ERROR_ACCESS_DENIED;
  }
  EmptyClipboard();
  long result = 0;
  if (!SetClipboardData(CF_UNICODETEXT, mem)) {
    result = static_cast<long>(GetLastError());
    GlobalFree(mem);
  }
  CloseClipboard();
  return result;
}

std::string GetClipboardText() {
  if (!Open()) return {};
  std::string out;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      out = Narrow(p);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

}  // namespace platform
