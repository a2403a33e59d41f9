// The control API described in OpenAPI 3, as served at /api/v1/openapi.json.
#pragma once

#include <string>

namespace vak {

const std::string& OpenApiDocument();

}  // namespace vak
