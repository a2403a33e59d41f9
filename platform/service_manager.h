// Notices to the service manager (systemd) of a program started as a
// service of Type=notify: when it is ready, what it serves, when it stops.
#pragma once

#include <string>

namespace vak {

// Sends `state` ("READY=1\nSTATUS=...") to the socket NOTIFY_SOCKET names.
// Nothing happens without it. True when the notice was sent; a service
// manager that does not listen is no reason to stop, so callers may
// ignore the result.
bool NotifyServiceManager(const std::string& state);

}  // namespace vak
