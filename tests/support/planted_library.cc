// A library an attacker plants for an elevated process to load (named by an
// environment variable the process should not honour): loading it leaves a
// mark in the build's test output folder.
#include <unistd.h>

#include <cstdio>

namespace {

__attribute__((constructor)) void LeaveMark() {
  if (std::FILE* f = std::fopen(VELNORA_PLANTED_MARK, "a")) {
    std::fprintf(f, "loaded by uid %d\n", static_cast<int>(getuid()));
    std::fclose(f);
  }
}

}  // namespace
