// The network doctor: after a request or a download failed for good, finds
// out why before the failure is reported, within a time budget (5 s): the
// download folder (free space, a write test), then the way to the URL (the
// proxy in effect, the name, the connection, the TLS handshake with
// verification and a clock check against the server's Date, the HTTP
// status), and a package that arrived but failed its digest behind a proxy.
// It only looks: it makes the download folder when it is missing (as the
// download would) and writes and removes one new test file of its own there
// (never one that was there before, nor through a link); it changes no
// result.
#pragma once

#include <cstdint>
#include <string>

#include "doctor/verdict.h"

namespace doctor {

struct Checkup {
  std::string url;
  // The proxy the failed transfer used; empty: the environment's, as the
  // transfers take it.
  std::string proxy;
  std::string ca_file;  // extra trusted CA file (host path), as the transfers use it
  std::string folder;   // host path (UTF-8) of the download folder; empty: not checked
  int64_t needed_bytes = 0;
  // The size of a package that arrived but failed its digest; -1 none.
  int64_t received_bytes = -1;
  // The HTTP status the failed request itself was answered with (a
  // service's POST, which the doctor's GET cannot stand for); 0 none.
  int32_t answered_status = 0;
  int32_t budget_ms = 5000;
};

Verdict Diagnose(const Checkup& checkup);

}  // namespace doctor
