/*
 * Parses a skin layout into a control tree and then runs the window around it. Build works on
 * local values and swaps them in only when the whole layout was good. Changes either mark the
 * layout as stale or grow the dirty rectangle and tell the host; the host is expected to call
 * TakeDirty, which lays out first, and then Paint. Pointer input is hit-tested into the hot and
 * pushed controls, and a completed press goes through Activate to the notifiers. Other threads
 * reach the window only through the locked task queue.
 */
#include "ui/paint_manager.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <functional>

#include "ui/skin_archive.h"

namespace ui {
namespace {

// Walks depth first, a parent before its children, hidden controls included. A null control is
// allowed, so callers can pass an empty root_. There is no early stop: a caller that wants the
// first match must keep it itself.
void ForEach(CControlUI* control, const std::function<void(CControlUI*)>& fn) {
  if (!control) return;
  fn(control);
  if (auto* container = dynamic_cast<CContainerUI*>(control))
    for (int i = 0; i < container->GetCount(); ++i) ForEach(container->GetItemAt(i), fn);
}

// Only the exact text "true" counts; "1" or "True" give false.
bool IsTrue(const pugi::xml_attribute& a) { return std::string_view(a.value()) == "true"; }

// Returns the deepest control under the point, or nullptr. The search runs opposite to the
// painting order, so what was drawn last is found first.
CControlUI* HitTest(CControlUI* control, int x, int y) {
  if (!control->IsVisible() || !control->GetPos().contains(x, y)) {
    // A floating child may stick out of its container; look at those too.
    auto* container = dynamic_cast<CContainerUI*>(control);
    // A hidden control hides its whole subtree, floating children included.
    if (!container || !control->IsVisible()) return nullptr;
    for (int i = container->GetCount() - 1; i >= 0; --i) {
      CControlUI* child = container->GetItemAt(i);
      if (child->IsFloat())
        if (CControlUI* hit = HitTest(child, x, y)) return hit;
    }
    return nullptr;
  }
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
    // Floating children lie above the flow; later children above earlier ones.
    for (int pass = 0; pass < 2; ++pass)
      for (int i = container->GetCount() - 1; i >= 0; --i) {
        CControlUI* child = container->GetItemAt(i);
        // Pass 0 takes only the floating children, pass 1 only those in flow.
        if (child->IsFloat() != (pass == 0)) continue;
        if (CControlUI* hit = HitTest(child, x, y)) return hit;
      }
  }
  // No child was hit, so the control itself is the answer, even a plain container; callers that
  // want something clickable must test IsActivatable.
  return control;
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() {
  // The host would otherwise go on ticking for a manager that no longer exists.
  if (IWindowHost* host = host_.load())
    for (auto& [key, timer] : timers_) host->StopTimer(key);
}

bool CPaintManagerUI::SetResourceZip(const void* data, size_t size) {
  return SkinArchive::Instance().Open({static_cast<const uint8_t*>(data), size});
}

bool CPaintManagerUI::LoadLayout(std::string_view layout_name) {
  auto xml = SkinArchive::Instance().Read(layout_name);
  if (!xml) {
    error_ = "cannot read " + std::string(layout_name);
    return false;
  }
  return Build(*xml, layout_name);
}

bool CPaintManagerUI::LoadLayoutFromText(std::string_view xml) { return Build(xml, "layout text"); }

// Until the commit at the end only error_ is written, so a failed load leaves the old tree, fonts
// and window attributes in use. error_ is not cleared on success; read it only after a false
// return.
bool CPaintManagerUI::Build(std::string_view xml, std::string_view source) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    error_ = std::string(source) + ": " + parsed.description();
    return false;
  }
  const pugi::xml_node window = doc.child("Window");
  if (!window) {
    error_ = std::string(source) + ": no Window element";
    return false;
  }
  WindowAttributes attrs;
  // Unknown attributes are skipped and unreadable sizes become zero. An absent shadowdarkness
  // stays -1, which Paint takes as its default, while "0" really means no darkness.
  for (const pugi::xml_attribute a : window.attributes()) {
    const std::string_view n = a.name();
    const std::string_view v = a.value();
    if (n == "size") attrs.size = ParseSize(v).value_or(SIZE{});
    else if (n == "maxinfo") attrs.max_info = ParseSize(v).value_or(SIZE{});
    else if (n == "caption") attrs.caption = ParseRect(v).value_or(RECT{});
    else if (n == "roundcorner") attrs.round_corner = ParseSize(v).value_or(SIZE{});
    else if (n == "bktrans") attrs.bk_trans = IsTrue(a);
    else if (n == "showshadow") attrs.show_shadow = IsTrue(a);
    else if (n == "shadowsize") attrs.shadow_size = a.as_int();
    else if (n == "shadowcolor") attrs.shadow_color = ParseColor(v).value_or(0);
    else if (n == "shadowdarkness") attrs.shadow_darkness = a.as_int();
  }
  std::map<int, FontInfo> fonts;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> styles;
  std::unique_ptr<CControlUI> root;
  std::string error;

