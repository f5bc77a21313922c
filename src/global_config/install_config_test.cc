#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "global_config/global_config.h"
#include "global_config/install_config_trailer.h"
#include "platform/paths.h"
#include "tests/support/temp_prefix.h"

using global_config::GlobalConfig;

namespace {

// A fake installer file: some bytes, then the given tail.
std::string WriteFile(const std::filesystem::path& dir, const std::vector<uint8_t>& tail) {
  const auto path = dir / "installer.exe";
  std::ofstream out(path, std::ios::binary);
  out << "MZ fake program body";
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  return platform::HostPathText(path);
}

}  // namespace

TEST(InstallConfigTrailer, LayoutAsWritten) {
  const std::string json = R"({"channel_id":5})";
  const auto t = global_config::BuildInstallConfigTrailer(json, 8);
  // 16 bytes of JSON, 8 of padding and the 40-byte footer make 64.
  ASSERT_EQ(t.size(), json.size() + 8 + 40);
  const uint8_t* f = t.data() + json.size() + 8;
  EXPECT_EQ(f[0], 0xF4);
  EXPECT_EQ(f[1], 0x0E);
  // N is 24 here and fits its low byte, so the other three bytes are not compared.
  EXPECT_EQ(f[2], json.size() + 8);
  const std::string digest(reinterpret_cast<const char*>(f + 6), 32);
  EXPECT_EQ(digest, global_config::Md5HexUpper(t.data(), json.size() + 8));
  EXPECT_EQ(f[38], 0);
  EXPECT_EQ(f[39], 1);
}

TEST(InstallConfigTrailer, ReadAndVerify) {
  test::TempPrefix prefix;
  const std::string json = R"({"channel_id":7001.9,"install_mode":2,"create_desktop_link":false,)"
                           R"("carousel_image_url":["a","b"],"report_info":{"x":1}})";
  {
    GlobalConfig c;
    c.ParseArguments({"x"});
    // The five padding bytes count towards N and the digest but must not show up in
    // install_source.
    global_config::ReadInstallConfig(c, WriteFile(prefix.dir(), global_config::BuildInstallConfigTrailer(json, 5)));
    EXPECT_EQ(c.install_source, json);
    EXPECT_EQ(c.from_source, json);
  }
  {  // lower-case digest accepted
    auto t = global_config::BuildInstallConfigTrailer(json, 0);
    // With no padding the footer starts at json.size(), and the digest takes its bytes 6 to 37.
    for (size_t i = json.size() + 6; i < json.size() + 38; ++i) t[i] = static_cast<uint8_t>(std::tolower(t[i]));
    GlobalConfig c;
    global_config::ReadInstallConfig(c, WriteFile(prefix.dir(), t));
    EXPECT_EQ(c.install_source, json);
  }
  const auto good = global_config::BuildInstallConfigTrailer(json, 0);
  auto edited = good;
  // Index 2 is the first letter of the key channel_id. Magic and N stay valid, so only the digest
  // can reject this tail.
  edited[2] = 'X';
  auto zero_n = good;
  // N starts 38 bytes before the end. Zero is refused together with the magic; four 0xFF bytes
  // give 4294967295, far more than the file holds.
  std::fill(zero_n.end() - 38, zero_n.end() - 34, 0);
  auto huge_n = good;
  std::fill(huge_n.end() - 38, huge_n.end() - 34, 0xFF);
  // The 39-byte tail lacks the first magic byte. Behind the 20-byte body the file is still long
  // enough for a footer, but the last 40 bytes now start with the body's final letter, so the
  // magic fails. The last two tails leave files of 20 and 21 bytes, too short for any footer.
  const std::vector<std::vector<uint8_t>> broken = {
      edited, zero_n, huge_n, {good.end() - 39, good.end()}, {}, {'a'}};
  for (const auto& tail : broken) {
    GlobalConfig c;
    global_config::ReadInstallConfig(c, WriteFile(prefix.dir(), tail));
    EXPECT_EQ(c.install_source, "");
  }
}

