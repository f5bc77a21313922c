#include "platform/resource.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// The test binary carries CUSTOM 777 (see CMakeLists.txt).
TEST(ResourceTest, FindsLinkedBytesByTypeAndId) {
  const auto bytes = FindModuleResource("CUSTOM", 777);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "resource bytes\n");
  EXPECT_TRUE(FindModuleResource("CUSTOM", 778).empty());
  EXPECT_TRUE(FindModuleResource("ZIPRES", 777).empty());
}

}  // namespace
}  // namespace platform
