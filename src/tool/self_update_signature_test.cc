// Signing and checking installers: the block sits before the appended
// install configuration, stamping after signing keeps the signature, and
// every change to the signed bytes, the block or the key is refused.
#include "tool/self_update_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "global_config/install_config_trailer.h"
#include "tests/support/ed25519_key.h"
#include "tests/support/files.h"
#include "tests/support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;

using test::ReadFile;
void WriteFile(const fs::path& p, const std::string& bytes) {
  // The stream is a temporary that dies at the end of this statement, so the bytes are flushed and
  // the file is closed before the caller signs or reads it.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
std::string Trailer(const std::string& json) {
  const auto t = global_config::BuildInstallConfigTrailer(json, 8);
  return std::string(t.begin(), t.end());
}

class Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = prefix_.dir();
    for (const char* name : {"key", "other"}) {
      const std::string pub = test::MakeEd25519Key(dir_ / (std::string(name) + ".pem"));
      ASSERT_FALSE(pub.empty());
      (std::string(name) == "key" ? public_key_ : other_public_key_) = pub;
    }
    program_ = std::string("\x7f" "ELF program bytes ", 19) + std::string(3000, 'p');
    WriteFile(dir_ / "in.exe", program_);
  }

  bool Sign(const fs::path& in, const fs::path& out) {
    std::string error;
    const bool ok = tool::SignFile(dir_ / "key.pem", in, out, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  bool Verify(const fs::path& file, const std::string& key, std::string* reason = nullptr) {
    std::string r;
    const bool ok = tool::VerifyFileSignature(key, file, &r);
    // Overwritten on every call, so a reason left by an earlier check cannot satisfy a later
    // comparison.
    if (reason) *reason = r;
    return ok;
  }

  test::TempPrefix prefix_;
  fs::path dir_;
  std::string public_key_, other_public_key_, program_;
};

TEST_F(Signature, BlockFollowsProgramAndSurvivesStamping) {
  ASSERT_TRUE(Sign(dir_ / "in.exe", dir_ / "signed.exe"));
  const std::string signed_bytes = ReadFile(dir_ / "signed.exe");
  ASSERT_EQ(signed_bytes.size(), program_.size() + tool::kSignatureBlockSize);
  EXPECT_EQ(signed_bytes.substr(0, program_.size()), program_);
  EXPECT_EQ(signed_bytes.substr(signed_bytes.size() - 8), "VLNRSIG1");
  EXPECT_TRUE(Verify(dir_ / "signed.exe", public_key_));

  // Stamped once and twice after signing: still valid, configuration last.
  WriteFile(dir_ / "stamped.exe", signed_bytes + Trailer(R"({"channel_id":7})"));
  EXPECT_TRUE(Verify(dir_ / "stamped.exe", public_key_));
  // The second configuration goes behind the first one, so the block is followed by two of them
  // and has to be found in front of both.
  WriteFile(dir_ / "stamped2.exe", ReadFile(dir_ / "stamped.exe") + Trailer(R"({"channel_id":8})"));
  EXPECT_TRUE(Verify(dir_ / "stamped2.exe", public_key_));
  tool::SignedFileLayout layout;
  ASSERT_TRUE(tool::ReadSignedFileLayout(dir_ / "stamped.exe", &layout));
  EXPECT_TRUE(layout.has_signature);
  EXPECT_EQ(layout.signed_size, program_.size());
  // With the 3019-byte program the signed bytes end at 3019 and the configuration starts at 3019 +
  // 80 = 3099.
  EXPECT_EQ(layout.trailer_offset, program_.size() + tool::kSignatureBlockSize);
}

TEST_F(Signature, SigningAStampedFilePutsTheBlockBeforeTheConfiguration) {
  const std::string trailer = Trailer(R"({"channel_id":7})");
  WriteFile(dir_ / "stamped.exe", program_ + trailer);
  ASSERT_TRUE(Sign(dir_ / "stamped.exe", dir_ / "signed.exe"));
  const std::string bytes = ReadFile(dir_ / "signed.exe");
  // The block is inserted between two parts that must stay byte for byte the same, hence the
  // separate checks of the front and the tail below.
  ASSERT_EQ(bytes.size(), program_.size() + tool::kSignatureBlockSize + trailer.size());
  EXPECT_EQ(bytes.substr(0, program_.size()), program_);
  EXPECT_EQ(bytes.substr(bytes.size() - trailer.size()), trailer);
  EXPECT_TRUE(Verify(dir_ / "signed.exe", public_key_));
  // Signing again replaces the block instead of adding one.
  ASSERT_TRUE(Sign(dir_ / "signed.exe", dir_ / "again.exe"));
  EXPECT_EQ(ReadFile(dir_ / "again.exe").size(), bytes.size());
  EXPECT_TRUE(Verify(dir_ / "again.exe", public_key_));
}

// Signing writes a sibling file first and renames it over the output: in a
// folder named in Chinese (a user called 张三) both stay in that folder.
TEST_F(Signature, SignsAndVerifiesInAFolderWithChineseCharacters) {
  const fs::path folder = dir_ / fs::path(u8"下载 张三");
  fs::create_directories(folder);
  WriteFile(folder / "in.exe", program_);
  ASSERT_TRUE(Sign(folder / "in.exe", folder / "signed.exe"));
  EXPECT_EQ(ReadFile(folder / "signed.exe").size(), program_.size() + tool::kSignatureBlockSize);
  EXPECT_TRUE(Verify(folder / "signed.exe", public_key_));
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"in.exe", "signed.exe"}));
}

