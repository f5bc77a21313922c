/*
 * Turns the state of the window's cards into telemetry events. The card functions fan out into one
 * Exposure call per control; Exposure and Click then put the page, card and element over the
 * caller's extras, add the install parameters, log the event and report it. Option values and the
 * error code are read from the run state and configuration at the moment of the call, so an
 * exposure and its end can carry different values if the user changed an option in between.
 */
#include "wrapper/ui_events.h"

#include "common/logger.h"
#include "common/product_settings.h"
#include "global_config/global_config.h"
#include "global_config/run_state.h"
#include "telemetry/reporter.h"
#include "wrapper/install_reports.h"

namespace wrapper::ui_events {
namespace {

// Assignment replaces any of these three keys that the caller also put in the extras.
void AddPageParams(telemetry::EventParams* params, std::string_view card, std::string_view element) {
  (*params)["page_id"] = "popup_install";
  (*params)["card_id"] = std::string(card);
  (*params)["element_id"] = std::string(element);
}

void CardButtons(bool shown, std::string_view card, bool legacy) {
  Exposure(shown, card, "close_btn", {{"legacy", LegacyText(legacy)}});
  Exposure(shown, card, "mini_btn", {{"legacy", LegacyText(legacy)}});
}

}  // namespace

const char* CardName(int32_t card_state) {
  switch (card_state) {
    case 2: return kInstallingCard;
    case 3: return kCompleteCard;
    // Any other value, such as 7 or -1, also counts as the start card, so the result is never
    // null.
    default: return kStartCard;
  }
}

// 10,000 ticks make one millisecond: 25,000,000 ticks are reported as 2500.
std::string DurationText() { return std::to_string(global_config::ThisRun().install_duration() / 10000); }

void Exposure(bool shown, std::string_view card, std::string_view element, telemetry::EventParams extras) {
  telemetry::EventParams params = std::move(extras);
  AddPageParams(&params, card, element);
  // card is a string_view, so this compares characters, not addresses. The duration goes out with
  // the exposure end as well.
  if (card == kCompleteCard && !common::ProductSettings::Instance().IsInstalled()) {
    params["duration_time"] = DurationText();
  }
  AddInstallParams(&params);
  const char* event = shown ? "dt_imp" : "dt_imp_end";
  Log("report {}, card {}, element {}", event, card, element);
  telemetry::Report(event, params);
}

void Click(std::string_view card, std::string_view element, telemetry::EventParams extras) {
  telemetry::EventParams params = std::move(extras);
  AddPageParams(&params, card, element);
  AddInstallParams(&params);
  Log("report dt_clck, card {}, element {}", card, element);
  telemetry::Report("dt_clck", params);
}

void StartCardExposure(bool shown) {
  Exposure(shown, kStartCard, "install_btn");
  Exposure(shown, kStartCard, "authorize_option",
           {{"setup", SetupText(global_config::ThisRun().agreement_accepted())}});
  Exposure(shown, kStartCard, "terms_label");
  Exposure(shown, kStartCard, "expand_btn");
}

void CustomCardExposure(bool shown) {
  const global_config::GlobalConfig& config = global_config::Config();
  Exposure(shown, kCustomCard, "start_menu_option", {{"setup", SetupText(config.create_start_menu_link != 0)}});
  Exposure(shown, kCustomCard, "desktop_link_option", {{"setup", SetupText(config.create_desktop_link != 0)}});
  Exposure(shown, kCustomCard, "auto_start_option", {{"setup", SetupText(config.auto_start_market != 0)}});
}

void InstallingCardExposure(bool shown) { CardButtons(shown, kInstallingCard, false); }

void CompleteCardExposure(bool shown, bool legacy) {
  CardButtons(shown, kCompleteCard, legacy);
  Exposure(shown, kCompleteCard, "complete_btn", {{"legacy", LegacyText(legacy)}});
}

void QuitCardExposure(bool shown, std::string_view source_card) {
  // Read once, so all three buttons report the same code.
  const std::string code = std::to_string(global_config::ThisRun().error_code());
  for (const char* element : {"close_btn", "confirm_btn", "cancel_btn"}) {
    Exposure(shown, kQuitCard, element, {{"source_card_id", std::string(source_card)}, {"error_code", code}});
  }
}

}  // namespace wrapper::ui_events
