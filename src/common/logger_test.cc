#include "common/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "tests/support/temp_prefix.h"

TEST(Logger, UnqualifiedFunctionName) {
  const struct {
    const char* signature;
    const char* name;
  } cases[] = {
      {"void Initialize()", "Initialize"},
      {"bool impl::InstallImpl::UnzipComponent(const data::Component&, const std::string&)",
       "UnzipComponent"},
      {"int main(int, char**)", "main"},
      {"void {anonymous}::Helper()", "Helper"},
      {"void (anonymous namespace)::Helper(int)", "Helper"},
      {"std::vector<int> ns::Make<int>(int)", "Make"},
      {"Run()::<lambda()>", "Run"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::UnqualifiedFunctionName(c.signature), c.name) << c.signature;
}

