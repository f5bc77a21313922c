// The main window's telemetry: an exposure ("dt_imp") when a card's controls
// are shown, its end ("dt_imp_end") when they are hidden again, and a click
// ("dt_clck") for every control the user presses, each with the page, card
// and element it concerns and the install parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "telemetry/tollex_client.h"

namespace wrapper::ui_events {

inline constexpr char kStartCard[] = "install_start_card";
inline constexpr char kCustomCard[] = "custom_install_card";
inline constexpr char kInstallingCard[] = "installing_card";
inline constexpr char kCompleteCard[] = "install_complete_card";
inline constexpr char kQuitCard[] = "quit_install_card";

// The card a ui_card_state stands for: 0 and 1 the start card, 2 the
// installing card, 3 the complete card.
const char* CardName(int32_t card_state);

// One exposure (shown) or exposure end (hidden) of an element on a card.
// The complete card's carries the install duration on a fresh install.
void Exposure(bool shown, std::string_view card, std::string_view element, telemetry::EventParams extras = {});
// One click on an element of a card.
void Click(std::string_view card, std::string_view element, telemetry::EventParams extras = {});

// The exposure groups of the window's cards.
void StartCardExposure(bool shown);
void CustomCardExposure(bool shown);
void InstallingCardExposure(bool shown);
void CompleteCardExposure(bool shown, bool legacy);
void QuitCardExposure(bool shown, std::string_view source_card);

// "duration_time": the install duration (100 ns ticks) in milliseconds.
std::string DurationText();
inline const char* SetupText(bool enabled) { return enabled ? "enable" : "disable"; }
inline const char* LegacyText(bool legacy) { return legacy ? "1" : "0"; }

}  // namespace wrapper::ui_events
