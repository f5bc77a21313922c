// The OpenGL probe of an elevated POSIX run (root) against a vendor library
// planted through the EGL dispatcher's variable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/product_settings.h"
#include "env/graphics_probe_child.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_prefix.h"

namespace env {
namespace {

// An elevated installer's probe loads nothing its caller's environment
// names: a vendor library planted through the graphics dispatcher's
// variable is never loaded.
TEST(OpenglProbeChild, ALibraryNamedByTheCallersEnvironmentIsNotLoaded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be elevated";
  test::TempPrefix prefix;
  common::ProductSettings::Instance().Init("Velnora");
  const std::filesystem::path bin = std::getenv("VELNORA_BIN_DIR");
  const std::filesystem::path mark = bin.parent_path() / "test-output" / "planted_library_loaded";
  std::filesystem::create_directories(mark.parent_path());
  std::filesystem::remove(mark);
  const std::filesystem::path vendor = prefix.dir() / "planted_vendor.json";
  std::ofstream(vendor) << R"({"file_format_version": "1.0.0", "ICD": {"library_path": ")"
                        << (bin / "libvelnora-planted.so").string() << R"("}})";
  test::ScopedEnv planted("__EGL_VENDOR_LIBRARY_FILENAMES", vendor.c_str());
  platform::OpenglFacts facts;
  ProbeOpenglInChild((bin / "VelnoraInstaller.exe").string(), &facts);
  EXPECT_FALSE(std::filesystem::exists(mark)) << test::ReadFile(mark);
}

}  // namespace
}  // namespace env
