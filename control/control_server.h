// The HTTP control API: what the operator does at the windows, for a
// program. Served on 127.0.0.1 only, with JSON bodies; every request is one
// unit of work under the station lock and goes through the same core
// operations as the windows, with the same checks.
//
// control/ in parts: the HTTP server (http_server.*: connections, limits,
// the token), the route table and the request helpers (route_table.*), the
// station's routes (station_routes.cpp), the file routes (file_routes.cpp:
// capture, record, replay), the referee's routes (referee_routes.cpp: the
// master's books reconciled), the event feed (event_feed.*: traffic,
// events, wait), the JSON names (station_json.*) and GET /metrics beside
// the API (metrics.*).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/program_runner.h"
#include "control/event_feed.h"
#include "control/http_server.h"
#include "control/metrics.h"
#include "control/route_table.h"

namespace vak {

class Simulator;

inline constexpr const char* kControlPrefix = "/api/v1";

struct ControlSettings {
  // Every request must carry "Authorization: Bearer <token>" when not empty.
  std::string token;
  // Asked by POST /shutdown before its answer is written: the front end
  // only queues the orderly shutdown, which stops the server (letting that
  // answer go out) and then the station. Must not block.
  std::function<void()> requestShutdown;
  HttpLimits limits;
};

class ControlServer {
 public:
  ControlServer(Simulator& simulator, ControlSettings settings);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port) and serves on a thread of its
  // own. False, with the reason in `error`, when the port cannot be had.
  bool Start(uint16_t port, std::string* error) { return Bind(port, error) && Serve(); }
  // The same in two steps: the port is had first, before the station starts.
  bool Bind(uint16_t port, std::string* error);
  bool Serve();
  uint16_t Port() const { return http_.Port(); }

  // Ends the event streams and the long polls, stops serving, and stops
  // listening to the station. Only the first call acts.
  void Stop();

 private:
  Simulator& simulator_;
  ControlSettings settings_;
  EventFeed feed_;
  MetricsRecorder metrics_;
  RouteTable routes_;
  HttpServer http_;
  bool bound_ = false;
  bool listening_ = false;
  bool stopped_ = false;
};

// The control API as the program runs it beside the link, on 127.0.0.1:`port`
// (0: a free port).
std::unique_ptr<ProgramService> MakeControlService(Simulator& simulator, ControlSettings settings,
                                                   uint16_t port);

// The routes of each part, added to `routes` under kControlPrefix.
void AddStationRoutes(RouteTable& routes, Simulator& simulator, EventFeed& feed,
                      std::function<void()> requestShutdown);
void AddFileRoutes(RouteTable& routes, Simulator& simulator);
void AddRefereeRoutes(RouteTable& routes, Simulator& simulator);
void AddAutopilotRoutes(RouteTable& routes, Simulator& simulator);

}  // namespace vak
