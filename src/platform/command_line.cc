// The Windows command-line rules (those of CommandLineToArgvW) and their
// inverse. Pure text work, shared by every backend.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits s from pos on by the argument rules:
// - blanks and tabs outside quotes separate arguments;
// - 2n backslashes before a quote give n backslashes and the quote opens or
//   closes a quoted run; 2n+1 give n backslashes and a literal quote;
// - backslashes not before a quote are literal;
// - inside a quoted run "" gives a literal quote and ends the run (a third
//   quote in a row gives a quote again: """ is one literal quote).
void SplitArguments(std::string_view s, size_t pos, std::vector<std::string>* args) {
  std::string cur;
  bool in_arg = false;
  int qcount = 0;  // quotes seen in the current run, modulo the rules above
  size_t bcount = 0;
  size_t i = pos;
  while (i < s.size()) {
    const char c = s[i];
    if (IsBlank(c) && qcount == 0) {
      if (in_arg) args->push_back(std::move(cur));
      cur.clear();
      in_arg = false;
      bcount = 0;
      ++i;
      continue;
    }
    in_arg = true;
    if (c == '\\') {
      cur.push_back(c);
      ++bcount;
      ++i;
    } else if (c == '"') {
      if (bcount % 2 == 0) {
        cur.resize(cur.size() - bcount / 2);
        ++qcount;
      } else {
        cur.resize(cur.size() - bcount / 2 - 1);
        cur.push_back('"');
      }
      ++i;
      bcount = 0;
      while (i < s.size() && s[i] == '"') {
        if (++qcount == 3) {
          cur.push_back('"');
          qcount = 0;
        }
        ++i;
      }
      if (qcount == 2) qcount = 0;
    } else {
      cur.push_back(c);
      bcount = 0;
      ++i;
    }
  }
  if (in_arg) args->push_back(std::move(cur));
}

void AppendQuoted(std::string* out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out->append(arg);
    return;
  }
  out->push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are doubled only where a quote follows them.
    out->append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out->push_back(c);
  }
  out->append(2 * backslashes, '\\');  // before the closing quote
  out->push_back('"');
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> args;
  if (command_line.empty()) return args;
  // The program name: up to the next blank, or, when it starts with a
  // quote, up to the next quote; backslashes have no special meaning here.
  std::string program;
  size_t i = 0;
  if (command_line[0] == '"') {
    ++i;
    while (i < command_line.size() && command_line[i] != '"') program.push_back(command_line[i++]);
    if (i < command_line.size()) ++i;  // the closing quote
  } else {
    while (i < command_line.size() && !IsBlank(command_line[i])) program.push_back(command_line[i++]);
  }
  args.push_back(std::move(program));
  while (i < command_line.size() && IsBlank(command_line[i])) ++i;
  SplitArguments(command_line, i, &args);
  return args;
}

std::vector<std::string> SplitParameters(std::string_view parameters) {
  std::vector<std::string> args;
  SplitArguments(parameters, 0, &args);
  return args;
}

std::string BuildParameters(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back(' ');
    AppendQuoted(&out, args[i]);
  }
  return out;
}

std::string GetCommandLine() {
  const std::vector<std::string>& argv = ProcessArgs();
  if (argv.empty()) return {};
  // The program name cannot hold a quote inside quotes; it is quoted when
  // it is empty, holds a blank, or would otherwise start a quoted run.
  const std::string& program = argv[0];
  std::string out;
  if (program.empty() || program.find_first_of(" \t") != std::string::npos || program[0] == '"') {
    out = "\"" + program + "\"";
  } else {
    out = program;
  }
  const std::vector<std::string> rest(argv.begin() + 1, argv.end());
  if (!rest.empty()) out += " " + BuildParameters(rest);
  return out;
}

}  // namespace platform
