/*
 * Checks the splitting rules against tables of text and expected arguments, then checks that
 * quoted arguments split back into what they were. Parameters and whole command lines have
 * separate tables, because the program name is read without backslash escapes. The last test
 * replaces the process-wide arguments and puts them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

using Args = std::vector<std::string>;

struct Case {
  const char* text;
  Args args;
};

// Of the four quotes in """", the first opens a run, the third adds a literal quote and resets the
// count, and the fourth opens a run that the end of the text closes. A pair of quotes standing
// alone still makes an argument, though an empty one.
TEST(CommandLineTest, SplitsParametersByTheWindowsRules) {
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"a b c\" d e", {"a b c", "d", "e"}},
      {"\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},           // \" is a quote, \\" one backslash
      {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},     // backslashes alone stay
      {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},                 // 2n+1 before a quote
      {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},         // 2n before a quote
      {"a\"b\"\" c d", {"ab\"", "c", "d"}},                     // "" in a run: a quote, run ends
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"\"\"\"", {"\""}},
      {"\"\" x \"\"", {"", "x", ""}},
      {"\\\"a", {"\"a"}},
      {"\"a\\\\\"", {"a\\"}},
      {"\"unterminated run", {"unterminated run"}},
      {"--install \"1\" --no-create-service \"\" ", {"--install", "1", "--no-create-service", ""}},
      {"--path \"C:\\\\a b\\\\\" ", {"--path", "C:\\\\a b\\"}},
      {"a\nb", {"a\nb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitParameters(c.text), c.args) << c.text;
}

// A quoted name ends at the next quote whatever precedes it, and the next argument may follow
// without a blank: "a b"c d gives three arguments.
TEST(CommandLineTest, ProgramNameFollowsItsOwnRule) {
  const Case cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog   ", {"prog"}},
      {"prog \"\"", {"prog", ""}},
      {"\"C:\\Program Files\\a.exe\" x", {"C:\\Program Files\\a.exe", "x"}},
      {"C:\\a\\b.exe \"x y\"", {"C:\\a\\b.exe", "x y"}},
      {"\"C:\\dir\\\"x y", {"C:\\dir\\", "x", "y"}},  // no backslash escapes in the program name
      {"a\"b c", {"a\"b", "c"}},
      {"\"a b\"c d", {"a b", "c", "d"}},
      {"\"\" x", {"", "x"}},
      {"\"never closed", {"never closed"}},
      {"VelnoraInstaller.exe /S --mode=2", {"VelnoraInstaller.exe", "/S", "--mode=2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
}

// For a backslash followed by a quote, the builder writes three backslashes and the quote; the
// splitter halves them to one backslash and a literal quote.
TEST(CommandLineTest, BuildParametersRoundTrips) {
  const Args sets[] = {
      {},
      {""},
      {"plain", "two words", ""},
      {"C:\\Program Files\\Velnora\\", "a\\b", "\\\\server\\share\\"},
      {"say \"hi\"", "\"", "\\\"", "\\\\\"", "x\\"},
      {"tab\there", "new\nline", "--key=\"v\\\"", "\"\""},
      {"velnora://open?x=1&y=%20 2", "通道 2000"},
  };
  for (const Args& args : sets) {
    const std::string text = BuildParameters(args);
    EXPECT_EQ(SplitParameters(text), args) << text;
    Args with_program = args;
    with_program.insert(with_program.begin(), "C:\\Program Files\\p.exe");
    // For the empty set the line ends in a blank, which must not add an argument.
    EXPECT_EQ(SplitCommandLine("\"C:\\Program Files\\p.exe\" " + text), with_program) << text;
  }
  // Round trips alone would not notice needless quoting or doubling, so the exact text is compared
  // too. Only the backslash before the closing quote is doubled.
  EXPECT_EQ(BuildParameters({"a b", "c"}), "\"a b\" c");
  EXPECT_EQ(BuildParameters({"a\\b c\\"}), "\"a\\b c\\\\\"");
}

TEST(CommandLineTest, GetCommandLineRoundTripsTheProcessArgs) {
  char a0[] = "/opt/some dir/prog";
  char a1[] = "x y";
  char a2[] = "q\"uote\\";
  char a3[] = "";
  char* argv[] = {a0, a1, a2, a3};
  // The arguments are shared by the whole process, so they are kept for restoring. The checks use
  // EXPECT, which lets a failing test still reach that step.
  const Args saved = ProcessArgs();
  SetProcessArgs(4, argv);
  EXPECT_EQ(GetCommandLine(), "\"/opt/some dir/prog\" \"x y\" \"q\\\"uote\\\\\" \"\"");
  EXPECT_EQ(SplitCommandLine(GetCommandLine()), ProcessArgs());
  std::vector<char*> back;
  // SetProcessArgs is given an array of char*, so the const saved strings are copied to get
  // writable pointers.
  Args copy = saved;
  for (auto& s : copy) back.push_back(s.data());
  SetProcessArgs(static_cast<int>(back.size()), back.data());
}

}  // namespace
}  // namespace platform
