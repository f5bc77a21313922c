// The maker's service endpoints played by the devserver (update service,
// downloader policy, app detail, feedback configuration, log upload).
#pragma once

#include <httplib.h>

#include "tools/velnora-devserver/config.h"

// Adds the service routes to a listener; called once per listener.
void RegisterServiceRoutes(httplib::Server& server, const DevserverConfig& config);
