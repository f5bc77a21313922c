// The devserver's own certificate authority: a CA key and certificate kept in
// a folder (made once, reused after) and a fresh server certificate for
// 127.0.0.1 and localhost signed by it, so clients verify TLS against ca.pem.
#pragma once

#include <string>

struct TestCaFiles {
  std::string ca_cert;      // ca.pem: give this to clients as their extra trusted CA
  std::string server_cert;  // server.pem
  std::string server_key;   // server.key
};

// Creates (or reuses) the CA in folder and issues the server certificate:
// "good", or for clients' tests "expired", "not_yet_valid" (from tomorrow)
// or "wrong_name" (for other.example only).
bool PrepareTestCa(const std::string& folder, TestCaFiles* files, std::string* error,
                   const std::string& server_cert = "good");
