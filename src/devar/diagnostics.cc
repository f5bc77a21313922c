/*
 * Formats a printf-style line and hands it to the verbose callback, growing the buffer until the
 * text fits.
 */
#include "devar/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace devar {

void Emit(const DownloadOptions& options, const char* format, ...) {
  if (!options.verbose_callback) return;
  std::string text(1024, '\0');
  for (;;) {
    // vsnprintf uses up the argument list, so each attempt starts it anew.
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      break;
    }
    text.resize(text.size() + 1024);
  }
  options.verbose_callback(text);
}

}  // namespace devar
