/*
 * Joins the HTTP server, the routes, the event feed and the metrics into one control server, and
 * wraps it as a service the program can run. The calls go Bind, Serve, Stop, and three flags hold
 * that order: Serve needs a bound port, and nothing starts again after Stop. Station events reach
 * the feed and the metrics only between Serve and Stop.
 */
#include "control/control_server.h"

#include "app/startup.h"
#include "control/web_console.h"

namespace vak {

// The feed's callback uses http_, which is built last; this works because the feed is not a
// station listener until Serve.
ControlServer::ControlServer(Simulator& simulator, ControlSettings settings)
    : simulator_(simulator),
      settings_(std::move(settings)),
      feed_([this](bool state, unsigned types) { http_.NotifyChanged(state, types); }),
      metrics_([&simulator] { return simulator.Time().NowMs(); }),
      http_(routes_, settings_.token, settings_.limits,
            [this](int status) { metrics_.CountApiAnswer(status); }) {
  AddStationRoutes(routes_, simulator_, feed_, settings_.requestShutdown);
  AddFileRoutes(routes_, simulator_);
  AddRefereeRoutes(routes_, simulator_);
  AddAutopilotRoutes(routes_, simulator_);
  AddMetricsRoute(routes_, simulator_, metrics_);
  AddConsoleRoutes(routes_);
}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Bind(uint16_t port, std::string* error) {
  // A failed Bind leaves bound_ false, so another port may be tried.
  if (bound_ || stopped_) return false;
  bound_ = http_.Bind(port, error);
  return bound_;
}

bool ControlServer::Serve() {
  if (!bound_ || listening_ || stopped_) return false;
  simulator_.GetStation().AddListener(&feed_);
  simulator_.GetStation().AddListener(&metrics_);
  listening_ = true;
  http_.Serve();
  return true;
}

namespace {

class ControlService : public ProgramService {
 public:
  ControlService(Simulator& simulator, ControlSettings settings, uint16_t port)
      : server_(simulator, std::move(settings)), port_(port) {}
  bool Bind(std::string* error) override { return server_.Bind(port_, error); }
  void Serve() override { server_.Serve(); }
  std::string Address() const override {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + kControlPrefix;
  }
  void Stop() override { server_.Stop(); }

 private:
  ControlServer server_;
  uint16_t port_;
};

}  // namespace

std::unique_ptr<ProgramService> MakeControlService(Simulator& simulator, ControlSettings settings,
                                                   uint16_t port) {
  return std::make_unique<ControlService>(simulator, std::move(settings), port);
}

// stopped_ is set first, so the destructor's call after an explicit Stop does nothing. The
// listeners come off after the HTTP server has stopped, and only if Serve had added them.
void ControlServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  http_.Stop();
  if (listening_) {
    simulator_.GetStation().RemoveListener(&feed_);
    simulator_.GetStation().RemoveListener(&metrics_);
  }
}

}  // namespace vak
