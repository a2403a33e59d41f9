#include "platform/service_manager.h"

#include <systemd/sd-daemon.h>

namespace vak {

bool NotifyServiceManager(const std::string& state) {
  // The variable stays set: the stopping notice comes later from this
  // same process.
  return sd_notify(0, state.c_str()) > 0;
}

}  // namespace vak
