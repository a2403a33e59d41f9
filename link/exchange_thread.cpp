#include "link/exchange_thread.h"

#include <array>

#include "link/answer.h"
#include "link/udp_endpoint.h"
#include "simulation/station.h"
#include "storage/traffic_log.h"

namespace vak {

ExchangeThread::ExchangeThread(Station& station, UdpEndpoint& server, TrafficLog& log,
                                           LinkFaults* faults)
    : station_(station), server_(server), log_(log), faults_(faults) {}

ExchangeThread::~ExchangeThread() { Terminate(); }

void ExchangeThread::Resume() {
  if (thread_.joinable() || stopRequested_.load()) return;
  running_.store(true);
  thread_ = std::thread([this] { Execute(); });
}

void ExchangeThread::Terminate() {
  stopRequested_.store(true);
  {
    // Replies still held back are not sent: the link is going down.
    std::lock_guard guard(delayMutex_);
    delayStop_ = true;
    delayed_.clear();
  }
  delayWake_.notify_all();
  if (delayThread_.joinable()) delayThread_.join();
  if (!thread_.joinable()) return;
  server_.Close();
  thread_.join();
}

void ExchangeThread::Execute() {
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

void ExchangeThread::HandleDatagram(const uint8_t* data, int32_t length) {
  if (length < 1) return;
  const LinkEnds ends = server_.Ends();
  const std::optional<Answer> answer =
      AnswerDatagram(station_, std::span(data, static_cast<size_t>(length)), ends, faults_);
  if (!answer) return;
  // Built under the station lock; logged and sent without it, so no tick
  // or operator action waits behind the file or the socket. The log line
  // goes first, so a reply whose sending fails is still on file.
  if (answer->frame) log_.WriteLogFile(kTxPrefix + answer->bytes);
  if (answer->wire.Marks.empty()) {
    AnswerSent(station_, *answer, server_.Send(answer->bytes));
    return;
  }
  // A fault injected on purpose: the station and its monitor see the reply
  // as built and sent, as they would on a real line.
  Transmit(answer->wire, ends);
  AnswerSent(station_, *answer, true);
}

bool ExchangeThread::SendCopies(const FaultDecision& wire, const LinkEnds& to) {
  bool sent = true;
  for (int copy = 0; copy < wire.Copies; ++copy) sent = server_.SendTo(wire.Bytes, to) && sent;
  return sent;
}

void ExchangeThread::Transmit(const FaultDecision& wire, const LinkEnds& to) {
  if (!wire.Send) return;
  std::unique_lock guard(delayMutex_);
  if (wire.DelayMs == 0 && delayed_.empty()) {
    guard.unlock();
    SendCopies(wire, to);
    return;
  }
  if (delayStop_) return;
  // Later replies keep their order: none goes out before one held back.
  auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(wire.DelayMs);
  if (!delayed_.empty()) due = std::max(due, delayed_.back().due);
  delayed_.push_back({due, wire, to});
  if (!delayThread_.joinable()) delayThread_ = std::thread([this] { DelayLoop(); });
  guard.unlock();
  delayWake_.notify_all();
}

void ExchangeThread::DelayLoop() {
  std::unique_lock guard(delayMutex_);
  while (!delayStop_) {
    if (delayed_.empty()) {
      delayWake_.wait(guard);
      continue;
    }
    const auto due = delayed_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      delayWake_.wait_until(guard, due);
      continue;
    }
    Delayed next = std::move(delayed_.front());
    // Sent while still first in the queue, so a reply arriving meanwhile
    // queues behind it instead of overtaking it.
    guard.unlock();
    SendCopies(next.wire, next.to);
    guard.lock();
    if (!delayed_.empty()) delayed_.pop_front();
  }
}

}  // namespace vak
