// The pure parts of the second transport: URL cracking, proxy settings and
// response text decoding.
#include <gtest/gtest.h>

#include <string>

#include "common/http/http_proxy.h"
#include "common/http/http_requester.h"
#include "common/http/http_text.h"
#include "common/service_settings.h"

namespace {

// Accepted URLs come back with the scheme in lower case, the default port filled in, "/" for an
// empty path, and user info, fragment and IPv6 brackets removed. Ports must be all digits and lie
// between 1 and 65535.
TEST(CrackUrl, SplitsLikeTheWindowsCracker) {
  struct Case {
    std::string url;
    bool ok;
    std::string scheme, host;
    int port;
    std::string path;
  };
  // A host of 260 characters is already too long.
  const std::string long_host(260, 'h');
  // 1300 characters with the slash, which is refused; the last case cuts it to 1299, the longest
  // path accepted.
  const std::string long_path = "/" + std::string(1299, 'p');
  for (const Case& c : {
           Case{"https://api.example.com/v3/x?a=1#frag", true, "https", "api.example.com", 443, "/v3/x?a=1"},
           Case{"HTTP://127.0.0.1:8080", true, "http", "127.0.0.1", 8080, "/"},
           Case{"http://h?q=1", true, "http", "h", 80, "/?q=1"},
           Case{"https://user:pw@h:1/p", true, "https", "h", 1, "/p"},
           Case{"https://[::1]:8443/p", true, "https", "::1", 8443, "/p"},
           Case{"ftp://h/p", false, "", "", 0, ""},
           Case{"no scheme", false, "", "", 0, ""},
           Case{"https://h:0/", false, "", "", 0, ""},
           Case{"https://h:65536/", false, "", "", 0, ""},
           Case{"https://h:12a/", false, "", "", 0, ""},
           Case{"https:///p", false, "", "", 0, ""},
           Case{"https://" + long_host + "/", false, "", "", 0, ""},
           Case{"https://h" + long_path, false, "", "", 0, ""},
           Case{"https://h" + long_path.substr(0, 1299), true, "https", "h", 443, long_path.substr(0, 1299)},
       }) {
    SCOPED_TRACE(c.url.substr(0, 60));
    common::CrackedUrl u;
    ASSERT_EQ(common::CrackUrl(c.url, &u), c.ok);
    // After a refusal, nothing is asserted about what u holds.
    if (!c.ok) continue;
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.path, c.path);
  }
}

TEST(ProxySettings, ParsesProxyTextAndBypassList) {
  struct Parse {
    std::string text;
    bool ok;
    std::string host;
    int port;
  };
  for (const Parse& c : {Parse{"proxy:3128", true, "proxy", 3128}, Parse{"http://p.example:8080/", true, "p.example", 8080},
                         Parse{"p", true, "p", 80}, Parse{"http://u:pw@p:1", true, "p", 1},
                         Parse{"[::1]:3128", true, "::1", 3128}, Parse{"socks5://p:1080", false, "", 0},
                         Parse{"https://p:443", false, "", 0}, Parse{"p:99999", false, "", 0}, Parse{"", false, "", 0}}) {
    SCOPED_TRACE(c.text);
    common::ProxyServer s;
    ASSERT_EQ(common::ParseProxyServer(c.text, &s), c.ok);
    if (c.ok) {
      EXPECT_EQ(s.host, c.host);
      EXPECT_EQ(s.port, c.port);
    }
  }
  struct Bypass {
    std::string list, host;
    bool bypassed;
  };
  // A name in the list also covers its subdomains, with or without a leading "." or "*.", and case
  // is ignored. The match must begin at a dot, so badexample.com is not covered by example.com.
  // "<local>" stands for hosts without a dot, and entries are separated by commas or semicolons.
  for (const Bypass& c : {Bypass{"*", "any.host", true}, Bypass{"example.com", "api.Example.com", true},
                          Bypass{".example.com", "example.com", true}, Bypass{"*.example.com", "a.example.com", true},
                          Bypass{"example.com", "badexample.com", false}, Bypass{"<local>", "intranet", true},
                          Bypass{"<local>", "a.b", false}, Bypass{"a.com, 127.0.0.1;b.com", "127.0.0.1", true},
                          Bypass{"", "h", false}}) {
    SCOPED_TRACE(c.list + " / " + c.host);
    EXPECT_EQ(common::ProxyBypassed(c.list, c.host), c.bypassed);
  }
}

// A charset starting with "utf-8", in either case, selects UTF-8; the others here, including an
// empty one, are read as the ANSI page. In UTF-8, each of the invalid bytes FF and FE becomes its
// own replacement character. The case with a NUL passes its length of 5, because the literal alone
// would stop at "ab" before reaching the decoder.
TEST(ResponseText, DecodesByCharsetAndEndsAtNul) {
  struct Case {
    std::string bytes, charset, text;
  };
  for (const Case& c : {
           Case{"caf\xC3\xA9", "utf-8", "caf\xC3\xA9"},
           Case{"caf\xC3\xA9", "UTF-8", "caf\xC3\xA9"},
           Case{"caf\xC3\xA9", "utf-8x", "caf\xC3\xA9"},  // only the first five letters count
           Case{"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},  // the ANSI page
           Case{"\x80\x81", "", "\xE2\x82\xAC\xC2\x81"},  // euro sign; 0x81 stays a C1 control
           Case{"ok\xFF\xFE!", "utf-8", "ok\xEF\xBF\xBD\xEF\xBF\xBD!"},
           Case{std::string("ab\0cd", 5), "utf-8", "ab"},
           Case{"", "utf-8", ""},
       }) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(common::DecodeResponseText(c.bytes, c.charset), c.text);
  }
}

TEST(ServiceSettings, NormalizesHostValues) {
  EXPECT_EQ(common::NormalizeServiceBase("127.0.0.1:8443"), "https://127.0.0.1:8443");
  EXPECT_EQ(common::NormalizeServiceBase("http://h:80/"), "http://h:80");
  EXPECT_EQ(common::NormalizeServiceBase(" https://h// "), "https://h");
}

}  // namespace
