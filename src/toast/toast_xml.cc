#include "toast/toast_xml.h"

#include <cstddef>
#include <cstdint>

namespace toast {
namespace {

// Length of the well-formed UTF-8 sequence at s[i] and its code point; 0
// when the bytes there are not one (stray continuation, overlong form,
// surrogate, past U+10FFFF, cut short).
size_t Utf8Sequence(const std::string& s, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  size_t n;
  uint32_t min;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, min = 0x80, *cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, min = 0x800, *cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, *cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b(i + k) & 0x3F);
  }
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

bool AllowedInXml(uint32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(text, i, &cp);
    if (n == 0) {
      ++i;
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (AllowedInXml(cp)) out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

std::string ToastXml(const std::string& title, const std::string& text) {
  std::string xml = "<toast duration=\"long\"><visual><binding template=\"ToastGeneric\">";
  xml += "<text>" + XmlEscape(title) + "</text>";
  xml += "<text>" + XmlEscape(text) + "</text>";
  xml += "</binding></visual><audio src=\"";
  xml += kDefaultToastSound;
  xml += "\"/></toast>";
  return xml;
}

}  // namespace toast
