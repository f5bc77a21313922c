/*
 * Converts text between UTF-8 and UTF-16, and builds the path and error-text helpers on those two
 * conversions. Both call the system function twice, first for the length and then for the text.
 */
#include "platform/wide_text_win.h"

#include <windows.h>

namespace platform {

std::wstring Widen(std::string_view utf8) {
  // The API rejects a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  // The explicit length leaves the terminator out of the count. Without flags, invalid bytes are
  // replaced and do not fail the call.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(Widen(utf8)); }

std::string PathToUtf8(const std::filesystem::path& path) { return Narrow(path.native()); }

std::string SystemErrorText(unsigned long error) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer, which LocalFree must release. A number without a message
  // becomes text such as "error 12345".
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(error);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return Narrow(text);
}

}  // namespace platform
