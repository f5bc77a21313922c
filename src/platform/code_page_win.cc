// The ANSI code page is the system's own (GetACP); a locale's default ANSI
// code page and the conversion from a code page come from Windows as well.
#include <windows.h>

#include "platform/code_page.h"
#include "platform/wide_text_win.h"

namespace platform {

uint32_t AnsiCodePage() { return GetACP(); }

uint32_t AnsiCodePageForLocale(std::string_view locale) {
  // "zh_CN.UTF-8" -> "zh-CN"
  std::string name(locale.substr(0, locale.find_first_of(".@")));
  for (char& c : name)
    if (c == '_') c = '-';
  DWORD cp = 0;
  if (name.empty() || name == "C" || name == "POSIX" ||
      !GetLocaleInfoEx(Widen(name).c_str(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&cp), sizeof(cp) / sizeof(wchar_t)) ||
      cp == 0)
    return 1252;
  return cp;
}

std::optional<std::string> CodePageToUtf8(uint32_t code_page, std::string_view text) {
  // 0 to 3 are no code pages but stand for one (CP_ACP, CP_OEMCP, CP_MACCP,
  // CP_THREAD_ACP): the caller names the code page itself.
  if (code_page <= CP_THREAD_ACP || !IsValidCodePage(code_page)) return std::nullopt;
  if (text.empty()) return std::string();
  const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), w.data(), n);
  return Narrow(w);
}

}  // namespace platform
