#include "control/web_console.h"

#include <string>

namespace vak {

void AddConsoleRoutes(RouteTable& routes) {
  size_t count = 0;
  const WebFile* files = WebFiles(&count);
  for (size_t i = 0; i < count; ++i) {
    const WebFile& file = files[i];
    routes.Add(
        "GET", std::string(file.Path),
        [&file](const ApiRequest&) {
          ApiResponse response;
          response.body = std::string(file.Body);
          response.contentType = std::string(file.ContentType);
          // Asked again at every load, so a new program's page is never
          // mixed with an old one's script.
          response.headers.emplace_back("Cache-Control", "no-cache");
          return response;
        },
        RouteRuns::AtOnce, RouteAccess::Open);
  }
}

}  // namespace vak
