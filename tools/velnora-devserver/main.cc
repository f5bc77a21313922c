// velnora-devserver: plays the maker's services and package content servers on
// loopback over TLS with its own CA (and optionally plain HTTP). Prints one line
// "listening port=N ca=PATH[ http_port=M]" when ready; stops cleanly on SIGTERM.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "tools/velnora-devserver/config.h"
#include "tools/velnora-devserver/content.h"
#include "tools/velnora-devserver/services.h"
#include "tools/velnora-devserver/stall.h"
#include "tools/velnora-devserver/test_ca.h"

namespace {

void Configure(httplib::Server& server, const DevserverConfig& config, ContentService& content) {
  const int threads = config.worker_threads > 0 ? config.worker_threads : 64;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.set_keep_alive_max_count(100000);
  // Every answer carries its Date, as real servers' do; date_offset plays a
  // server whose clock (or the client's) is off.
  server.set_post_routing_handler([offset = config.date_offset](const httplib::Request&, httplib::Response& res) {
    const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(offset);
    std::tm tm{};
    gmtime_r(&at, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    res.set_header("Date", text);
  });
  content.Register(server);
  RegisterServiceRoutes(server, config);
}

// Gives the bound port, or a value below 1 on failure. Port 0 lets the system choose.
int Bind(httplib::Server& server, const std::string& host, int port) {
  if (port == 0) return server.bind_to_any_port(host);
  return server.bind_to_port(host, port) ? port : -1;
}

}  // namespace

int main(int argc, char** argv) {
  DevserverConfig config;
  std::string error;
  if (!ParseDevserverArgs(argc, argv, &config, &error)) {
    std::fprintf(stderr, "velnora-devserver: %s\n", error.c_str());
    std::fprintf(stderr,
                 "usage: velnora-devserver [--config FILE] [--host H] [--port N] [--http-port N]\n"
                 "       [--ca-dir DIR] [--content-root DIR] [--rate-limit B/s] [--worker-threads N]\n"
                 "       [--server-cert good|expired|not_yet_valid|wrong_name] [--date-offset SECONDS]\n");
    return 2;
  }
  if (config.ca_dir.empty()) config.ca_dir = (std::filesystem::temp_directory_path() / "velnora-devserver-ca").string();

  // Every thread started below inherits this mask; the main thread takes the
  // stop signals with sigwait and shuts the listeners down.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TestCaFiles ca;
  if (!PrepareTestCa(config.ca_dir, &ca, &error, config.server_cert)) {
    std::fprintf(stderr, "velnora-devserver: %s\n", error.c_str());
    return 1;
  }
  ContentService content(config);
  httplib::SSLServer https(ca.server_cert.c_str(), ca.server_key.c_str());
  if (!https.is_valid()) {
    std::fprintf(stderr, "velnora-devserver: TLS setup failed\n");
    return 1;
  }
  Configure(https, config, content);
  const int port = Bind(https, config.host, config.port);
  if (port <= 0) {
    std::fprintf(stderr, "velnora-devserver: cannot listen on %s:%d\n", config.host.c_str(), config.port);
    return 1;
  }
  std::unique_ptr<httplib::Server> http;
  int http_port = -1;
  if (config.http_port >= 0) {
    http = std::make_unique<httplib::Server>();
    Configure(*http, config, content);
    http_port = Bind(*http, config.host, config.http_port);
    if (http_port <= 0) {
      std::fprintf(stderr, "velnora-devserver: cannot listen on %s:%d\n", config.host.c_str(), config.http_port);
      return 1;
    }
  }

  std::thread https_listener([&] { https.listen_after_bind(); });
  std::thread http_listener;
  if (http) http_listener = std::thread([&] { http->listen_after_bind(); });

  if (http) {
    std::printf("listening port=%d ca=%s http_port=%d\n", port, ca.ca_cert.c_str(), http_port);
  } else {
    std::printf("listening port=%d ca=%s\n", port, ca.ca_cert.c_str());
  }
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  devserver::EndStalls();
  https.stop();
  if (http) http->stop();
  https_listener.join();
  if (http_listener.joinable()) http_listener.join();
  return 0;
}
