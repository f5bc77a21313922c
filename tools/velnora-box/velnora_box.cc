// velnora-box: shows the installer's boxes, or any layout of its skin, in a
// real window, and prints how it was answered. For people checking the
// windows and for the window tests and benchmarks.
//
//   velnora-box message TITLE TEXT CONFIRM CANCEL [--group NUMBER]
//       prints "result N" (1, -1, 0); NUMBER is the feedback group shown
//       (the product's default group without it)
//   velnora-box feedback                            prints "result N" (1, 0)
//   velnora-box window LAYOUT [--timer MS] [--post N] [--ask-on-close 1]
//       shows LAYOUT; prints "click NAME" per click, "timer ID" per tick,
//       "posted I" per notification posted from a worker thread; close_btn
//       (or Esc) closes it with "result 0". With --ask-on-close, close_btn
//       first asks in a message box modal to the window, as the installer's
//       quit question does, prints "asked N" (its answer) and closes only
//       on "退出" (1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/logger.h"
#include "platform/resource.h"
#include "wrapper/feedback_tip_box.h"
#include "wrapper/tiny_message_box.h"

namespace {

class LayoutWindow : public ui::WindowImplBase {
 public:
  LayoutWindow(std::string layout, unsigned timer_ms, int posts, std::string bind, bool ask_on_close)
      : layout_(std::move(layout)), timer_ms_(timer_ms), posts_(posts), bind_(std::move(bind)),
        ask_on_close_(ask_on_close) {}
  ~LayoutWindow() override {
    if (poster_.joinable()) poster_.join();
  }

 private:
  std::string_view GetWindowClassName() const override { return "velnora_layout_view"; }
  std::string GetSkinFolder() override { return ""; }
  std::string GetSkinFile() override { return layout_; }
  void BindControls() override {
    if (!bind_.empty()) Bind(bound_, bind_);
  }
  void InitWindow() override {
    ui::CControlUI* root = m_PaintManager.GetRoot();
    if (timer_ms_ > 0) m_PaintManager.SetTimer(root, 7, timer_ms_);
    if (posts_ > 0) {
      poster_ = std::thread([this, root] {
        for (int i = 1; i <= posts_; ++i) m_PaintManager.PostNotify(root, "posted", static_cast<uintptr_t>(i));
      });
    }
  }
  void Notify(ui::TNotifyUI& msg) override {
    if (msg.sType == "click") {
      std::printf("click %s\n", msg.pSender->GetName().c_str());
      std::fflush(stdout);
      if (msg.pSender->GetName() == "close_btn") {
        if (!ask_on_close_) return Close(0);
        const int answer =
            wrapper::TinyMessageBox::Show(this, "退出安装", "确定要退出安装吗？", {}, "退出", "取消");
        std::printf("asked %d\n", answer);
        if (answer == 1) Close(0);
      }
    } else if (msg.sType == "timer") {
      std::printf("timer %zu\n", static_cast<size_t>(msg.wParam));
    } else if (msg.sType == "posted") {
      std::printf("posted %zu\n", static_cast<size_t>(msg.wParam));
    }
    std::fflush(stdout);
  }

  std::string layout_;
  unsigned timer_ms_;
  int posts_;
  std::string bind_;
  bool ask_on_close_;
  ui::CControlUI* bound_ = nullptr;
  std::thread poster_;
};

int Usage() {
  std::fputs(
      "usage: velnora-box message TITLE TEXT CONFIRM CANCEL [--group NUMBER]\n"
      "       velnora-box feedback\n"
      "       velnora-box window LAYOUT [--timer MS] [--post N] [--bind NAME] [--ask-on-close 1]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  common::Logger::Instance().Start("velnora_box");
  const auto skin = platform::FindModuleResource("ZIPRES", 102);
  ui::CPaintManagerUI::SetResourceZip(skin.data(), skin.size());
  const std::string mode = argv[1];
  int result = 0;
  if (mode == "message" && (argc == 6 || (argc == 8 && std::strcmp(argv[6], "--group") == 0))) {
    tool::FeedbackGroupInfo group;
    if (argc == 8) group.group_number = argv[7];
    result = wrapper::TinyMessageBox::Show(nullptr, argv[2], argv[3], group, argv[4], argv[5]);
  } else if (mode == "feedback" && argc == 2) {
    result = wrapper::FeedbackTipBox::Show(nullptr, {});
  } else if (mode == "window" && argc >= 3) {
    unsigned timer_ms = 0;
    int posts = 0;
    std::string bind;
    bool ask_on_close = false;
    for (int i = 3; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--timer") == 0) timer_ms = static_cast<unsigned>(std::atoi(argv[i + 1]));
      else if (std::strcmp(argv[i], "--post") == 0) posts = std::atoi(argv[i + 1]);
      else if (std::strcmp(argv[i], "--bind") == 0) bind = argv[i + 1];
      else if (std::strcmp(argv[i], "--ask-on-close") == 0) ask_on_close = std::atoi(argv[i + 1]) != 0;
      else return Usage();
    }
    LayoutWindow window(argv[2], timer_ms, posts, bind, ask_on_close);
    constexpr ui::DWORD kStyle = ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN;
    if (!window.Create(nullptr, "velnora-box", kStyle, 0)) return 1;
    window.CenterWindow();
    result = window.ShowModal();
  } else {
    common::Logger::Instance().Stop();
    return Usage();
  }
  std::printf("result %d\n", result);
  std::fflush(stdout);
  common::Logger::Instance().Stop();
  return 0;
}