  // Builds a node with its subtree. A failure anywhere returns nullptr up through every level, the
  // unique_ptrs free the part already built, and error keeps the reason. It is a std::function
  // because the lambda calls itself.
  std::function<std::unique_ptr<CControlUI>(const pugi::xml_node&)> build =
      [&](const pugi::xml_node& node) -> std::unique_ptr<CControlUI> {
    auto control = CreateControl(node.name());
    if (!control) {
      error = std::string(source) + ": unknown control " + node.name();
      return nullptr;
    }
    // The style goes on first so that the element's own attributes, set after it, have the last
    // word. A style name not seen so far is ignored without an error.
    if (const pugi::xml_attribute style = node.attribute("style")) {
      if (auto it = styles.find(style.value()); it != styles.end())
        for (const auto& [n, v] : it->second) control->SetAttribute(n, v);
    }
    for (const pugi::xml_attribute a : node.attributes()) control->SetAttribute(a.name(), a.value());
    auto* container = dynamic_cast<CContainerUI*>(control.get());
    for (const pugi::xml_node child : node.children()) {
      // Text between elements is a node as well and is skipped.
      if (child.type() != pugi::node_element) continue;
      if (!container) {
        error = std::string(source) + ": " + node.name() + " cannot hold " + child.name();
        return nullptr;
      }
      auto built = build(child);
      if (!built) return nullptr;
      container->Add(std::move(built));
    }
    return control;
  };

  // Document order matters: a Style must stand before the control tree to take effect in it. The
  // first element that is neither Font nor Style becomes the root; later ones of that kind are
  // ignored.
  for (const pugi::xml_node node : window.children()) {
    if (node.type() != pugi::node_element) continue;
    const std::string_view name = node.name();
    if (name == "Font") {
      FontInfo font;
      font.name = node.attribute("name").as_string(font.name.c_str());
      font.size = node.attribute("size").as_int(font.size);
      font.bold = node.attribute("bold").as_bool(false);
      // A font without an id gets the number of fonts read so far: the first becomes 0, the next
      // 1. Font 0 is also what GetFont falls back to.
      fonts[node.attribute("id").as_int(static_cast<int>(fonts.size()))] = font;
    } else if (name == "Style") {
      auto& list = styles[node.attribute("name").as_string()];
      for (const pugi::xml_attribute a : node.attributes())
        if (std::string_view(a.name()) != "name") list.emplace_back(a.name(), a.value());
    } else if (!root) {
      root = build(node);
      if (!root) {
        error_ = error;
        return false;
      }
    }
  }
  if (!root) {
    error_ = std::string(source) + ": no control tree";
    return false;
  }
  // These point into the old tree, which the next line destroys.
  hot_ = pushed_ = focus_ = nullptr;
  root_ = std::move(root);
  window_ = attrs;
  fonts_ = std::move(fonts);
  // The controls get their manager only after window_ and fonts_ hold the new layout's values.
  root_->SetManager(this, nullptr);
  SetClientSize(window_.size);
  return true;
}