// An installer a user saved into a folder named in Chinese (a user called
// 张三) reads its own configuration from there.
TEST(InstallConfigTrailer, ReadFromAFolderWithChineseCharacters) {
  test::TempPrefix prefix;
  const std::filesystem::path folder = prefix.dir() / std::filesystem::path(u8"下载 张三");
  std::filesystem::create_directories(folder);
  const std::string json = R"({"channel_id":7002})";
  GlobalConfig c;
  global_config::ReadInstallConfig(c, WriteFile(folder, global_config::BuildInstallConfigTrailer(json, 3)));
  EXPECT_EQ(c.install_source, json);
}

TEST(InstallConfig, ParseAllOrNothing) {
  test::TempPrefix prefix;
  // The values 2000, 0 and 1 are the defaults; a row expecting them together shows that a valid
  // channel_id beside a bad field was dropped as well.
  const struct {
    std::string json;
    uint64_t channel;
    int32_t mode;
    int32_t desktop_link;
  } cases[] = {
      {R"({"channel_id":7001.9,"install_mode":2,"create_desktop_link":false})", 7001, 2, 0},
      {R"({"channel_id":7001,"install_mode":"2"})", 2000, 0, 1},  // wrong type: nothing taken
      {R"([{"channel_id":7001}])", 2000, 0, 1},                   // array: nothing taken
      {R"({"channel_id":1e300})", 2000, 0, 1},                    // out of range: rejected
      {R"({"channel_id":7001,"install_mode":4294967298})", 2000, 0, 1},  // never wraps to 2
      {R"({"channel_id":7001,"install_mode":-2147483649})", 2000, 0, 1},
      {R"({"channel_id":-1})", 2000, 0, 1},
      {R"({"channel_id":7001,"install_mode":-2147483648})", 7001, INT32_MIN, 1},  // the edge fits
      {R"({"channel_id":7001,"carousel_image_url":[1]})", 2000, 0, 1},
      {R"({"channel_id":)", 2000, 0, 1},                          // truncated
      {"", 2000, 0, 1},
  };
  for (const auto& c : cases) {
    GlobalConfig config;
    config.ParseArguments({"x", "--from-source=" + c.json});
    global_config::InitInstallConfig(config);
    EXPECT_EQ(config.channel_id, c.channel) << c.json;
    EXPECT_EQ(config.install_mode, c.mode) << c.json;
    EXPECT_EQ(config.create_desktop_link, c.desktop_link) << c.json;
    // The source text is kept even when parsing it failed.
    EXPECT_EQ(config.install_source, c.json);
  }
}

TEST(InstallConfig, PseudoProtocolIsCutFromTheSource) {
  test::TempPrefix prefix;
  const struct {
    std::string json;
    std::string source;
  } cases[] = {
      {R"({"client_pseudo_protocol":"velnora://open","x":1})", R"({"client_pseudo_protocol":"","x":1})"},
      // Escaped in the JSON text, so not found: nothing removed.
      {R"({"client_pseudo_protocol":"a\/b"})", R"({"client_pseudo_protocol":"a\/b"})"},
  };
  for (const auto& c : cases) {
    GlobalConfig config;
    config.ParseArguments({"x", "--from-source=" + c.json});
    global_config::InitInstallConfig(config);
    EXPECT_EQ(config.install_source, c.source);
    // Both copies of the text have to be cut, not just the one that was searched.
    EXPECT_EQ(config.from_source, c.source);
  }
  GlobalConfig config;
  config.ParseArguments({"x", "--from-source={\"carousel_image_url\":[\"u1\",\"u2\"]}"});
  global_config::InitInstallConfig(config);
  ASSERT_EQ(config.carousel_items.size(), 2u);
  EXPECT_EQ(config.carousel_items[1].url, "u2");
  EXPECT_FALSE(config.carousel_items[1].ready);
}
