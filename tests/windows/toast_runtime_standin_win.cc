// A stand-in for the system's notification classes, for the wine tests
// only (wine has no Windows.UI.Notifications and no Windows.Data.Xml.Dom):
// a library that the runtime's activation loads through its
// DllGetActivationFactory when it is registered for the classes
// Windows.Data.Xml.Dom.XmlDocument, Windows.UI.Notifications.ToastNotification
// and Windows.UI.Notifications.ToastNotificationManager. It records each
// call it is given, one line each, in the file beside it named like it with
// ".txt" for ".dll":
//   activate <class>                 an instance or a factory was asked for
//   load-xml <document>              IXmlDocumentIO::LoadXml
//   create-toast <document>          IToastNotificationFactory::CreateToastNotification
//   notifier <application id>        CreateToastNotifierWithId
//   setting                          IToastNotifier::get_Setting
//   show <application id> <document> IToastNotifier::Show
// A file beside it named with ".mode" makes it refuse: "refuse-show" fails
// Show, "setting-off" answers get_Setting with "disabled for the user".
// It checks the caller's sequence against the interfaces as declared in
// the toast library's header, not the real system's behaviour.
#include <windows.h>
// Defines the IIDs of the headers after it in this library.
#include <initguid.h>
#include <activation.h>
#include <winstring.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "toast/winrt_toast_abi_win.h"

namespace {

using toast::abi::IToastNotificationFactory;
using toast::abi::IToastNotificationManagerStatics;
using toast::abi::IToastNotifier;
using toast::abi::IXmlDocumentIO;

HMODULE g_module = nullptr;
std::mutex g_mu;

std::wstring ModulePath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(g_module, path, MAX_PATH);
  return path;
}

std::wstring Beside(const wchar_t* extension) {
  std::wstring path = ModulePath();
  const size_t dot = path.rfind(L'.');
  return path.substr(0, dot) + extension;
}

std::string Utf8(const wchar_t* s, size_t n) {
  if (n == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  return out;
}

// The text of a runtime string, read through combase as the caller's are.
std::string Text(HSTRING h) {
  using RawBufferFn = PCWSTR(WINAPI*)(HSTRING, UINT32*);
  static const auto raw = reinterpret_cast<RawBufferFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"combase.dll"), "WindowsGetStringRawBuffer")));
  UINT32 n = 0;
  const wchar_t* s = raw ? raw(h, &n) : nullptr;
  return s ? Utf8(s, n) : std::string();
}

void Record(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::ofstream(Beside(L".txt").c_str(), std::ios::app | std::ios::binary) << line << "\n";
}

std::string Mode() {
  std::ifstream in(Beside(L".mode").c_str());
  std::string mode;
  in >> mode;
  return mode;
}

// IUnknown and IInspectable for an object of the stand-in; Derived answers
// which interface pointer an IID names.
template <typename Derived, typename First>
class Object : public First {
 public:
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = static_cast<Derived*>(this)->Find(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    *name = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }

 protected:
  void* FindBase(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInspectable)) return static_cast<First*>(this);
    return nullptr;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Forwards IUnknown and IInspectable of a second interface to its object.
#define STANDIN_FORWARD_INSPECTABLE(Outer)                                                          \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {                     \
    return Outer->QueryInterface(iid, out);                                                         \
  }                                                                                                 \
  ULONG STDMETHODCALLTYPE AddRef() override { return Outer->AddRef(); }                            \
  ULONG STDMETHODCALLTYPE Release() override { return Outer->Release(); }                          \
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {                          \
    return Outer->GetIids(count, iids);                                                             \
  }                                                                                                 \
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {                         \
    return Outer->GetRuntimeClassName(name);                                                        \
  }                                                                                                 \
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override { return Outer->GetTrustLevel(level); }

// The document's IXmlDocument: only handed on by the caller.
struct DocumentFace : IInspectable {
  IInspectable* owner = nullptr;
  STANDIN_FORWARD_INSPECTABLE(owner)
};

class XmlDocument : public Object<XmlDocument, IXmlDocumentIO> {
 public:
  XmlDocument() { face_.owner = static_cast<IXmlDocumentIO*>(this); }
  void* Find(REFIID iid) {
    if (IsEqualIID(iid, toast::abi::kIidXmlDocumentIO)) return static_cast<IXmlDocumentIO*>(this);
    if (IsEqualIID(iid, toast::abi::kIidXmlDocument)) return static_cast<IInspectable*>(&face_);
    return FindBase(iid);
  }
  HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) override {
    text_ = Text(xml);
    Record("load-xml " + text_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING, IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable*, IInspectable**) override { return E_NOTIMPL; }
  const std::string& text() const { return text_; }
  // The document behind an IXmlDocument this stand-in made; nullptr for
  // any other object.
  static XmlDocument* From(IInspectable* document) {
    IXmlDocumentIO* io = nullptr;
    if (!document || FAILED(document->QueryInterface(toast::abi::kIidXmlDocumentIO, reinterpret_cast<void**>(&io))))
      return nullptr;
    io->Release();  // the caller holds the document for the call
    return static_cast<XmlDocument*>(io);
  }

 private:
  DocumentFace face_;
  std::string text_;
};

