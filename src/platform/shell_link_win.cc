// Shell links through the shell's own IShellLinkW and IPersistFile, on a
// thread that may or may not have COM started already.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/error.h"
#include "platform/shell_link.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// Starts COM on this thread for the scope when it is not started yet.
class ComScope {
 public:
  // CoInitializeEx answers S_FALSE when the thread is already in a single-threaded apartment. That
  // is a success code and needs its own CoUninitialize, while RPC_E_CHANGED_MODE is a failure and
  // must not be balanced, so the result is kept for the destructor.
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Owns one COM reference and gives it back at scope end. The pointer stays null when the creating
// call failed, and then nothing is released.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
};

// An HRESULT of the Win32 facility carries a system error number in its low 16 bits: 0x80070005
// yields 5. Codes of other facilities have no such number and become the general failure.
long FromHresult(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  return kErrorGenFailure;
}

}  // namespace

long SaveShellLink(std::string_view link_path, const ShellLink& link) {
  // Declared ahead of the references, so it is destroyed after them: the interfaces are released
  // while COM is still running.
  ComScope com;
  Ref<IShellLinkW> shell;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell.p));
  if (FAILED(hr)) return FromHresult(hr);
  shell.p->SetPath(Widen(link.target).c_str());
  shell.p->SetArguments(Widen(link.arguments).c_str());
  shell.p->SetDescription(Widen(link.description).c_str());
  if (!link.icon_location.empty()) {
    // The text has the form "path,index". Splitting at the last comma keeps earlier ones in the
    // path: "C:\a,b\x.exe,3" gives "C:\a,b\x.exe" and 3. Without a comma the index is 0.
    const size_t comma = link.icon_location.rfind(',');
    const std::string path = comma == std::string::npos ? link.icon_location : link.icon_location.substr(0, comma);
    const int index = comma == std::string::npos ? 0 : atoi(link.icon_location.c_str() + comma + 1);
    shell.p->SetIconLocation(Widen(path).c_str(), index);
  }
  Ref<IPersistFile> file;
  hr = shell.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
  if (FAILED(hr)) return FromHresult(hr);
  // The setters above change the object in memory; the file is written here.
  hr = file.p->Save(Widen(link_path).c_str(), TRUE);
  return SUCCEEDED(hr) ? kErrorSuccess : FromHresult(hr);
}

long LoadShellLink(std::string_view link_path, ShellLink* link) {
  const std::wstring path = Widen(link_path);
  // Checked before Load so that a missing file can be told from one the shell cannot parse, which
  // is reported as a bad format.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return kErrorFileNotFound;
  ComScope com;
  Ref<IShellLinkW> shell;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell.p));
  if (FAILED(hr)) return FromHresult(hr);
  Ref<IPersistFile> file;
  hr = shell.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
  if (FAILED(hr)) return FromHresult(hr);
  if (FAILED(file.p->Load(path.c_str(), STGM_READ))) return kErrorBadFormat;
  wchar_t buf[INFOTIPSIZE + MAX_PATH];
  // Filled on the side and moved to the caller at the end, so an early return leaves *link as it
  // was. A getter that fails leaves its field empty.
  ShellLink out;
  // SLGP_RAWPATH returns the stored path with environment variables unexpanded.
  if (SUCCEEDED(shell.p->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) out.target = Narrow(buf);
  if (SUCCEEDED(shell.p->GetArguments(buf, INFOTIPSIZE))) out.arguments = Narrow(buf);
  if (SUCCEEDED(shell.p->GetDescription(buf, INFOTIPSIZE))) out.description = Narrow(buf);
  int index = 0;
  // A link without an icon yields an empty path; the test on buf[0] keeps icon_location empty
  // instead of ",0".
  if (SUCCEEDED(shell.p->GetIconLocation(buf, MAX_PATH, &index)) && buf[0])
    out.icon_location = Narrow(buf) + "," + std::to_string(index);
  *link = std::move(out);
  return kErrorSuccess;
}

}  // namespace platform
