// UTF-8 (the program's text) to and from UTF-16 (the Windows API's text),
// for the Windows backends (the platform layer's, the toasts').
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// A path from UTF-8 text; std::filesystem::path(std::string) would read the
// text in the ANSI code page instead.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);
// FormatMessageW of a system error number, UTF-8, without the line break.
std::string SystemErrorText(unsigned long error);

}  // namespace platform
