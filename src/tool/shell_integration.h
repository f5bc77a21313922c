// Makes the installed product visible to the desktop: the entry in the list
// of installed programs, the "Velnora" URL protocol routed to the launcher,
// the desktop and start-menu shortcuts that start the store through the
// launcher, and per-user marks of what was done. Failures are silent; the
// functions answer with a bool that callers may ignore.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tool {

// The maker's company name, shown as publisher of the uninstall entry.
inline constexpr char kPublisher[] = "Morvane";
inline constexpr char kDesktopLinkMark[] = "pcqvr.sdk.desktop_link.mark";

// Uninstall entry "Velnora" and URL protocol "Velnora" for the installed
// store client component.
void WriteShellEntries();

// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<key_name>.
bool WriteUninstallEntry(std::string_view key_name, std::string_view uninstall_string,
                         std::string_view display_icon, std::string_view display_name,
                         std::string_view display_version, std::string_view publisher);

// HKCR\<scheme>: description, "URL Protocol", DefaultIcon, shell\open\command.
bool RegisterUrlProtocol(std::string_view scheme, std::string_view description, std::string_view program);

enum class ShortcutFolder { kDesktop, kStartMenu };

// Desktop shortcut file name for a client type: 4 -> "Qovira：小游戏盒子.lnk",
// any other -> "MorvaneQovira.lnk".
std::string DesktopShortcutName(int64_t client_type);

// A shortcut to the launcher with --from "<from>" --launch-proc-name
// "VelnoraStore.exe"; replaces an existing one. The desktop one's file name
// is kept as "LastLnk".
bool CreateStoreShortcut(ShortcutFolder folder, int from);
// Desktop (from 2); sets the desktop mark on success.
bool CreateDesktopShortcut();
// All-users start menu programs (from 4).
bool CreateStartMenuShortcut();

// Marks: 64-bit values under HKCU\<product key>\Mark.
bool SetMark(std::string_view name);
bool HasMark(std::string_view name);

}  // namespace tool
