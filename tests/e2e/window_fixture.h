// What the window scenarios share: where a control of the main or SDK
// window sits on screen in each card (computed from the packed skin the
// way the window lays it out), clicks on it, the colour of a screen point,
// and the collector's UI events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "tests/e2e/installer_harness.h"
#include "tests/support/collector.h"
#include "tests/support/process.h"
#include "tests/support/x_session.h"
#include "ui/backend/offscreen.h"
#include "ui/paint_manager.h"

namespace test {

enum class Card { kStart, kCustom, kInstalling, kSdkStart, kMessageBox, kMessageBoxOneButton };

// The control's rectangle in the window, in the given card.
inline ui::RECT ControlRect(Card card, const std::string& name) {
  static const bool skin = [] {
    const auto zip = platform::FindModuleResource("ZIPRES", 102);
    return ui::CPaintManagerUI::SetResourceZip(zip.data(), zip.size());
  }();
  EXPECT_TRUE(skin);
  ui::CPaintManagerUI pm;
  if (card == Card::kSdkStart) {
    EXPECT_TRUE(pm.LoadLayout("velnor_install_sdk_ui.xml"));
    pm.SetClientSize({606, 412});
  } else if (card == Card::kMessageBox || card == Card::kMessageBoxOneButton) {
    EXPECT_TRUE(pm.LoadLayout("velnor_install_messagebox.xml"));
    if (card == Card::kMessageBoxOneButton) {
      pm.FindControl("cancel_btn")->SetVisible(false);
      pm.FindControl("confirm_btn")->SetPadding({130, 0, 0, 0});
    }
    pm.SetClientSize({464, 220});
  } else {
    EXPECT_TRUE(pm.LoadLayout("velnor_install_ui.xml"));
    pm.FindControl("title_tag_label")->SetVisible(false);
    pm.FindControl("mini_btn")->SetPadding({498, 16, 0, 0});
    pm.FindControl("main_logo_tag_label")->SetVisible(false);
    if (card == Card::kCustom) pm.FindControl("custom_install_card")->SetVisible(true);
    if (card == Card::kInstalling) {
      for (const char* hide : {"main_logo_card", "install_start_card"}) pm.FindControl(hide)->SetVisible(false);
      for (const char* show : {"carousel_card_0", "carousel_card_1", "installing_card"}) {
        pm.FindControl(show)->SetVisible(true);
      }
    }
    pm.SetClientSize({664, card == Card::kCustom ? 580 : 480});
  }
  pm.TakeDirty();  // runs the pending layout pass
  ui::CControlUI* c = pm.FindControl(name);
  EXPECT_NE(c, nullptr) << name;
  return c ? c->GetPos() : ui::RECT{};
}

inline void ClickControl(const WindowGeometry& w, Card card, const std::string& name) {
  const ui::RECT rc = ControlRect(card, name);
  ClickAt(w.x + (rc.left + rc.right) / 2, w.y + (rc.top + rc.bottom) / 2);
}

// A screenshot's pixels as 0xRRGGBB.
class ShotPixels {
 public:
  explicit ShotPixels(const std::filesystem::path& png) : bitmap_(ui::ReadPng(png.string())) {}
  bool ok() const { return bitmap_.has_value(); }
  uint32_t At(int x, int y) const { return bitmap_->At(x, y) & 0xFFFFFFu; }

 private:
  std::optional<ui::Bitmap> bitmap_;
};

// Screen colour (0xRRGGBB) at a point, through a screenshot.
inline uint32_t ScreenColor(int x, int y) {
  const auto file = ScreenshotDir() / ".probe.png";
  if (!Screenshot(file)) return 0xFFFFFFFFu;
  const ShotPixels shot(file);
  return shot.ok() ? shot.At(x, y) : 0xFFFFFFFFu;
}

inline uint32_t ControlColor(const WindowGeometry& w, Card card, const std::string& name) {
  const ui::RECT rc = ControlRect(card, name);
  return ScreenColor(w.x + (rc.left + rc.right) / 2, w.y + (rc.top + rc.bottom) / 2);
}

inline void PointAtCollector(const Collector& c) {
  const std::string key = kProductKey;
  platform::reg::CreateKey(platform::Hive::kLocalMachine, key);
  platform::reg::SetValue(platform::Hive::kLocalMachine, key, "TelemetryHost", platform::RegValue::String("127.0.0.1"));
  platform::reg::SetValue(platform::Hive::kLocalMachine, key, "TelemetryPort",
                          platform::RegValue::Qword(static_cast<uint64_t>(c.port())));
  platform::reg::SetValue(platform::Hive::kLocalMachine, key, "TelemetryPublicKeyFile",
                          platform::RegValue::String(platform::WindowsPath(c.public_key())));
}

// Waits until the installer's log has the text.
inline bool WaitForLog(const InstallerHarness& h, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return WaitFor([&] { return h.LogHas(text); }, limit);
}

// One UI event as "event card element [extras]" for comparing sequences.
inline std::string EventLine(const nlohmann::json& e) {
  const nlohmann::json& r = e["record"];
  std::string line = e.value("event_code", "") + " " + r.value("card_id", "") + " " + r.value("element_id", "");
  for (const char* extra : {"setup", "legacy", "source_card_id"}) {
    if (r.contains(extra)) line += std::string(" ") + extra + "=" + r.value(extra, "");
  }
  return line;
}

inline std::multiset<std::string> UiEventLines(const Collector& c) {
  std::multiset<std::string> out;
  for (const auto& e : c.Events()) {
    const std::string code = e.value("event_code", "");
    if (code == "dt_imp" || code == "dt_imp_end" || code == "dt_clck") out.insert(EventLine(e));
  }
  return out;
}

}  // namespace test
