#include "global_config/option_parser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "global_config/global_config.h"

using global_config::GlobalConfig;
using global_config::OptionParser;

namespace {

bool HasError(const OptionParser& p, const std::string& e) {
  return std::find(p.errors().begin(), p.errors().end(), e) != p.errors().end();
}

}  // namespace

TEST(OptionParser, ValueForms) {
  GlobalConfig c;
  c.ParseArguments({"VelnoraInstaller.exe", "--mode=2", "--app-id", "--weird", "--pullup-type", "+12",
                    "--from-source=", "--client-type=-1", "--force-channel=123"});
  const OptionParser& p = c.options;
  EXPECT_EQ(p.get<int32_t>("mode"), 2);
  EXPECT_EQ(p.get<std::string>("app-id"), "--weird");  // the next argument, whatever it looks like
  // Stream extraction accepts a leading plus sign.
  EXPECT_EQ(p.get<int32_t>("pullup-type"), 12);
  EXPECT_TRUE(p.exist("from-source"));
  EXPECT_EQ(p.get<std::string>("from-source"), "");
  EXPECT_EQ(p.get<int32_t>("client-type"), -1);
  EXPECT_EQ(p.get<uint64_t>("force-channel"), 123u);
  EXPECT_EQ(p.program_name(), "VelnoraInstaller.exe");
  // sdk-product was left out above; the error for it does not disturb the values already read.
  EXPECT_TRUE(HasError(p, "need option: --sdk-product"));
}

TEST(OptionParser, BadInputIsRecordedAndIgnored) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"x", "--mode=12x"}, "option value is invalid: --mode=12x"},
      {{"x", "--mode=0x10"}, "option value is invalid: --mode=0x10"},
      {{"x", "--mode="}, "option value is invalid: --mode="},
      {{"x", "--mode= 3 "}, "option value is invalid: --mode= 3 "},
      {{"x", "--mode=99999999999"}, "option value is invalid: --mode=99999999999"},
      {{"x", "--mode"}, "option needs value: --mode"},
      {{"x", "--nope=1"}, "undefined option: --nope"},
      {{"x", "--nope", "1"}, "undefined option: --nope"},
      {{"x", "-ab"}, "undefined short option: -b"},
      {{"x", "--full-install", "--mode=2"}, "option value is invalid: --full-install=--mode=2"},
  };
  for (const auto& c : cases) {
    GlobalConfig config;
    config.ParseArguments(c.args);
    EXPECT_TRUE(HasError(config.options, c.error)) << c.error;
    // Holds in every row for its own reason: mode was refused, was not named, or, in the last row,
    // --mode=2 was swallowed as the value of --full-install.
    EXPECT_FALSE(config.options.exist("mode")) << c.error;
  }
  OptionParser empty;
  // Even the program name is missing here, so Parse stops before it looks at any option.
  EXPECT_FALSE(empty.Parse({}));
  EXPECT_TRUE(HasError(empty, "argument number must be longer than 0"));
}

TEST(OptionParser, ProgrammingErrorsThrow) {
  GlobalConfig c;
  EXPECT_THROW(c.options.get<int32_t>("nope"), std::logic_error);
  // mode is registered as int32_t, so asking for a string is a type mismatch even though the name
  // exists.
  EXPECT_THROW(c.options.get<std::string>("mode"), std::logic_error);
  EXPECT_THROW(c.options.Add("mode", int32_t{0}), std::logic_error);
}

TEST(OptionParser, DeploymentOptions) {
  {  // absent: nothing of the run changes
    GlobalConfig c;
    c.ParseArguments({"x", "--mode=0", "--install-action=0", "--download-directory=D:\\pkgs"});
    ParseCmd(c);
    EXPECT_TRUE(c.result_file.empty() && c.progress_file.empty() && c.make_bundle.empty() && c.bundle.empty());
    EXPECT_EQ(c.install_mode, 0);
    EXPECT_EQ(c.install_action, 0);
    EXPECT_FALSE(c.disable_self_update);
    EXPECT_EQ(c.download_directory, "D:\\pkgs");
  }
  {  // an offline install never looks for a newer installer
    GlobalConfig c;
    c.ParseArguments({"x", "--bundle", "D:\\b", "--result-file=C:\\r.json", "--progress-file=C:\\p.jsonl"});
    ParseCmd(c);
    EXPECT_EQ(c.bundle, "D:\\b");
    EXPECT_EQ(c.result_file, "C:\\r.json");
    EXPECT_EQ(c.progress_file, "C:\\p.jsonl");
    EXPECT_TRUE(c.disable_self_update);
    EXPECT_EQ(c.install_action, 0);
  }
  {  // making a bundle is a silent download-only run into the bundle
    GlobalConfig c;
    c.ParseArguments({"x", "--mode=0", "--make-bundle=D:\\b", "--bundle=E:\\other"});
    ParseCmd(c);
    EXPECT_EQ(c.make_bundle, "D:\\b");
    EXPECT_TRUE(c.bundle.empty());
    EXPECT_EQ(c.install_mode, 2);
    EXPECT_EQ(c.install_action, 1);
    EXPECT_EQ(c.download_directory, "D:\\b");
  }
}
