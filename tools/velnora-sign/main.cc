// velnora-sign: signs an installer (or any file) for the self-update.
//
//   velnora-sign --key KEY.pem INPUT OUTPUT
//
// KEY.pem is an Ed25519 private key (openssl genpkey -algorithm ed25519).
// The signature block goes before an appended install configuration, so a
// file may be signed before or after velnora-stamp; signing again replaces
// the old block.
#include <iostream>
#include <string>

#include "tool/self_update_signature.h"

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "--key") {
    std::cerr << "usage: velnora-sign --key KEY.pem INPUT OUTPUT\n";
    return 2;
  }
  std::string error;
  if (!tool::SignFile(argv[2], argv[3], argv[4], &error)) {
    std::cerr << "velnora-sign: " << error << "\n";
    return 1;
  }
  return 0;
}