// Falls back from the id to font 0 and then to a built-in default, so there is always a font. The
// reference holds until the next successful load replaces fonts_.
const FontInfo& CPaintManagerUI::GetFont(int id) const {
  static const FontInfo kDefault;
  if (auto it = fonts_.find(id); it != fonts_.end()) return it->second;
  if (auto it = fonts_.find(0); it != fonts_.end()) return it->second;
  return kDefault;
}

void CPaintManagerUI::SetClientSize(SIZE size) {
  client_ = size;
  NeedUpdate();
}

// Only marks the layout as stale; however many changes come in before the next LayoutIfNeeded,
// they cost one pass.
void CPaintManagerUI::NeedUpdate() {
  need_update_ = true;
  if (IWindowHost* host = host_.load()) host->OnInvalidate();
}

void CPaintManagerUI::LayoutIfNeeded() {
  if (!need_update_) return;
  // Cleared before SetPos, so a NeedUpdate raised during the pass stays pending instead of being
  // lost.
  need_update_ = false;
  if (root_) root_->SetPos({0, 0, client_.cx, client_.cy});
  // Any control may have moved, so the whole client area is repainted.
  dirty_ = {0, 0, client_.cx, client_.cy};
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
  const RECT clipped = Intersect(rc, {0, 0, client_.cx, client_.cy});
  if (clipped.empty()) return;
  // The host is told only when the region stops being empty; later growth is covered by that first
  // call until TakeDirty empties it. In a client 300 wide, a rectangle from 280 to 340 counts as
  // 280 to 300.
  const bool was_empty = dirty_.empty();
  dirty_ = Union(dirty_, clipped);
  if (IWindowHost* host = host_.load(); was_empty && host) host->OnInvalidate();
}

RECT CPaintManagerUI::TakeDirty() {
  // Must come before dirty_ is read, because a layout pass widens it to the whole client area.
  LayoutIfNeeded();
  const RECT out = dirty_;
  dirty_ = {};
  return out;
}

void CPaintManagerUI::Paint(ICanvas& canvas, const RECT& clip) {
  if (!root_ || clip.empty()) return;
  canvas.PushClip(clip);
  // Cleared before the rounded clip is pushed, so the corners outside the frame are emptied too.
  canvas.Clear();
  const RECT frame{0, 0, client_.cx, client_.cy};
  const SIZE round = window_.round_corner;
  // Round corners: nothing is drawn outside the rounded frame.
  const bool rounded = round.cx > 0 || round.cy > 0;
  if (rounded) canvas.PushClip(frame, round);
  root_->Paint(canvas, clip);
  // The shadow edge: a soft rim of the shadow colour just inside the frame,
  // fading inwards.
  if (window_.show_shadow && window_.shadow_size > 0) {
    const int size = window_.shadow_size;
    const double darkness = window_.shadow_darkness >= 0 ? window_.shadow_darkness / 100.0 : 0.35;
    const double alpha = ((window_.shadow_color >> 24) & 0xFF) / 255.0 * darkness;
    // Opacity falls by equal steps: with size 4 the lines get 1, 0.75, 0.5 and 0.25 of alpha, from
    // the edge inwards.
    for (int i = 0; i < size; ++i) {
      const double inset = i + 0.5;  // the middle of the line
      // The colour is made opaque because its own alpha is already part of the opacity and would
      // count twice. The radius shrinks with the inset to keep the lines parallel: a corner of 8
      // gives 7.5, then 6.5.
      canvas.StrokeRect({i, i, client_.cx - i, client_.cy - i},
                        Pen{.color = window_.shadow_color | 0xFF000000,
                            .opacity = alpha * (size - i) / size,
                            .radius = std::max(0.0, std::max(round.cx, round.cy) - inset)});
    }
  }
  if (rounded) canvas.PopClip();
  canvas.PopClip();
}

CControlUI* CPaintManagerUI::FindControl(std::string_view name) const {
  CControlUI* found = nullptr;
  if (name.empty()) return nullptr;
  // With duplicate names the first in tree order wins, a parent before its children.
  ForEach(root_.get(), [&](CControlUI* c) {
    if (!found && c->GetName() == name) found = c;
  });
  return found;
}

