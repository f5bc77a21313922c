#include "toast/notification_runtime_win.h"

#include <windows.h>
#include <hstring.h>
#include <inspectable.h>
#include <roapi.h>

#include <fmt/format.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/wide_text_win.h"
#include "toast/winrt_toast_abi_win.h"

namespace toast {
namespace {

using RoInitializeFn = HRESULT(WINAPI*)(RO_INIT_TYPE);
using RoUninitializeFn = void(WINAPI*)();
using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
using RoActivateInstanceFn = HRESULT(WINAPI*)(HSTRING, IInspectable**);
using WindowsCreateStringFn = HRESULT(WINAPI*)(LPCWSTR, UINT32, HSTRING*);
using WindowsDeleteStringFn = HRESULT(WINAPI*)(HSTRING);

struct Combase {
  RoInitializeFn initialize = nullptr;
  RoUninitializeFn uninitialize = nullptr;
  RoGetActivationFactoryFn get_activation_factory = nullptr;
  RoActivateInstanceFn activate_instance = nullptr;
  WindowsCreateStringFn create_string = nullptr;
  WindowsDeleteStringFn delete_string = nullptr;
};

// Set once by InitialiseNotificationRuntime, before any toast is shown.
Combase g_combase;
std::string g_app_id;

template <typename Fn>
bool Find(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *fn != nullptr;
}

// The runtime's class names are ASCII.
std::string Ascii(const wchar_t* name) {
  std::string out;
  for (; *name; ++name) out += static_cast<char>(*name);
  return out;
}

std::string Hex(HRESULT hr) { return fmt::format("0x{:08x}", static_cast<unsigned long>(hr)); }

// An interface pointer released at the end of its scope.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// A runtime string owned for its scope.
class String {
 public:
  explicit String(const std::wstring& text) {
    if (FAILED(g_combase.create_string(text.c_str(), static_cast<UINT32>(text.size()), &h_))) h_ = nullptr;
  }
  ~String() {
    if (h_) g_combase.delete_string(h_);
  }
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  HSTRING get() const { return h_; }
  bool ok() const { return h_ != nullptr; }

