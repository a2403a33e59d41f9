#include "link/exchange_thread.h"

#include <array>

#include "link/answer.h"
#include "link/udp_server.h"
#include "simulation/station.h"
#include "storage/traffic_log.h"

namespace vak {

ThreadSimuladorBomba::ThreadSimuladorBomba(Station& station, Server& server, TrafficLog& log)
    : station_(station), server_(server), log_(log) {}

ThreadSimuladorBomba::~ThreadSimuladorBomba() { Terminate(); }

void ThreadSimuladorBomba::Resume() {
  if (thread_.joinable() || stopRequested_.load()) return;
  running_.store(true);
  thread_ = std::thread([this] { Execute(); });
}

void ThreadSimuladorBomba::Terminate() {
  stopRequested_.store(true);
  if (!thread_.joinable()) return;
  server_.Close();
  thread_.join();
}

void ThreadSimuladorBomba::Execute() {
  // Received outside the station lock: the thread blocks here between
  // datagrams, and the windows must keep working meanwhile.
  std::array<uint8_t, kReceiveBufferSize> datagram{};
  while (!stopRequested_.load()) {
    int32_t length = 0;
    if (!server_.Receive(datagram.data(), length)) {
      // The endpoint has closed itself, so this answer cannot go out either.
      // The link stays down until the next run: the thread stops here rather
      // than spin on a closed socket, answering and showing nothing more.
      server_.Send(kReceiveErrorReply);
      break;
    }
    HandleDatagram(datagram.data(), length);
    ++cycles_;
  }
  running_.store(false);
}

void ThreadSimuladorBomba::HandleDatagram(const uint8_t* data, int32_t length) {
  if (length < 1) return;
  const std::optional<Answer> answer =
      AnswerDatagram(station_, std::span(data, static_cast<size_t>(length)), server_.Ends());
  if (!answer) return;
  // Built under the station lock; logged and sent without it, so no tick
  // or operator action waits behind the file or the socket. The log line
  // goes first, so a reply whose sending fails is still on file.
  if (answer->frame) log_.WriteLogFile(kTxPrefix + answer->bytes);
  const bool sent = server_.Send(answer->bytes.c_str());
  AnswerSent(station_, *answer, sent);
}

}  // namespace vak
