// The shell's folder picker: IFileOpenDialog with FOS_PICKFOLDERS.
#include <windows.h>
#include <shobjidl.h>

#include "platform/folder_picker.h"
#include "platform/paths.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace {

// Releases its interface pointer when the scope ends. p starts null and its address is passed to
// the creating calls, so a call that yields nothing leaves nothing to release.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
};

// The window the picker is shown over: this thread's active window, else
// the process's window in the foreground (the caller may be a worker thread
// of the window it was asked from, and such a thread has no active window).
HWND OwnerWindow() {
  if (HWND active = GetActiveWindow()) return active;
  HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  if (foreground) GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

}  // namespace

FolderChoice BrowseForFolder(std::string_view title, std::string_view start_folder) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  FolderChoice choice;
  Ref<IFileOpenDialog> dialog;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                 reinterpret_cast<void**>(&dialog.p)))) {
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.p->GetOptions(&options);
    dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (!title.empty()) dialog.p->SetTitle(Widen(title).c_str());
    if (!start_folder.empty()) {
      Ref<IShellItem> start;
      if (SUCCEEDED(SHCreateItemFromParsingName(Widen(start_folder).c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(&start.p))))
        dialog.p->SetFolder(start.p);
    }
    // Modal to the caller's window: that window takes no input while the
    // picker is open.
    const HRESULT shown = dialog.p->Show(OwnerWindow());
    Ref<IShellItem> result;
    if (SUCCEEDED(shown) && SUCCEEDED(dialog.p->GetResult(&result.p))) {
      PWSTR path = nullptr;
      if (SUCCEEDED(result.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
        choice = {FolderChoice::Kind::kChosen, WindowsPath(path)};
      } else {
        choice.kind = FolderChoice::Kind::kCancelled;  // a place that is no folder on a disk
      }
      CoTaskMemFree(path);
    } else if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
      choice.kind = FolderChoice::Kind::kCancelled;
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return choice;
}

}  // namespace platform