 private:
  HSTRING h_ = nullptr;
};

// The calling thread in the multithreaded apartment for its scope; a
// thread already in another apartment stays there (activation works from
// either).
class Apartment {
 public:
  Apartment() : hr_(g_combase.initialize(RO_INIT_MULTITHREADED)) {}
  ~Apartment() {
    if (SUCCEEDED(hr_)) g_combase.uninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  bool ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

bool LoadCombase(std::string* why) {
  HMODULE module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    *why = fmt::format("no combase.dll (error {})", GetLastError());
    return false;
  }
  Combase c;
  if (!Find(module, "RoInitialize", &c.initialize) || !Find(module, "RoUninitialize", &c.uninitialize) ||
      !Find(module, "RoGetActivationFactory", &c.get_activation_factory) ||
      !Find(module, "RoActivateInstance", &c.activate_instance) ||
      !Find(module, "WindowsCreateString", &c.create_string) ||
      !Find(module, "WindowsDeleteString", &c.delete_string)) {
    *why = "combase.dll lacks the runtime's entry points";
    FreeLibrary(module);
    return false;
  }
  g_combase = c;  // the module stays loaded for the life of the process
  return true;
}

bool GetFactory(const wchar_t* class_name, const IID& iid, void** factory, std::string* why) {
  String name(class_name);
  if (!name.ok()) {
    *why = "cannot make a runtime string";
    return false;
  }
  const HRESULT hr = g_combase.get_activation_factory(name.get(), iid, factory);
  if (FAILED(hr)) {
    *why = fmt::format("no {} ({})", Ascii(class_name), Hex(hr));
    return false;
  }
  return true;
}

}  // namespace

bool RegisterSenderId(const std::string& app_id, std::string* why) {
  const platform::Hive hive = platform::IsElevated() ? platform::Hive::kLocalMachine : platform::Hive::kCurrentUser;
  const std::string key = "Software\\Classes\\AppUserModelId\\" + app_id;
  long rc = platform::reg::CreateKey(hive, key);
  if (rc == 0) rc = platform::reg::SetValue(hive, key, "DisplayName", platform::RegValue::String(app_id));
  if (rc != 0) {
    *why = fmt::format("cannot register the sender id under {}\\{} (error {})", platform::HiveName(hive), key, rc);
    return false;
  }
  return true;
}

bool InitialiseNotificationRuntime(const std::string& app_id, std::string* why) {
  if (!LoadCombase(why)) return false;
  {
    Apartment apartment;
    if (!apartment.ok()) {
      *why = fmt::format("RoInitialize failed ({})", Hex(apartment.result()));
      return false;
    }
    Ref<abi::IToastNotificationManagerStatics> manager;
    if (!GetFactory(abi::kToastNotificationManagerClass, abi::kIidToastNotificationManagerStatics,
                    manager.put_void(), why))
      return false;
  }
  if (!RegisterSenderId(app_id, why)) return false;
  g_app_id = app_id;
  return true;
}

bool ShowRuntimeToast(const std::string& xml, std::string* why) {
  Apartment apartment;
  if (!apartment.ok()) {
    *why = fmt::format("RoInitialize failed ({})", Hex(apartment.result()));
    return false;
  }
  const auto failed = [&](const char* step, HRESULT hr) {
    *why = fmt::format("{} failed ({})", step, Hex(hr));
    return false;
  };
  String document_class(abi::kXmlDocumentClass), text(platform::Widen(xml)), app_id(platform::Widen(g_app_id));
  if (!document_class.ok() || !text.ok() || !app_id.ok()) {
    *why = "cannot make a runtime string";
    return false;
  }
  Ref<IInspectable> document;
  HRESULT hr = g_combase.activate_instance(document_class.get(), document.put());
  if (FAILED(hr)) return failed("activating the XML document", hr);
  Ref<abi::IXmlDocumentIO> io;
  hr = document->QueryInterface(abi::kIidXmlDocumentIO, io.put_void());
  if (FAILED(hr)) return failed("IXmlDocumentIO", hr);
  hr = io->LoadXml(text.get());
  if (FAILED(hr)) return failed("LoadXml", hr);
  Ref<IInspectable> content;  // the document as IXmlDocument
  hr = document->QueryInterface(abi::kIidXmlDocument, content.put_void());
  if (FAILED(hr)) return failed("IXmlDocument", hr);

  Ref<abi::IToastNotificationFactory> toast_factory;
  if (!GetFactory(abi::kToastNotificationClass, abi::kIidToastNotificationFactory, toast_factory.put_void(), why))
    return false;
  Ref<IInspectable> notification;
  hr = toast_factory->CreateToastNotification(content.get(), notification.put());
  if (FAILED(hr)) return failed("CreateToastNotification", hr);

  Ref<abi::IToastNotificationManagerStatics> manager;
  if (!GetFactory(abi::kToastNotificationManagerClass, abi::kIidToastNotificationManagerStatics, manager.put_void(),
                  why))
    return false;
  Ref<abi::IToastNotifier> notifier;
  hr = manager->CreateToastNotifierWithId(app_id.get(), notifier.put());
  if (FAILED(hr)) return failed("CreateToastNotifierWithId", hr);
  // A user or policy may have turned this sender's toasts off; Show would
  // then drop the toast without an error. A notifier that cannot tell goes
  // on to Show.
  INT32 setting = abi::kNotificationEnabled;
  if (SUCCEEDED(notifier->get_Setting(&setting)) && setting != abi::kNotificationEnabled) {
    *why = fmt::format("toasts of this sender are turned off (setting {})", setting);
    return false;
  }
  hr = notifier->Show(notification.get());
  if (FAILED(hr)) return failed("Show", hr);
  return true;
}

}  // namespace toast
