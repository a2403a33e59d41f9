// What both programs, with windows and without, do around the simulator:
// the control token read first, the simulator built from the options, a
// service beside the link (the control API) bound before start-up so a
// refusal changes nothing, served and announced after it, and stopped
// before the shutdown. The end signals are taken by one thread of the
// program's choosing.
#pragma once

#include <memory>
#include <string>

#include "app/options.h"
#include "app/startup.h"

namespace vak {

// A server the program runs beside the link with the master.
class ProgramService {
 public:
  virtual ~ProgramService() = default;
  // Has its port; false, with the reason in `error`, when it cannot.
  virtual bool Bind(std::string* error) = 0;
  virtual void Serve() = 0;
  // Where it is reached, as announced: "http://127.0.0.1:8080/api/v1".
  virtual std::string Address() const = 0;
  // Stops serving; only the first call acts.
  virtual void Stop() = 0;
};

// Reads the control token from its file when the options name one, first
// thing. False, said on standard error, when it cannot be read.
bool ReadProgramToken(const ProgramOptions& options, std::string* token);

// Owns the simulator and the service: made after the view the simulator
// tells, so that it ends before it.
class ProgramRunner {
 public:
  explicit ProgramRunner(const ProgramOptions& options) : options_(options) {}
  ProgramRunner(const ProgramRunner&) = delete;
  ProgramRunner& operator=(const ProgramRunner&) = delete;

  // Builds the simulator once, over `view`, with `seams` set from the options.
  Simulator& Build(StationView& view, StartupSeams seams);
  Simulator& GetSimulator() { return *simulator_; }

  // Binds `service` before start-up. False, said on standard error, when
  // its port cannot be had.
  bool Bind(std::unique_ptr<ProgramService> service);
  bool HasService() const { return service_ != nullptr; }

  // After start-up: serves, tells the endpoints when the options ask,
  // writes the ready file when one is named, and tells the service manager
  // (systemd) that the program is ready, with the endpoints as its status.
  void Serve();

  // Before the shutdown: the service manager hears that the program stops;
  // a clock advance still running ends after its current step (so the
  // stop waits for a few ticks, not for a day of them), then the service
  // stops, so no request arrives during the shutdown.
  void StopServing();

 private:
  // "udp://127.0.0.1:21000".
  std::string MasterAddress() const;
  // The ready file's text: {"pid", "master_port", "control_url"} (null
  // without the control API).
  std::string ReadyText() const;

  const ProgramOptions& options_;
  std::unique_ptr<Simulator> simulator_;
  std::unique_ptr<ProgramService> service_;
};

// Writes `text` to `path` whole: into a file beside it, renamed over it.
// False, with the reason in `error`, when it cannot.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error);

// Blocks SIGTERM and SIGINT in the calling thread and every thread started
// after, so that only WaitForEndSignal receives them. Call first in main.
void BlockEndSignals();

// Returns once SIGTERM or SIGINT has come (or is sent to the waiting thread).
void WaitForEndSignal();

}  // namespace vak
