// Hand-over to the store client (VelnoraStore.exe): the three pseudo-
// protocol URLs that tell it what to do next, and starting it with one of
// them, or giving a URL to a store that already runs. Nothing here reports
// failure: a store that cannot be started is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tool {

// Every byte that is not an ASCII letter or digit or one of "-._~" becomes
// "%XX" (upper-case hex).
std::string UrlEncode(std::string_view text);

// The URL templates. Texts are inserted as given; pass encoded texts where
// the store expects them (report info, extra info).
std::string WindowActiveUrl(uint32_t channel, std::string_view report_info, bool silent);
std::string InstallAndNoticeUrl(uint32_t channel, std::string_view package, int32_t game_type,
                                std::string_view apk_channel);
std::string CallAppUrl(uint32_t channel, std::string_view package, int32_t game_type, std::string_view extra_info,
                       std::string_view report_info, bool silent, bool app_pullup);

// The value of a key of the install configuration text, written back as
// compact JSON; empty when the key is absent or the text is empty or not a
// JSON object.
std::string InstallJsonValue(std::string_view install_source, std::string_view key);
// The string "apk_channel" inside the "extra_info" value; empty when absent.
std::string ApkChannel(std::string_view install_source);

// The same over GlobalConfig's install_source.
std::string InstallJsonValue(std::string_view key);
std::string ApkChannel();

// The store's channel number: the low 32 bits of channel_id.
uint32_t StoreChannel();

// Start the store (ComponentVersionFolder of the store client +
// VelnoraStore.exe) with --from "1002" --pseudo-protocol "<url>" --silent "".
void LaunchWindowActive(uint32_t channel, std::string_view report_info, bool silent);
void LaunchInstallAndNotice(uint32_t channel, std::string_view package, int32_t game_type,
                            std::string_view apk_channel);
void LaunchCallApp(uint32_t channel, std::string_view package, int32_t game_type, std::string_view extra_info,
                   std::string_view report_info, bool silent, bool app_pullup);

// After an install without an app: window-active, silent when pullup_type
// is 2; nothing (only a log line) when pullup_type is 0.
void DirectlyLaunchMarket();
// For the app named in the configuration: call-app.
void LaunchMarketWithApp();

// Gives a ready-made URL to the store: as message 10003 when a store runs,
// else by starting it (--silent only when allowed and pullup_type is not 1).
void OpenStoreUrl(std::string_view url, bool silent_allowed);

// True when a process of that image name runs (case-insensitive).
bool FindProcess(std::string_view image_name);

}  // namespace tool
