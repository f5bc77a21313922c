// The system's ANSI code page (CP_ACP) and MultiByteToWideChar-style
// conversion from it. The emulated machine's ANSI code page follows the
// user's locale the way Windows picks it for a system locale: zh_CN gives
// 936, zh_TW 950, ja 932, ko 949, Cyrillic languages 1251, and so on;
// anything else (also the "C" locale) 1252.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

uint32_t AnsiCodePage();
// The code page for a locale name such as "zh_CN.UTF-8".
uint32_t AnsiCodePageForLocale(std::string_view locale);
// Text in a Windows code page as UTF-8; nullopt when the bytes are not
// valid in that code page or the code page is unknown.
std::optional<std::string> CodePageToUtf8(uint32_t code_page, std::string_view text);

}  // namespace platform
