/*
 * Ties a paint manager, which holds the control tree, to the native host that shows it. Create
 * makes the host, attaches it, lets OnCreate load the tree, then sizes and shows the window;
 * ShowModal runs the loop and destroys the host. Without a host, most calls do nothing.
 */
#include "ui/window/window.h"

#include "ui/backend/desktop.h"
#include "ui/window/load_failure.h"

namespace ui {

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
  // The manager outlives this body as a member, so it must let go of the host before the host is
  // destroyed.
  m_PaintManager.SetHost(nullptr);
  host_.reset();
}

HWND CWindowWnd::Create(HWND parent, std::string_view title, DWORD style, DWORD, int x, int y, int cx, int cy) {
  WindowHostParams params;
  params.title = title;
  params.class_name = GetWindowClassName();
  if (x != CW_USEDEFAULT) params.x = x;
  if (y != CW_USEDEFAULT) params.y = y;
  if (parent) params.parent = parent->host_.get();
  std::string error;
  host_ = CreateWindowHost(m_PaintManager, params, &error);
  if (!host_) FatalExit(error, 1);
  m_PaintManager.SetHost(host_.get());
  parent_ = parent;
  if (!OnCreate()) return nullptr;
  const SIZE layout = m_PaintManager.window().size;
  // Each side falls back by itself: cx 400 with cy 0 gives 400 by the layout's height. This needs
  // the loaded tree, and centring needs the final size.
  host_->Resize(cx > 0 ? cx : layout.cx, cy > 0 ? cy : layout.cy);
  if (x == CW_USEDEFAULT || y == CW_USEDEFAULT) host_->Center();
  // Shown now, drawn by the message loop: the owner fills the window in
  // between (texts, hidden buttons), and the first frame a person sees, and
  // clicks on, is the filled one.
  if (style & WS_VISIBLE) host_->Show(true);
  return this;
}

void CWindowWnd::SetIcon(UINT resource_id) {
  if (host_) host_->SetIcon(resource_id);
}

void CWindowWnd::CenterWindow() {
  if (host_) host_->Center();
}

void CWindowWnd::ShowWindow(bool show) {
  if (!host_) return;
  host_->Show(show);
  if (show) host_->Repaint();
}

void CWindowWnd::BringToForeground() {
  if (host_) host_->BringToForeground();
}

std::string CWindowWnd::GetTitle() const { return host_ ? host_->GetTitle() : std::string(); }

int CWindowWnd::ShowModal() {
  if (!host_) return -1;
  // The parent's host is looked up now, not at Create, so a parent whose host is already gone
  // counts as no owner.
  const int code = host_->RunModal(parent_ ? parent_->host_.get() : nullptr);
  m_PaintManager.SetHost(nullptr);
  host_.reset();
  // Runs after the host is gone, so IsOpen is already false here.
  OnFinalMessage(this);
  return code;
}

void CWindowWnd::Close(int code) {
  if (host_) host_->Close(code);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  // With no host to pass the size on, the manager gets it directly.
  if (host_) host_->Resize(cx, cy);
  else m_PaintManager.SetClientSize({cx, cy});
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wparam, LPARAM) {
  if (!host_) return 0;
  if (msg == WM_SYSCOMMAND && wparam == SC_MINIMIZE) host_->Minimize();
  else if (msg == WM_SYSCOMMAND && wparam == SC_RESTORE) host_->Restore();
  else if (msg == WM_CLOSE) Close(0);
  return 0;
}

}  // namespace ui
