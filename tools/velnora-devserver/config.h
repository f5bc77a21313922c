// Settings of the local devserver: where it listens, where its CA lives, what
// it serves. Filled from flags or a small JSON file; each service area adds the
// fields of its own switches here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DevserverConfig {
  std::string host = "127.0.0.1";
  int port = 0;         // HTTPS port; 0 picks a free one
  int http_port = -1;   // plain HTTP port for benchmarks; -1 off, 0 picks a free one
  std::string ca_dir;   // folder of the generated CA and server certificate
  std::string content_root;  // folder served under /files/
  int64_t rate_limit = 0;    // default bytes per second per connection for /files/; 0 none
  int worker_threads = 64;   // connections served at once per listener
};

// Reads "--name value" flags (and "--config FILE", a JSON object whose keys are
// the flag names with '-' or '_'). Returns false with a message on a bad flag.
bool ParseDevserverArgs(int argc, char** argv, DevserverConfig* config, std::string* error);
