// The downloader's diagnostic lines: printf-style texts handed to the
// options' verbose callback when one is set.
#pragma once

#include "devar/download_options.h"

namespace devar {

void Emit(const DownloadOptions& options, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace devar
