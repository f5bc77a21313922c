// velnora-collector: a telemetry collection server on loopback for people,
// tests and the demo.
//
//   velnora-collector keygen --private FILE --public FILE [--bits 1024]
//   velnora-collector serve --key PRIVATE.pem --out EVENTS.jsonl [--host H] [--port N]
//       [--stats FILE] [--mode ok|refuse|close|error|stall|garbage|flap]
//       [--mode-file FILE] [--down-first K] [--stall-ms N]
//
// serve prints "listening port=N" when ready and stops cleanly on SIGTERM
// or SIGINT. Each event it takes becomes one line of EVENTS.jsonl:
//   {"app_key":"...","event_code":"...","event_time":...,"record":{...}}
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "telemetry/transport_crypto.h"
#include "tools/velnora-collector/collector.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: velnora-collector keygen --private FILE --public FILE [--bits 1024]\n"
               "       velnora-collector serve --key PRIVATE.pem --out EVENTS.jsonl [--host H] [--port N]\n"
               "           [--stats FILE] [--mode ok|refuse|close|error|stall|garbage|flap]\n"
               "           [--mode-file FILE] [--down-first K] [--stall-ms N]\n");
  return 2;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int Keygen(int argc, char** argv) {
  std::string private_file, public_file;
  int bits = 1024;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--private") private_file = argv[i + 1];
    else if (a == "--public") public_file = argv[i + 1];
    else if (a == "--bits") bits = std::atoi(argv[i + 1]);
    else return Usage();
  }
  if (private_file.empty() || public_file.empty() || bits < 512) return Usage();
  std::string private_pem, public_pem;
  if (!telemetry::RsaGenerate(bits, &private_pem, &public_pem) || !WriteFile(private_file, private_pem) ||
      !WriteFile(public_file, public_pem)) {
    std::fprintf(stderr, "velnora-collector: key pair not written\n");
    return 1;
  }
  return 0;
}

int Serve(int argc, char** argv) {
  collector::Options options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--key") options.private_key_file = v;
    else if (a == "--out") options.out_file = v;
    else if (a == "--host") options.host = v;
    else if (a == "--port") options.port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (a == "--stats") options.stats_file = v;
    else if (a == "--mode") options.mode = v;
    else if (a == "--mode-file") options.mode_file = v;
    else if (a == "--down-first") options.down_first = std::atoi(v.c_str());
    else if (a == "--stall-ms") options.stall_ms = static_cast<uint32_t>(std::atoi(v.c_str()));
    else return Usage();
  }
  if (options.private_key_file.empty() || (argc - 2) % 2 != 0) return Usage();

  // The main thread takes the stop signals; the server's threads never do.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  collector::Collector server;
  std::string error;
  if (!server.Start(options, &error)) {
    std::fprintf(stderr, "velnora-collector: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening port=%d\n", int(server.port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.Stop();
  const collector::Stats s = server.stats();
  std::fprintf(stderr, "velnora-collector: %lld connections, %lld events, %lld reset, %lld rejected, %lld bad\n",
               static_cast<long long>(s.connections), static_cast<long long>(s.events),
               static_cast<long long>(s.reset), static_cast<long long>(s.rejected), static_cast<long long>(s.bad));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "keygen") return Keygen(argc, argv);
  if (command == "serve") return Serve(argc, argv);
  return Usage();
}
