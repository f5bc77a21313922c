// velnora-sign, the signing tool of the Linux build: signs with the key it
// is given, refuses anything else as a key and a bad command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ed25519_key.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_prefix.h"
#include "tool/self_update_signature.h"

namespace {

namespace fs = std::filesystem;

TEST(SignTool, SignsWithTheGivenKey) {
  test::TempPrefix prefix;
  const fs::path dir = prefix.dir();
  const std::string public_key = test::MakeEd25519Key(dir / "key.pem");
  ASSERT_FALSE(public_key.empty());
  std::ofstream(dir / "in.exe", std::ios::binary) << std::string("\x7f" "ELF program bytes ", 19) + std::string(3000, 'p');

  const auto ok = test::RunProgram({"velnora-sign", "--key", (dir / "key.pem").string(), (dir / "in.exe").string(),
                                    (dir / "out.exe").string()});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  std::string reason;
  EXPECT_TRUE(tool::VerifyFileSignature(public_key, dir / "out.exe", &reason)) << reason;
  // A key that is not an Ed25519 private key, and a bad command line.
  const auto bad_key = test::RunProgram({"velnora-sign", "--key", (dir / "in.exe").string(),
                                         (dir / "in.exe").string(), (dir / "out2.exe").string()});
  EXPECT_EQ(bad_key.exit_code, 1);
  EXPECT_NE(bad_key.err.find("Ed25519 private key"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out2.exe"));
  EXPECT_EQ(test::RunProgram({"velnora-sign", (dir / "in.exe").string()}).exit_code, 2);
}

}  // namespace
