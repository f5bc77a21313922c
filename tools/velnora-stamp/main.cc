// velnora-stamp: the distribution step. Copies an installer and appends the
// install configuration to the copy.
//
//   velnora-stamp [--padding N] INSTALLER OUTPUT JSON_FILE|-
//
// JSON_FILE "-" reads the JSON text from standard input. The text is
// appended as given (it must be one JSON object for the installer to take
// it), followed by N zero bytes and the footer (magic, size, upper-case MD5,
// a zero byte and 0x01).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "global_config/install_config_trailer.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr << "usage: velnora-stamp [--padding N] INSTALLER OUTPUT JSON_FILE|-\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t padding = 0;
  int i = 1;
  if (i + 1 < argc && std::string(argv[i]) == "--padding") {
    char* end = nullptr;
    padding = std::strtoull(argv[i + 1], &end, 10);
    if (!end || *end) return Usage();
    i += 2;
  }
  if (argc - i != 3) return Usage();
  const fs::path input = argv[i], output = argv[i + 1];
  const std::string json_arg = argv[i + 2];

  std::string json;
  if (json_arg == "-") {
    json.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(json_arg, std::ios::binary);
    if (!in) {
      std::cerr << "velnora-stamp: cannot read " << json_arg << "\n";
      return 1;
    }
    json.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (json.empty()) {
    std::cerr << "velnora-stamp: empty JSON text\n";
    return 1;
  }

  std::error_code ec;
  fs::copy_file(input, output, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::cerr << "velnora-stamp: copy " << input << " -> " << output << ": " << ec.message() << "\n";
    return 1;
  }
  const auto trailer = global_config::BuildInstallConfigTrailer(json, padding);
  std::ofstream out(output, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(trailer.data()), static_cast<std::streamsize>(trailer.size()));
  if (!out.flush()) {
    std::cerr << "velnora-stamp: write " << output << " failed\n";
    return 1;
  }
  return 0;
}
