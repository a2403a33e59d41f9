#include "app/program_runner.h"

#include <pthread.h>
#include <signal.h>

#include <iostream>

namespace vak {
namespace {

sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void SayRefusal(const std::string& error) { std::cerr << kExecutableName << ": " << error << "\n"; }

}  // namespace

bool ReadProgramToken(const ProgramOptions& options, std::string* token) {
  if (options.controlTokenFile.empty()) return true;
  std::string error;
  if (ReadControlToken(options.controlTokenFile, *token, error)) return true;
  SayRefusal(error);
  return false;
}

Simulator& ProgramRunner::Build(StationView& view, StartupSeams seams) {
  ApplyOptions(options_, seams);
  simulator_ = std::make_unique<Simulator>(view, seams);
  return *simulator_;
}

bool ProgramRunner::Bind(std::unique_ptr<ProgramService> service) {
  std::string error;
  if (!service->Bind(&error)) {
    SayRefusal(error);
    return false;
  }
  service_ = std::move(service);
  return true;
}

void ProgramRunner::Serve() {
  if (service_) service_->Serve();
  if (!options_.AnnouncesEndpoints()) return;
  std::cout << "master: udp://127.0.0.1:" << simulator_->Endpoint().BoundPort() << std::endl;
  if (service_) std::cout << "control: " << service_->Address() << std::endl;
}

void ProgramRunner::StopServing() {
  if (simulator_) simulator_->StopClock();
  if (service_) service_->Stop();
}

void BlockEndSignals() {
  const sigset_t set = EndSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForEndSignal() {
  const sigset_t set = EndSignals();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
}

}  // namespace vak
