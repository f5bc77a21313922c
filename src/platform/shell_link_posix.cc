/*
 * Saves a shell link as a desktop-entry text file and loads it again. Saving writes each field
 * twice over where a desktop needs it: once in standard keys for launching, once in X-Velnora keys
 * with the original Windows text. Loading reads only the latter, so host paths and Exec quoting
 * never have to be reversed.
 */
#include "platform/shell_link.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {
namespace {

// Value escapes of the desktop-entry format.
std::string EscapeValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      // Without this, the \n in C:\new would be read back as a line break.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeValue(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      // An unknown escape yields the character itself, which also covers the doubled backslash. A
      // lone backslash at the end is kept.
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One argument of an Exec line: quoted, with the characters the format
// reserves inside quotes escaped and "%" doubled.
std::string ExecArgument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

long SaveShellLink(std::string_view link_path, const ShellLink& link) {
  std::filesystem::path host = HostPath(link_path);
  std::error_code ec;
  // A missing file is no error here. Removing first also replaces a symbolic link instead of
  // writing through it.
  std::filesystem::remove(host, ec);
  if (ec) return ErrnoToWinError(ec.value());
  std::string exec = ExecArgument(HostPath(link.target).string());
  for (const auto& arg : SplitParameters(link.arguments)) {
    exec += ' ';
    exec += ExecArgument(arg);
  }
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << EscapeValue(host.stem().string()) << "\n"
       << "Exec=" << EscapeValue(exec) << "\n";
  if (!link.description.empty()) text << "Comment=" << EscapeValue(link.description) << "\n";
  text << "X-Velnora-Target=" << EscapeValue(link.target) << "\n"
       << "X-Velnora-Arguments=" << EscapeValue(link.arguments) << "\n"
       << "X-Velnora-Description=" << EscapeValue(link.description) << "\n"
       << "X-Velnora-IconLocation=" << EscapeValue(link.icon_location) << "\n";
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  if (!out) return kErrorPathNotFound;
  out << text.str();
  // Closing flushes the buffer, so a write that fails only then is still caught by the check
  // below.
  out.close();
  return out ? kErrorSuccess : kErrorWriteFault;
}

long LoadShellLink(std::string_view link_path, ShellLink* link) {
  std::ifstream in(HostPath(link_path), std::ios::binary);
  if (!in) return kErrorFileNotFound;
  std::map<std::string, std::string> values;
  std::string line;
  bool header = false;
  while (std::getline(in, line)) {
    if (line == "[Desktop Entry]") header = true;
    auto eq = line.find('=');
    // Splits at the first equals sign, so /dir=x survives in the arguments. If a key is repeated,
    // the last one wins.
    if (eq != std::string::npos) values[line.substr(0, eq)] = UnescapeValue(line.substr(eq + 1));
  }
  // Returns before touching *link, so a bad file leaves the caller's fields alone. Other absent
  // fields load as empty.
  if (!header || !values.count("X-Velnora-Target")) return kErrorBadFormat;
  link->target = values["X-Velnora-Target"];
  link->arguments = values["X-Velnora-Arguments"];
  link->description = values["X-Velnora-Description"];
  link->icon_location = values["X-Velnora-IconLocation"];
  return kErrorSuccess;
}

}  // namespace platform
