// One request to a running program's control API on 127.0.0.1, for tests
// that run the real program.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "control/control_server.h"

namespace vak::testing_support {

struct ControlAnswer {
  int status = 0;  // 0 when no answer came
  nlohmann::json body;
  std::string wwwAuthenticate;  // the WWW-Authenticate header; empty without one
};

// A GET, or a POST with `body` (POSTs always carry one); `authorization`
// is the header's value, when not empty.
inline ControlAnswer CallControl(int port, const std::string& method, const std::string& path,
                                 const std::string& body = "{}", const std::string& authorization = "") {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  httplib::Headers headers;
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  const std::string target = std::string(kControlPrefix) + path;
  httplib::Result result = method == "GET" ? client.Get(target.c_str(), headers)
                                           : client.Post(target.c_str(), headers, body, "application/json");
  ControlAnswer answer;
  if (!result) return answer;
  answer.status = result->status;
  answer.body = nlohmann::json::parse(result->body, nullptr, false);
  answer.wwwAuthenticate = result->get_header_value("WWW-Authenticate");
  return answer;
}

}  // namespace vak::testing_support
