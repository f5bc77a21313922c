// The few Windows Runtime interfaces a toast needs, declared by hand: the
// cross compiler's headers have no windows.ui.notifications.h or
// windows.data.xml.dom.h. Each interface derives from IInspectable (the
// three IUnknown slots, then GetIids, GetRuntimeClassName, GetTrustLevel)
// and lists its methods in the order of the Windows metadata, which is the
// vtable order (not the documentation's alphabetical one); a property is a
// get_X / put_X slot.
//
// Checked against the C++/WinRT projection generated from the Windows SDK
// metadata (C++/WinRT 2.3.4.5, repository kennykerr/modules, commit
// 79e4a80957f4c04deb1880e2b1ba36c6d19c57b1, files
// winrt/impl/Windows.UI.Notifications.0.h and
// winrt/impl/Windows.Data.Xml.Dom.0.h: the guid_v<> constants and the
// abi<> structs).
// Methods past the last one this program calls are declared all the same,
// so that a stand-in built from this header has the whole vtable.
#pragma once

#include <windows.h>
#include <hstring.h>
#include <inspectable.h>

namespace toast::abi {

// Windows.Data.Xml.Dom.IXmlDocumentIO {6CD0E74E-EE65-4489-9EBF-CA43E87BA637}
inline constexpr IID kIidXmlDocumentIO = {0x6CD0E74E, 0xEE65, 0x4489, {0x9E, 0xBF, 0xCA, 0x43, 0xE8, 0x7B, 0xA6, 0x37}};
// Windows.Data.Xml.Dom.IXmlDocument {F7F3A506-1E87-42D6-BCFB-B8C809FA5494};
// only handed on, so declared without its 17 methods.
inline constexpr IID kIidXmlDocument = {0xF7F3A506, 0x1E87, 0x42D6, {0xBC, 0xFB, 0xB8, 0xC8, 0x09, 0xFA, 0x54, 0x94}};
// Windows.UI.Notifications.IToastNotification {997E2675-059E-4E60-8B06-1760917C8B80};
// only handed on.
inline constexpr IID kIidToastNotification = {0x997E2675, 0x059E, 0x4E60, {0x8B, 0x06, 0x17, 0x60, 0x91, 0x7C, 0x8B, 0x80}};
// Windows.UI.Notifications.IToastNotificationFactory {04124B20-82C6-4229-B109-FD9ED4662B53}
inline constexpr IID kIidToastNotificationFactory = {0x04124B20, 0x82C6, 0x4229, {0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53}};
// Windows.UI.Notifications.IToastNotificationManagerStatics {50AC103F-D235-4598-BBEF-98FE4D1A3AD4}
inline constexpr IID kIidToastNotificationManagerStatics = {0x50AC103F, 0xD235, 0x4598, {0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4}};
// Windows.UI.Notifications.IToastNotifier {75927B93-03F3-41EC-91D3-6E5BAC1B38E7}
inline constexpr IID kIidToastNotifier = {0x75927B93, 0x03F3, 0x41EC, {0x91, 0xD3, 0x6E, 0x5B, 0xAC, 0x1B, 0x38, 0xE7}};

inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kToastNotificationManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";

// Windows.UI.Notifications.NotificationSetting
enum NotificationSetting : INT32 {
  kNotificationEnabled = 0,
  kDisabledForApplication = 1,
  kDisabledForUser = 2,
  kDisabledByGroupPolicy = 3,
  kDisabledByManifest = 4,
};

struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, IInspectable* load_settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable* file, IInspectable** operation) = 0;
};

struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* xml_document, IInspectable** toast) = 0;
};

struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IInspectable* toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IInspectable* toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(INT32* setting) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable* scheduled_toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable* scheduled_toast) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable** toasts) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id, IToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(INT32 type, IInspectable** xml_document) = 0;
};

}  // namespace toast::abi
