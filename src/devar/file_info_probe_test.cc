/*
 * Feeds header lines straight to the probe's parsing rule, without a network, and checks which
 * values survive a redirect chain.
 */
#include "devar/file_info_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devar {
namespace {

FileInfo Read(const std::vector<std::string>& lines) {
  FileInfo info;
  // Puts back the line end that libcurl delivers, so its removal is tested too; an empty entry
  // becomes the blank line between responses.
  for (const std::string& line : lines) ApplyProbeHeaderLine(line + "\r\n", &info);
  return info;
}

TEST(FileInfoProbe, OnlyTheFinalResponseOfARedirectChainCounts) {
  const FileInfo direct = Read({"HTTP/1.1 200 OK", "Content-Length: 1000", "content-md5: abc", "Accept-Ranges: none"});
  EXPECT_EQ(direct.content_length, 1000);
  EXPECT_EQ(direct.content_md5, "abc");
  EXPECT_FALSE(direct.accept_ranges);

  // The redirect's own length, digest and range answer describe its body,
  // not the file.
  const FileInfo chained = Read({"HTTP/1.1 302 Found", "Content-Length: 154", "Content-MD5: 0123",
                                 "Accept-Ranges: none", "Location: /files/pkg.7z", "",
                                 "HTTP/2 200", "content-length: 5000"});
  // The second response has another HTTP version and lowercase names, and it must still replace
  // the first.
  EXPECT_EQ(chained.content_length, 5000);
  EXPECT_EQ(chained.content_md5, "");
  EXPECT_TRUE(chained.accept_ranges);

  // A final response without a length must give -1, not the redirect's 154.
  const FileInfo unsized = Read({"HTTP/1.1 301 Moved", "Content-Length: 154", "", "HTTP/1.1 200 OK"});
  EXPECT_EQ(unsized.content_length, -1);
}

}  // namespace
}  // namespace devar