class ToastNotification : public Object<ToastNotification, IInspectable> {
 public:
  explicit ToastNotification(std::string document) : document_(std::move(document)) {}
  void* Find(REFIID iid) {
    if (IsEqualIID(iid, toast::abi::kIidToastNotification)) return static_cast<IInspectable*>(this);
    return FindBase(iid);
  }
  const std::string& document() const { return document_; }

 private:
  std::string document_;
};

class ToastNotifier : public Object<ToastNotifier, IToastNotifier> {
 public:
  explicit ToastNotifier(std::string app_id) : app_id_(std::move(app_id)) {}
  void* Find(REFIID iid) {
    if (IsEqualIID(iid, toast::abi::kIidToastNotifier)) return static_cast<IToastNotifier*>(this);
    return FindBase(iid);
  }
  HRESULT STDMETHODCALLTYPE Show(IInspectable* toast) override {
    if (!toast) return E_POINTER;
    if (Mode() == "refuse-show") {
      Record("show-refused " + app_id_);
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    // Only this stand-in's notifications reach here: the caller got them
    // from its factory.
    Record("show " + app_id_ + " " + static_cast<ToastNotification*>(toast)->document());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Hide(IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Setting(INT32* setting) override {
    Record("setting");
    *setting = Mode() == "setting-off" ? toast::abi::kDisabledForUser : toast::abi::kNotificationEnabled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable**) override { return E_NOTIMPL; }

 private:
  std::string app_id_;
};

// The factory of the XML document class: activation makes a document.
class XmlDocumentFactory : public Object<XmlDocumentFactory, IActivationFactory> {
 public:
  void* Find(REFIID iid) {
    if (IsEqualIID(iid, IID_IActivationFactory)) return static_cast<IActivationFactory*>(this);
    return FindBase(iid);
  }
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
    *instance = static_cast<IXmlDocumentIO*>(new XmlDocument);
    return S_OK;
  }
};

struct ToastFactoryFace : IToastNotificationFactory {
  IInspectable* owner = nullptr;
  STANDIN_FORWARD_INSPECTABLE(owner)
  HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* document, IInspectable** toast) override {
    XmlDocument* d = XmlDocument::From(document);
    if (!d) return E_INVALIDARG;
    Record("create-toast " + d->text());
    *toast = new ToastNotification(d->text());
    return S_OK;
  }
};

class ToastNotificationFactory : public Object<ToastNotificationFactory, IActivationFactory> {
 public:
  ToastNotificationFactory() { face_.owner = static_cast<IActivationFactory*>(this); }
  void* Find(REFIID iid) {
    if (IsEqualIID(iid, IID_IActivationFactory)) return static_cast<IActivationFactory*>(this);
    if (IsEqualIID(iid, toast::abi::kIidToastNotificationFactory))
      return static_cast<IToastNotificationFactory*>(&face_);
    return FindBase(iid);
  }
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }

 private:
  ToastFactoryFace face_;
};

struct ManagerFace : IToastNotificationManagerStatics {
  IInspectable* owner = nullptr;
  STANDIN_FORWARD_INSPECTABLE(owner)
  HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_id, IToastNotifier** notifier) override {
    Record("notifier " + Text(app_id));
    *notifier = new ToastNotifier(Text(app_id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTemplateContent(INT32, IInspectable**) override { return E_NOTIMPL; }
};

class ToastNotificationManager : public Object<ToastNotificationManager, IActivationFactory> {
 public:
  ToastNotificationManager() { face_.owner = static_cast<IActivationFactory*>(this); }
  void* Find(REFIID iid) {
    if (IsEqualIID(iid, IID_IActivationFactory)) return static_cast<IActivationFactory*>(this);
    if (IsEqualIID(iid, toast::abi::kIidToastNotificationManagerStatics))
      return static_cast<IToastNotificationManagerStatics*>(&face_);
    return FindBase(iid);
  }
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }

 private:
  ManagerFace face_;
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING class_id,
                                                                         IActivationFactory** factory) {
  const std::string name = Text(class_id);
  Record("activate " + name);
  const auto is = [&](const wchar_t* c) { return name == Utf8(c, wcslen(c)); };
  if (is(toast::abi::kXmlDocumentClass)) {
    *factory = new XmlDocumentFactory;
  } else if (is(toast::abi::kToastNotificationClass)) {
    *factory = new ToastNotificationFactory;
  } else if (is(toast::abi::kToastNotificationManagerClass)) {
    *factory = new ToastNotificationManager;
  } else {
    *factory = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}
