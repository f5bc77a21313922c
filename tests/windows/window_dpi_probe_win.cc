// velnora-window-dpi-probe LAYOUT DPI: shows a layout of the skin in the
// toolkit's Win32 window, and once it is on the screen tells the window, as
// Windows does when it is dragged onto a monitor of another DPI, that its
// DPI is now DPI, with a suggested rectangle (the size scaled by DPI / the
// window's DPI, the same centre). Prints
//   "shown WxH" (the client size first drawn, device pixels)
//   "dpi DPI at X,Y client WxH" after the change
//   "click NAME" per click; close_btn (or Esc) ends it with "result 0".
// For the window tests under wine, which own no window of this process and
// so cannot send the message themselves (its rectangle is a pointer).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/logger.h"
#include "platform/resource.h"
#include "tests/windows/dpi_message_win.h"
#include "ui/window/window.h"

namespace {

constexpr char kClass[] = "velnora_dpi_probe";
constexpr unsigned kTimerId = 1;

void Say(const std::string& line) {
  std::printf("%s\n", line.empty() ? "no window" : line.c_str());
  std::fflush(stdout);
}

class ProbeWindow : public ui::WindowImplBase {
 public:
  ProbeWindow(std::string layout, unsigned dpi) : layout_(std::move(layout)), dpi_(dpi) {}

 private:
  std::string_view GetWindowClassName() const override { return kClass; }
  std::string GetSkinFolder() override { return ""; }
  std::string GetSkinFile() override { return layout_; }
  void InitWindow() override { m_PaintManager.SetTimer(m_PaintManager.GetRoot(), kTimerId, 1500); }

  void Notify(ui::TNotifyUI& msg) override {
    if (msg.sType == "timer" && msg.wParam == kTimerId) {
      m_PaintManager.KillTimer(m_PaintManager.GetRoot(), kTimerId);
      ChangeDpi();
    } else if (msg.sType == "click") {
      std::printf("click %s\n", msg.pSender->GetName().c_str());
      std::fflush(stdout);
      if (msg.pSender->GetName() == "close_btn") Close(0);
    }
  }

  void ChangeDpi() {
    const std::string shown = test::OwnWindowClientSize(kClass);
    Say(shown.empty() ? shown : "shown " + shown);
    Say(test::SendDpiChange(kClass, dpi_));
  }

  std::string layout_;
  unsigned dpi_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: velnora-window-dpi-probe LAYOUT DPI\n", stderr);
    return 2;
  }
  common::Logger::Instance().Start("velnora_dpi_probe");
  const auto skin = platform::FindModuleResource("ZIPRES", 102);
  ui::CPaintManagerUI::SetResourceZip(skin.data(), skin.size());
  ProbeWindow window(argv[1], static_cast<unsigned>(std::atoi(argv[2])));
  constexpr ui::DWORD kStyle = ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN;
  if (!window.Create(nullptr, "velnora-dpi-probe", kStyle, 0)) return 1;
  window.CenterWindow();
  const int result = window.ShowModal();
  std::printf("result %d\n", result);
  std::fflush(stdout);
  common::Logger::Instance().Stop();
  return 0;
}
