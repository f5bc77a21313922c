// The network doctor's finding: one code of a small, stable set, the facts
// it rests on (for the log) and one sentence of advice for a person
// (Chinese, like every text the installer shows).
#pragma once

#include <string>

namespace doctor {

// Codes: dns, refused, timeout, tls_untrusted, tls_name, tls_expired, clock,
// proxy, proxy_auth, intercepted, http_<status>, disk_full, disk_denied;
// "none" when every check passed.
struct Verdict {
  std::string code = "none";
  std::string facts;
  std::string advice;
};

// The advice sentence of a code (http_<status> by its class).
std::string AdviceFor(const std::string& code);

}  // namespace doctor