// Compares addresses and never reads through control, so it may be asked about one that has since
// been deleted. A null control is never in the tree.
bool CPaintManagerUI::InTree(const CControlUI* control) const {
  bool found = false;
  ForEach(root_.get(), [&](CControlUI* c) { found = found || c == control; });
  return found;
}

CControlUI* CPaintManagerUI::FindControlAt(int x, int y) const {
  if (!root_) return nullptr;
  // Hit testing needs current positions, so a pending pass runs even from this const method.
  const_cast<CPaintManagerUI*>(this)->LayoutIfNeeded();
  return HitTest(root_.get(), x, y);
}

bool CPaintManagerUI::IsCaptionAt(int x, int y) const {
  const RECT& c = window_.caption;
  // Left and right are insets, top and bottom are rows. With a client 400 wide and a caption of
  // 10,0,50,30, x runs from 10 to 349 and y from 0 to 29.
  if (x < c.left || x >= client_.cx - c.right || y < c.top || y >= c.bottom) return false;
  const CControlUI* hit = FindControlAt(x, y);
  return !hit || !hit->IsActivatable();
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) { notifiers_.push_back(notifier); }

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) { std::erase(notifiers_, notifier); }

void CPaintManagerUI::SendNotify(CControlUI* sender, std::string_view type, uintptr_t wparam,
                                 intptr_t lparam) {
  TNotifyUI msg{std::string(type), sender, wparam, lparam};
  // A notifier may close the window; work on a copy of the list.
  const auto notifiers = notifiers_;
  // All notifiers share one msg, so a change made by one is seen by those after it.
  for (INotifyUI* n : notifiers) n->Notify(msg);
}

void CPaintManagerUI::PostNotify(CControlUI* sender, std::string_view type, uintptr_t wparam,
                                 intptr_t lparam) {
  // The type is copied into a string because the caller's view may be gone when the task runs.
  PostTask([this, msg = TNotifyUI{std::string(type), sender, wparam, lparam}]() mutable {
    // The tree may have been rebuilt since the post. A null sender is let through.
    if (msg.pSender && !InTree(msg.pSender)) return;
    const auto notifiers = notifiers_;
    for (INotifyUI* n : notifiers) n->Notify(msg);
  });
}

void CPaintManagerUI::PostTask(std::function<void()> task) {
  // Wake is called with this lock held, so a host must not post or dispatch from inside it.
  std::lock_guard lock(posted_mu_);
  const bool was_empty = posted_.empty();
  posted_.push_back(std::move(task));
  // One wake-up per batch: while tasks wait, the window thread is already
  // woken and runs them all (a worker reporting progress often would
  // otherwise queue one wake-up per report).
  if (IWindowHost* host = host_.load(); host && was_empty) host->Wake();
}

void CPaintManagerUI::SetHost(IWindowHost* host) {
  // Waits out a PostTask that is just calling Wake on the old host.
  std::lock_guard lock(posted_mu_);
  host_ = host;
}

void CPaintManagerUI::DispatchPosted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(posted_mu_);
      if (posted_.empty()) return;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs without the lock, so a task may post further tasks; those run in this same call.
    task();
  }
}

