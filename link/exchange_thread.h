// The exchange with the master: one worker thread that receives every
// datagram, shows it in the traffic monitor, has it decoded and dispatched,
// and logs, sends and shows the reply. One reply (or none) per datagram, in
// arrival order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "link/answer.h"

namespace vak {

class UdpEndpoint;
class Station;
class TrafficLog;

inline constexpr const char* kReceiveErrorReply = "ERRO AO RECEBER DADOS DA MASTER";

class ExchangeThread {
 public:
  // Created suspended: nothing runs until Resume. With `faults`, replies
  // meet the faults set for their module on the way out.
  ExchangeThread(Station& station, UdpEndpoint& server, TrafficLog& log,
                       LinkFaults* faults = nullptr);
  // Terminates the thread if it still runs.
  ~ExchangeThread();
  ExchangeThread(const ExchangeThread&) = delete;
  ExchangeThread& operator=(const ExchangeThread&) = delete;

  // Starts the exchange; the endpoint must be open. Only the first call acts.
  void Resume();

  // Stops the exchange and waits for the thread to end. The owner closes the
  // endpoint first; Terminate closes it as well, so the blocked receive
  // always wakes. Nothing the thread uses may be freed before this returns.
  void Terminate();

  // One cycle after a successful receive: the datagram answered under the
  // station lock (AnswerDatagram), then the reply logged and sent without
  // it, then shown. A length below 1 does nothing.
  void HandleDatagram(const uint8_t* data, int32_t length);

  // True while the thread cycles; false before Resume, after Terminate and
  // once a failed receive has stopped it.
  bool Running() const { return running_.load(); }

  // Datagrams received and handled to the end, reply sent and shown.
  uint64_t Cycles() const { return cycles_.load(); }

 private:
  void Execute();
  // Puts a reply on the wire as its fault decision says: now, or behind the
  // replies already waiting, once its delay has passed.
  void Transmit(const FaultDecision& wire, const LinkEnds& to);
  bool SendCopies(const FaultDecision& wire, const LinkEnds& to);
  void DelayLoop();

  Station& station_;
  UdpEndpoint& server_;
  TrafficLog& log_;
  LinkFaults* faults_;
  std::thread thread_;

  // Delayed replies, in the order they must go out.
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    FaultDecision wire;
    LinkEnds to;
  };
  std::mutex delayMutex_;
  std::condition_variable delayWake_;
  std::deque<Delayed> delayed_;
  bool delayStop_ = false;
  std::thread delayThread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> cycles_{0};
};

}  // namespace vak
