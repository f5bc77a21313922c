#include "common/logger.h"
#include "ui/window/load_failure.h"
#include "ui/window/window.h"

namespace ui {

WindowImplBase::~WindowImplBase() { m_PaintManager.RemoveNotifier(this); }

// A layout that cannot be loaded, or lacks a control the window names, ends
// the process with code 1 after the user was told which file it was.
bool WindowImplBase::OnCreate() {
  const std::string folder = GetSkinFolder();
  const std::string file = GetSkinFile();
  const std::string path = folder.empty() ? file : folder + "/" + file;
  std::string error;
  if (!m_PaintManager.LoadLayout(path)) {
    error = m_PaintManager.error();
  } else {
    unbound_.clear();
    BindControls();
    for (const std::string& name : unbound_) error += (error.empty() ? "no control " : ", ") + name;
  }
  if (!error.empty()) {
    common::Log("layout {} could not be loaded: {}", path, error);
    ShowSystemMessageBox("Duilib", "加载资源文件失败：" + file);
    FatalExit("cannot load the window layout " + file + ": " + error, 1);
  }
  m_PaintManager.AddNotifier(this);
  InitWindow();
  return true;
}

void WindowImplBase::Notify(TNotifyUI&) {}

}  // namespace ui