bool CPaintManagerUI::SetTimer(CControlUI* control, unsigned id, unsigned period_ms) {
  IWindowHost* host = host_.load();
  if (!control || !host) return false;
  // A control has one timer per id; setting it again replaces the old one.
  KillTimer(control, id);
  // Keys are not reused, so a late tick of a stopped timer finds no entry in OnTimer and is
  // dropped.
  const int key = next_timer_key_++;
  timers_[key] = {control, id};
  host->StartTimer(key, period_ms);
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, unsigned id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.control == control && it->second.id == id) {
      if (IWindowHost* host = host_.load()) host->StopTimer(it->first);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::OnTimer(int key) {
  auto it = timers_.find(key);
  if (it == timers_.end()) return;
  // Control and id are passed by value, so the handler may kill this very timer.
  SendNotify(it->second.control, "timer", it->second.id, 0);
}

void CPaintManagerUI::OnMouseMove(int x, int y) {
  CControlUI* hit = FindControlAt(x, y);
  if (hit && !hit->IsActivatable()) hit = nullptr;
  // While a button is held only the pushed control can be hot: dragging onto a neighbour lights
  // neither, dragging back lights the first again.
  if (pushed_ && hit != pushed_) hit = nullptr;
  if (hit == hot_) return;
  if (hot_) hot_->Invalidate();
  hot_ = hit;
  if (hot_) hot_->Invalidate();
}

void CPaintManagerUI::OnMouseDown(int x, int y) {
  CControlUI* hit = FindControlAt(x, y);
  if (!hit || !hit->IsActivatable()) return;
  pushed_ = hot_ = hit;
  hit->Invalidate();
}

void CPaintManagerUI::OnMouseUp(int x, int y) {
  CControlUI* pushed = pushed_;
  // Cleared before Activate, whose handlers may rebuild the tree.
  pushed_ = nullptr;
  if (!pushed) return;
  pushed->Invalidate();
  // Releasing elsewhere cancels the click.
  if (FindControlAt(x, y) == pushed && pushed->IsActivatable()) Activate(pushed);
  // With the push over, any control may be hot again, so the pointer's place is looked up afresh.
  OnMouseMove(x, y);
}

// pushed_ is kept, so a press survives leaving the window and coming back.
void CPaintManagerUI::OnMouseLeave() {
  if (hot_) hot_->Invalidate();
  hot_ = nullptr;
}

void CPaintManagerUI::Activate(CControlUI* control) {
  // The window hears "click" first and reads the option's old state.
  SendNotify(control, "click");
  if (!InTree(control)) return;  // the handler rebuilt or closed the window
  if (auto* option = dynamic_cast<COptionUI*>(control)) {
    option->Selected(!option->IsSelected());
    // Sent after the flip, so listeners read the new state here and the old one in "click".
    SendNotify(option, "selectchanged");
  }
}

// Tab order is tree order. Controls with an empty box are left out, which needs a finished layout;
// OnKey sees to that.
std::vector<CControlUI*> CPaintManagerUI::FocusRing() const {
  std::vector<CControlUI*> ring;
  ForEach(root_.get(), [&](CControlUI* c) {
    if (c->IsActivatable() && c->IsShownInTree() && !c->GetPos().empty()) ring.push_back(c);
  });
  return ring;
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (focus_ == control) return;
  if (focus_) focus_->Invalidate();
  focus_ = control;
  if (focus_) focus_->Invalidate();
}

// A control disabled between press and release loses its push here and gets no click.
void CPaintManagerUI::OnControlStateChanged(CControlUI* control) {
  if (control->IsActivatable()) return;
  if (hot_ == control) hot_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
  if (focus_ == control) SetFocus(nullptr);
}

void CPaintManagerUI::OnKey(Key key) {
  LayoutIfNeeded();
  switch (key) {
    case Key::kTab:
    case Key::kShiftTab: {
      const auto ring = FocusRing();
      if (ring.empty()) return SetFocus(nullptr);
      auto it = std::find(ring.begin(), ring.end(), focus_);
      // Without a focus in the ring, Tab enters at the front and Shift+Tab at the back.
      if (it == ring.end()) return SetFocus(key == Key::kTab ? ring.front() : ring.back());
      const auto n = static_cast<long>(ring.size());
      // Adding n - 1 steps back without going negative: with three controls, Shift+Tab from 0
      // gives 2 and Tab from 2 gives 0.
      const long i = (it - ring.begin() + (key == Key::kTab ? 1 : n - 1)) % n;
      return SetFocus(ring[static_cast<size_t>(i)]);
    }
    case Key::kSpace:
    case Key::kEnter:
      // Checked again because an ancestor may have been hidden since the focus was set.
      if (focus_ && focus_->IsActivatable() && focus_->IsShownInTree()) Activate(focus_);
      return;
    case Key::kEscape:
      // Escape relies on the layout naming its close button this way; without one the key does
      // nothing.
      if (auto* close = FindControl("close_btn"); close && close->IsActivatable() && close->IsShownInTree())
        Activate(close);
      return;
  }
}

}  // namespace ui
