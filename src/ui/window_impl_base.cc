#include "common/logger.h"
#include "ui/window.h"

namespace ui {

WindowImplBase::~WindowImplBase() { m_PaintManager.RemoveNotifier(this); }

// A layout that cannot be loaded ends the process with code 1 after the
// user was told which file it was.
bool WindowImplBase::OnCreate() {
  const std::string folder = GetSkinFolder();
  const std::string file = GetSkinFile();
  const std::string path = folder.empty() ? file : folder + "/" + file;
  if (!m_PaintManager.LoadLayout(path)) {
    common::Log("layout {} could not be loaded: {}", path, m_PaintManager.error());
    ShowSystemMessageBox("Duilib", "加载资源文件失败：" + file);
    FatalExit("cannot load the window layout " + file + ": " + m_PaintManager.error(), 1);
  }
  m_PaintManager.AddNotifier(this);
  InitWindow();
  return true;
}

void WindowImplBase::Notify(TNotifyUI&) {}

}  // namespace ui
