/*
 * Carries a simulator and an optional service through the life of the process, and tells the
 * outside world where they serve. Build has to come before Serve, because the announced addresses
 * are read from the simulator's endpoint, and that endpoint must already be open. The same
 * addresses go to standard output, the ready file and the service manager. The end signals are
 * first blocked and later waited for, both with one shared set.
 */
#include "app/program_runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <iostream>

#include "platform/service_manager.h"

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
  // Applied before the construction, since the simulator's constructor already reads the clock and
  // log folder settings.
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
  // Kept only once bound; a refused service is destroyed on return and HasService stays false.
  service_ = std::move(service);
  return true;
}

void ProgramRunner::Serve() {
  // Serving starts before any announcement, so whoever reads the address can connect at once.
  if (service_) service_->Serve();
  if (options_.AnnouncesEndpoints()) {
    std::cout << "master: " << MasterAddress() << std::endl;
    if (service_) std::cout << "control: " << service_->Address() << std::endl;
  }
  if (!options_.readyFile.empty()) {
    std::string error;
    // A failure is only reported; the program goes on serving.
    if (!WriteWholeFile(options_.readyFile, ReadyText(), &error)) SayRefusal(error);
  }
  // Under systemd (Type=notify), `systemctl start` returns here, and
  // `systemctl status` shows where the instance serves.
  std::string status = "master: " + MasterAddress();
  if (service_) status += ", control: " + service_->Address();
  NotifyServiceManager("READY=1\nSTATUS=" + status);
}

std::string ProgramRunner::MasterAddress() const {
  // The endpoint is asked for the port, not the options, as --port 0 leaves the choice to the
  // system.
  return "udp://127.0.0.1:" + std::to_string(simulator_->Endpoint().BoundPort());
}

std::string ProgramRunner::ReadyText() const {
  const std::string control = service_ ? "\"" + service_->Address() + "\"" : "null";
  return "{\"pid\": " + std::to_string(::getpid()) +
         ", \"master_port\": " + std::to_string(simulator_->Endpoint().BoundPort()) +
         ", \"control_url\": " + control + "}\n";
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error) {
  // Written beside it and renamed, so a reader finds the whole file or none.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0;
  // A write may take only part of the text: if 60 of 100 bytes go out, the next round sends 40
  // from offset 60. An empty text skips the loop and still gives an empty file.
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // A delayed write error can surface at close, so a failed close also prevents the rename.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  *error = "cannot write the ready file " + path + ": " + std::strerror(errno);
  if (fd >= 0) ::unlink(temporary.c_str());
  return false;
}

void ProgramRunner::StopServing() {
  NotifyServiceManager("STOPPING=1\nSTATUS=stopping: saving the pump data file");
  if (simulator_) simulator_->StopClock();
  if (service_) service_->Stop();
}

void BlockEndSignals() {
  const sigset_t set = EndSignals();
  // A blocked signal stays pending, so one that comes before the wait begins still ends it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForEndSignal() {
  const sigset_t set = EndSignals();
  int received = 0;
  // sigwait returns an error number on failure, and the wait then starts again.
  while (sigwait(&set, &received) != 0) {
  }
}

}  // namespace vak
