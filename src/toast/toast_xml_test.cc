#include "toast/toast_xml.h"

#include <gtest/gtest.h>

#include <string>

namespace toast {
namespace {

TEST(ToastXml, GenericTemplateWithBothLinesLongAndTheDefaultSound) {
  EXPECT_EQ(ToastXml("MorvaneQovira开始下载", "MorvaneQovira将为您在电脑上启动手机软件，请稍候"),
            "<toast duration=\"long\"><visual><binding template=\"ToastGeneric\">"
            "<text>MorvaneQovira开始下载</text>"
            "<text>MorvaneQovira将为您在电脑上启动手机软件，请稍候</text>"
            "</binding></visual>"
            "<audio src=\"ms-winsoundevent:Notification.Default\"/></toast>");
}

TEST(ToastXml, AnyTextStaysInsideItsElement) {
  const std::string xml = ToastXml("</text></binding><x a='1'>&", "]]><!-- \"q\"");
  EXPECT_NE(xml.find("<text>&lt;/text&gt;&lt;/binding&gt;&lt;x a=&apos;1&apos;&gt;&amp;</text>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<text>]]&gt;&lt;!-- &quot;q&quot;</text>"), std::string::npos) << xml;
}

TEST(XmlEscape, KeepsWhatXmlCanHoldAndDropsTheRest) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"&amp;", "&amp;amp;"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      // C0 controls other than tab, line feed and carriage return.
      {std::string("a\0b", 3) + "\x01\x08\x0b\x0c\x1f" + "c", "abc"},
      {"\x7f", "\x7f"},
      // Two-, three- and four-byte characters.
      {"é安😀", "é安😀"},
      // U+FFFE and U+FFFF are not characters; U+FFFD is.
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xBF\xBD", "xyz\xEF\xBF\xBD"},
      // Not UTF-8: a stray continuation byte, a cut sequence, an overlong
      // form, a surrogate, a lead byte past U+10FFFF.
      {"a\x80" "b", "ab"},
      {"a\xE5\xAE", "a"},
      {"\xC0\xAF" "c", "c"},
      {"\xED\xA0\x80" "d", "d"},
      {"\xF4\x90\x80\x80" "e", "e"},
      {"\xF8\x88\x80\x80\x80" "f", "f"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlEscape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace toast
