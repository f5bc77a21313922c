#include "tools/velnora-devserver/services.h"

void RegisterServiceRoutes(httplib::Server& server, const DevserverConfig& config) {
  // The service endpoints are added here by the network layer's work.
  (void)server;
  (void)config;
}
