// Code pages through iconv.
#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

struct LanguagePage {
  const char* prefix;  // language, or language_COUNTRY
  uint32_t page;
};

// Longer prefixes first, so zh_TW is found before zh.
constexpr LanguagePage kPages[] = {
    {"zh_TW", 950}, {"zh_HK", 950}, {"zh_MO", 950}, {"zh", 936},   {"ja", 932},   {"ko", 949},
    {"ru", 1251},   {"uk", 1251},   {"be", 1251},   {"bg", 1251},  {"sr", 1251},  {"mk", 1251},
    {"kk", 1251},   {"pl", 1250},   {"cs", 1250},   {"sk", 1250},  {"hu", 1250},  {"sl", 1250},
    {"hr", 1250},   {"ro", 1250},   {"el", 1253},   {"tr", 1254},  {"he", 1255},  {"ar", 1256},
    {"fa", 1256},   {"lt", 1257},   {"lv", 1257},   {"et", 1257},  {"vi", 1258},  {"th", 874},
};

// Covers each page in kPages and the default 1252. A page added to the table needs a case here
// too, or CodePageToUtf8 returns nullopt for it.
const char* IconvName(uint32_t page) {
  switch (page) {
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    default: return nullptr;
  }
}

}  // namespace

// The first matching row wins and case matters. "zh_CN.UTF-8" fails the three longer zh rows, then
// matches "zh" followed by '_' and gives 936; "zh_TW.UTF-8" stops at the first row with 950.
uint32_t AnsiCodePageForLocale(std::string_view locale) {
  for (const LanguagePage& entry : kPages) {
    const std::string_view prefix(entry.prefix);
    if (locale.substr(0, prefix.size()) != prefix) continue;
    // "zh" must not match "zhx": the language ends at '_', '.', '@' or the end.
    const char next = locale.size() > prefix.size() ? locale[prefix.size()] : '\0';
    if (next == '\0' || next == '_' || next == '.' || next == '@') return entry.page;
  }
  return 1252;
}

uint32_t AnsiCodePage() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and not empty decides, even if its locale is not in the
    // table: LC_ALL=C gives 1252 although LANG is ja_JP.
    if (value && *value) return AnsiCodePageForLocale(value);
  }
  return 1252;
}

std::optional<std::string> CodePageToUtf8(uint32_t code_page, std::string_view text) {
  const char* name = IconvName(code_page);
  if (!name) return std::nullopt;
  iconv_t cd = iconv_open("UTF-8", name);
  // iconv_open reports failure as -1, not null.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A UTF-8 character takes at most four bytes, so three bytes of text get a buffer of 16. Were it
  // too small, iconv would fail and the text would count as invalid.
  std::string out(text.size() * 4 + 4, '\0');
  char* in_ptr = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  // A lead byte without its second byte at the end of the text fails here as well.
  if (rc == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  // iconv lowers out_left by what it wrote: "abc" leaves 13 of 16, so three bytes stay.
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace platform
