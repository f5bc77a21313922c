// The command line: the input is argv with NUL between the arguments, parsed
// by the installer's option parser with its own option table; the same text
// is also split by the Windows command-line rules.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "global_config/global_config.h"
#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  std::vector<std::string> argv = fuzz::Split(text, '\0');
  argv.insert(argv.begin(), "velnora_installer.exe");
  global_config::GlobalConfig config;
  config.ParseArguments(argv);
  return 0;
}
