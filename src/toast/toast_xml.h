// The content of one toast for the Windows notification runtime: the
// generic template with a bold first line and a plain second line, a long
// display time and the default notification sound.
#pragma once

#include <string>

namespace toast {

// The sound every toast plays.
inline constexpr char kDefaultToastSound[] = "ms-winsoundevent:Notification.Default";

// The toast document for a title and a text (UTF-8). Any text is taken:
// the five XML specials become entities, and what an XML document cannot
// hold at all (control characters other than tab, line feed and carriage
// return; the non-characters U+FFFE and U+FFFF; bytes that are not UTF-8)
// is left out.
std::string ToastXml(const std::string& title, const std::string& text);

// Text as XML character data or attribute value, by the rules above.
std::string XmlEscape(const std::string& text);

}  // namespace toast
