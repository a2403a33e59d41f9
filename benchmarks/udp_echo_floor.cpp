// The floor of benchmarks/poll_cpu.sh: the least CPU any program can spend
// on one poll of the master on this machine. A blocking receive on a UDP
// socket of 127.0.0.1 and a fixed reply sent back, nothing else: no
// decoding, no station, no log, no windows. What it costs per poll is the
// machine's price of waking a thread blocked in its receive and of two
// system calls, which the simulator pays on every poll as well.
//
//   build/udp_echo_floor [PORT]
//
// PORT 0 (the default) takes a free port. Prints
// "master: udp://127.0.0.1:PORT" once it listens, as the simulator does,
// and answers every datagram until SIGTERM or SIGINT, then exits 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/udp_master.h"

namespace {

// A module's status reply (module 1, pumps at rest), of the size the
// simulator sends to the poll the benchmark's master repeats.
constexpr unsigned char kReply[] = {0x02, '1', 0xF6, '0', '1', 0xF4, '3', '1', '0', '0', 0xF0, 'C', '2', 0x03};

volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "udp_echo_floor: bad port %s\n", argv[1]);
    return 2;
  }
  // Without SA_RESTART a signal ends the blocked receive with EINTR.
  struct sigaction stop {};
  stop.sa_handler = RequestStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  const int fd = vak::testing_support::BoundLoopbackSocket(static_cast<uint16_t>(port));
  if (fd < 0) {
    std::fprintf(stderr, "udp_echo_floor: %s\n", std::strerror(errno));
    return 3;
  }
  std::printf("master: udp://127.0.0.1:%u\n", vak::testing_support::BoundPort(fd));
  std::fflush(stdout);

  const std::string_view reply(reinterpret_cast<const char*>(kReply), sizeof kReply);
  if (!vak::testing_support::AnswerEveryDatagram(fd, reply, [] { return stopRequested != 0; })) {
    std::fprintf(stderr, "udp_echo_floor: %s\n", std::strerror(errno));
    return 1;
  }
  close(fd);
  return 0;
}
