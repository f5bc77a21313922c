// The package digest the installer computes before it extracts a package,
// for side-by-side timing with `openssl dgst -md5`:
//   pipeline_md5 <file>
#include <iostream>

#include "impl/file_md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pipeline_md5 <file>\n";
    return 2;
  }
  const auto md5 = impl::FileMd5(argv[1]);
  if (!md5) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::cout << *md5 << "  " << argv[1] << "\n";
  return 0;
}
