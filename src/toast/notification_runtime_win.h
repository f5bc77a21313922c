// Toasts through the Windows notification runtime (Windows.UI.Notifications,
// Windows 8 and later), reached through combase.dll's entry points found at
// run time, so that the program still starts where they are missing.
//
// A desktop program without a package identity may send toasts under an
// application user model id that Windows knows. The id is made known by
// registering it under Software\Classes\AppUserModelId\<id> with its
// DisplayName: in HKEY_CURRENT_USER for an ordinary run, and in
// HKEY_LOCAL_MACHINE for an elevated one, which writes only where
// administrators alone can change things (the notification platform reads
// both through the merged classes root). No Start-menu shortcut is made for
// it: the installer runs from wherever it was downloaded, and a shortcut to
// that file would stay in the user's Start menu after it is gone. The
// process's own explicit id is left alone, since the installer's window is
// already on the taskbar when the toast comes and would be regrouped; the
// notifier is asked for by the id instead.
#pragma once

#include <string>

namespace toast {

// Loads the runtime's entry points, checks that the notification classes
// can be activated and registers the sender's id. False with the reason
// when toasts cannot go this way.
bool InitialiseNotificationRuntime(const std::string& app_id, std::string* why);

// Makes the sender's id known to the shell: the key
// Software\Classes\AppUserModelId\<id> with the id as its DisplayName, in
// HKEY_LOCAL_MACHINE when this process is elevated, else in
// HKEY_CURRENT_USER. False with the reason.
bool RegisterSenderId(const std::string& app_id, std::string* why);

// Shows one toast document (see toast_xml.h) from the sender registered by
// InitialiseNotificationRuntime; false with the reason when the runtime
// refuses it. Safe from any thread.
bool ShowRuntimeToast(const std::string& xml, std::string* why);

}  // namespace toast