TEST_F(Signature, RefusesEveryChange) {
  ASSERT_TRUE(Sign(dir_ / "in.exe", dir_ / "signed.exe"));
  const std::string good = ReadFile(dir_ / "signed.exe");
  std::string reason;
  EXPECT_FALSE(Verify(dir_ / "in.exe", public_key_, &reason));
  EXPECT_EQ(reason, "the file carries no signature");
  EXPECT_FALSE(Verify(dir_ / "signed.exe", other_public_key_, &reason));
  EXPECT_EQ(reason, "the signature does not match");
  EXPECT_FALSE(Verify(dir_ / "signed.exe", tool::kBuiltInSelfUpdatePublicKey, &reason));
  EXPECT_EQ(reason, "the signature does not match");  // the built-in key reads as a key
  EXPECT_FALSE(Verify(dir_ / "signed.exe", "not a key", &reason));
  EXPECT_EQ(reason, "the signing key is not an Ed25519 public key");
  EXPECT_FALSE(Verify(dir_ / "missing.exe", public_key_, &reason));

  struct Case {
    const char* what;
    size_t offset;
  };
  // One offset for each region a check has to cover. With 3019 program bytes these are 0, 3018,
  // 3024 inside the signature, 3083 for the lowest byte of L, and 3098 for the end of the magic.
  // Flipping the lowest bit of L turns 3019 into 3018, which no longer equals the offset of the
  // block.
  for (const Case& c : {Case{"first program byte", 0}, Case{"last program byte", program_.size() - 1},
                        Case{"signature byte", program_.size() + 5}, Case{"length byte", program_.size() + 64},
                        Case{"magic byte", good.size() - 1}}) {
    // Starts again from the good file, so exactly one byte differs in each case and a refusal can
    // be put down to that byte.
    std::string bad = good;
    bad[c.offset] = static_cast<char>(bad[c.offset] ^ 0x01);
    WriteFile(dir_ / "bad.exe", bad);
    EXPECT_FALSE(Verify(dir_ / "bad.exe", public_key_)) << c.what;
  }
  // Bytes slipped in between the program and the block, or after the block
  // without being a valid configuration.
  WriteFile(dir_ / "bad.exe", program_ + "x" + good.substr(program_.size()));
  EXPECT_FALSE(Verify(dir_ / "bad.exe", public_key_));
  WriteFile(dir_ / "bad.exe", good + "extra");
  EXPECT_FALSE(Verify(dir_ / "bad.exe", public_key_));
}

}  // namespace
