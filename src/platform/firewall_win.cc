// Firewall rules through the firewall's COM interfaces (INetFwPolicy2 and
// its INetFwRules collection). Errors come back as Windows error numbers:
// a rule that is not there is kErrorFileNotFound, as in the Linux rule table.
#include <windows.h>
#include <initguid.h>
#include <netfw.h>
#include <objbase.h>
#include <oleauto.h>

#include "platform/error.h"
#include "platform/firewall.h"
#include "platform/wide_text_win.h"

namespace platform {
namespace firewall {
namespace {

// Declared first in each function that uses COM, so it is destroyed last, after the Ref objects
// have released their interfaces.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    // Each successful initialization, including S_FALSE for a thread already set up, needs one
    // matching uninitialize. A failed one, such as a thread already in another apartment model,
    // must not be balanced.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Owns one COM reference and releases it at scope end. Callers pass &p as the out parameter while
// p is still null; filling it twice would leak the first reference.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
};

// Owns a BSTR for the length of a call. Used as a temporary argument, it lives until the full
// expression ends, so the callee must not keep the pointer.
class Bstr {
 public:
  explicit Bstr(std::string_view s) : b_(SysAllocString(Widen(s).c_str())) {}
  ~Bstr() { SysFreeString(b_); }
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

// Takes ownership of b and frees it. A null BSTR is a valid empty string, so it gives empty text.
std::string TakeBstr(BSTR b) {
  std::string s = b ? Narrow(std::wstring_view(b, SysStringLen(b))) : std::string();
  SysFreeString(b);
  return s;
}

long FromHresult(HRESULT hr) {
  if (SUCCEEDED(hr)) return kErrorSuccess;
  // Unwraps codes that began as Windows errors: 0x80070002 has the Win32 facility and code 2,
  // which is the file-not-found number.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  if (hr == E_ACCESSDENIED) return kErrorAccessDenied;
  return kErrorGenFailure;
}

HRESULT OpenRules(INetFwRules** rules) {
  Ref<INetFwPolicy2> policy;
  HRESULT hr = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                reinterpret_cast<void**>(&policy.p));
  if (FAILED(hr)) return hr;
  // The policy object is released on return; the rules collection carries its own reference, owned
  // by the caller.
  return policy.p->get_Rules(rules);
}

// Item answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing rule.
HRESULT OpenRule(std::string_view name, INetFwRule** rule) {
  Ref<INetFwRules> rules;
  HRESULT hr = OpenRules(&rules.p);
  if (FAILED(hr)) return hr;
  return rules.p->Item(Bstr(name), rule);
}

// A property that cannot be read leaves its field in *out unchanged, so callers pass a rule
// holding the defaults.
void Read(INetFwRule* r, FirewallRule* out) {
  BSTR b = nullptr;
  if (SUCCEEDED(r->get_Name(&b))) out->name = TakeBstr(b);
  b = nullptr;
  if (SUCCEEDED(r->get_ApplicationName(&b))) out->application = TakeBstr(b);
  NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
  if (SUCCEEDED(r->get_Action(&action))) out->action = action;
  long profiles = 0;
  if (SUCCEEDED(r->get_Profiles(&profiles))) out->profiles = profiles;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
  if (SUCCEEDED(r->get_Enabled(&enabled))) out->enabled = enabled != VARIANT_FALSE;
}

}  // namespace

long Find(std::string_view name, FirewallRule* rule) {
  ComScope com;
  Ref<INetFwRule> r;
  // On failure *rule is left as it was.
  if (HRESULT hr = OpenRule(name, &r.p); FAILED(hr)) return FromHresult(hr);
  *rule = FirewallRule{};
  Read(r.p, rule);
  return kErrorSuccess;
}

long SetApplication(std::string_view name, std::string_view application) {
  ComScope com;
  Ref<INetFwRule> r;
  if (HRESULT hr = OpenRule(name, &r.p); FAILED(hr)) return FromHresult(hr);
  return FromHresult(r.p->put_ApplicationName(Bstr(application)));
}

long SetEnabled(std::string_view name, bool enabled) {
  ComScope com;
  Ref<INetFwRule> r;
  if (HRESULT hr = OpenRule(name, &r.p); FAILED(hr)) return FromHresult(hr);
  return FromHresult(r.p->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE));
}

long Add(const FirewallRule& rule) {
  if (rule.name.empty()) return kErrorInvalidParameter;
  ComScope com;
  Ref<INetFwRules> rules;
  if (HRESULT hr = OpenRules(&rules.p); FAILED(hr)) return FromHresult(hr);
  {
    Ref<INetFwRule> existing;
    // The temporary reference is dropped with this block; only whether the lookup succeeded
    // matters.
    if (SUCCEEDED(rules.p->Item(Bstr(rule.name), &existing.p))) return kErrorAlreadyExists;
  }
  Ref<INetFwRule> r;
  HRESULT hr = CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                                reinterpret_cast<void**>(&r.p));
  if (FAILED(hr)) return FromHresult(hr);
  r.p->put_Name(Bstr(rule.name));
  r.p->put_ApplicationName(Bstr(rule.application));
  // Any nonzero action allows; only 0 blocks.
  r.p->put_Action(rule.action ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK);
  r.p->put_Profiles(rule.profiles);
  r.p->put_Enabled(rule.enabled ? VARIANT_TRUE : VARIANT_FALSE);
  // Up to here the rule is only an object in memory; this call puts it into the firewall's
  // collection.
  return FromHresult(rules.p->Add(r.p));
}

long Remove(std::string_view name) {
  ComScope com;
  Ref<INetFwRules> rules;
  if (HRESULT hr = OpenRules(&rules.p); FAILED(hr)) return FromHresult(hr);
  {
    Ref<INetFwRule> existing;
    // The lookup is what reports a missing rule as kErrorFileNotFound, before Remove is asked to
    // do anything.
    if (HRESULT hr = rules.p->Item(Bstr(name), &existing.p); FAILED(hr)) return FromHresult(hr);
  }
  return FromHresult(rules.p->Remove(Bstr(name)));
}

long List(std::vector<FirewallRule>* out) {
  ComScope com;
  // Cleared up front, so an error leaves the list empty.
  out->clear();
  Ref<INetFwRules> rules;
  if (HRESULT hr = OpenRules(&rules.p); FAILED(hr)) return FromHresult(hr);
  Ref<IUnknown> unknown;
  if (HRESULT hr = rules.p->get__NewEnum(&unknown.p); FAILED(hr)) return FromHresult(hr);
  Ref<IEnumVARIANT> e;
  // The collection hands out its enumerator as a plain IUnknown, so the typed interface has to be
  // asked for.
  if (HRESULT hr = unknown.p->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e.p)); FAILED(hr))
    return FromHresult(hr);
  VARIANT v;
  VariantInit(&v);
  while (e.p->Next(1, &v, nullptr) == S_OK) {
    Ref<INetFwRule> r;
    // Elements that are not rule objects are skipped. QueryInterface adds a reference of its own,
    // so r stays valid apart from the variant.
    if (v.vt == VT_DISPATCH && v.pdispVal &&
        SUCCEEDED(v.pdispVal->QueryInterface(IID_INetFwRule, reinterpret_cast<void**>(&r.p)))) {
      FirewallRule rule;
      Read(r.p, &rule);
      out->push_back(std::move(rule));
    }
    // Releases the element's reference before Next fills the same variant again; without it each
    // element would leak.
    VariantClear(&v);
  }
  return kErrorSuccess;
}

}  // namespace firewall
}  // namespace platform
