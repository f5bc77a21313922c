/*
 * Runs the mutex against the Windows kernel: a held name turns away a second creator until its
 * holder closes it, and a leaked one outlasts its object. Names end in the process id, so test
 * runs side by side do not meet.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/named_mutex.h"

namespace platform {
namespace {

std::string Name(const char* ns) {
  return std::string(ns) + "VelnoraMutexTest" + std::to_string(GetCurrentProcessId());
}

TEST(NamedMutexWinTest, SecondCreateSeesTheFirstUntilItCloses) {
  for (const char* ns : {"Global\\", "Local\\"}) {
    SCOPED_TRACE(ns);
    const std::string name = Name(ns);
    EXPECT_FALSE(NamedMutex::Exists(name));
    NamedMutex first;
    bool exists = true;
    ASSERT_TRUE(first.Create(name, &exists));
    EXPECT_FALSE(exists);
    EXPECT_TRUE(first.owned());
    EXPECT_TRUE(NamedMutex::Exists(name));
    // Another thread of this process, as another instance would see it.
    std::thread([&] {
      NamedMutex second;
      bool also = false;
      ASSERT_TRUE(second.Create(name, &also));
      EXPECT_TRUE(also);
      // Create closes its own handle when the name is already taken, so second keeps nothing open
      // and first.Close() alone frees the name.
      EXPECT_FALSE(second.owned());
    }).join();
    first.Close();
    EXPECT_FALSE(NamedMutex::Exists(name));
    NamedMutex third;
    ASSERT_TRUE(third.Create(name, &exists));
    EXPECT_FALSE(exists);
  }
}

TEST(NamedMutexWinTest, LeakedMutexStaysHeld) {
  const std::string name = Name("Local\\") + "Leak";
  {
    NamedMutex m;
    bool exists = true;
    ASSERT_TRUE(m.Create(name, &exists));
    m.Leak();
  }
  // Leak forgot the handle without closing it, so the destructor had nothing to release.
  EXPECT_TRUE(NamedMutex::Exists(name));
}

}  // namespace
}  // namespace platform
