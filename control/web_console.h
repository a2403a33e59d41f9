// The operator console in a browser: a single page with its script, style
// sheet and icon, built into the program from control/web/ and served on
// the control port at "/" and "/console/...", with no token asked (they hold
// no secret: the page asks for the token before it calls the API).
#pragma once

#include <cstddef>
#include <string_view>

#include "control/route_table.h"

namespace vak {

// One file of the console as built into the program.
struct WebFile {
  std::string_view Path;         // as served: "/", "/console/console.js"
  std::string_view ContentType;  // with its charset for text
  std::string_view Body;
};

// Every file, the page first; generated from control/web/ at build time.
const WebFile* WebFiles(size_t* count);

// GET of each file, open to anyone who reaches the port.
void AddConsoleRoutes(RouteTable& routes);

}  // namespace vak
