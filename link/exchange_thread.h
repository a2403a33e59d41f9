// The exchange with the master: one worker thread that receives every
// datagram, shows it in the traffic monitor, has it decoded and dispatched,
// and logs, sends and shows the reply. One reply (or none) per datagram, in
// arrival order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace vak {

class Server;
class Station;
class TrafficLog;

// Texts of the exchange, bytes as sent and shown.
inline constexpr const char* kRxPrefix = "RX: ";
inline constexpr const char* kTxPrefix = "TX: ";
inline constexpr const char* kLrc1Error = "Erro LRC1";
inline constexpr const char* kLrc2Error = "Erro LRC2";
inline constexpr const char* kReceiveErrorReply = "ERRO AO RECEBER DADOS DA MASTER";
inline constexpr const char* kSendFailedLine = "ERRO AO ENVIAR RESPOSTA";

class ThreadSimuladorBomba {
 public:
  // Created suspended: nothing runs until Resume.
  ThreadSimuladorBomba(Station& station, Server& server, TrafficLog& log);
  // Terminates the thread if it still runs.
  ~ThreadSimuladorBomba();
  ThreadSimuladorBomba(const ThreadSimuladorBomba&) = delete;
  ThreadSimuladorBomba& operator=(const ThreadSimuladorBomba&) = delete;

  // Starts the exchange; the endpoint must be open. Only the first call acts.
  void Resume();

  // Stops the exchange and waits for the thread to end. The owner closes the
  // endpoint first; Terminate closes it as well, so the blocked receive
  // always wakes. Nothing the thread uses may be freed before this returns.
  void Terminate();

  // One cycle after a successful receive: shows the datagram, checks the
  // acknowledgement, decodes, dispatches, and logs, sends and shows the
  // reply, all under the station lock. `length` bytes of `data` (at most
  // 4096) become the station's RxBuffer; a length below 1 does nothing.
  void HandleDatagram(const uint8_t* data, int32_t length);

  // True while the thread cycles; false before Resume, after Terminate and
  // once a failed receive has stopped it.
  bool Running() const { return running_.load(); }

 private:
  void Execute();
  void HandleCurrentDatagram();
  void AcknowledgeFromRaw();
  void AnswerFrame();
  void SendReply();
  // Sends the text and, once it is sent, tells the listeners.
  bool SendText(const std::string& text);

  Station& station_;
  Server& server_;
  TrafficLog& log_;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  // The datagram being handled, whole, and the module it names (-1: none).
  std::string received_;
  int requestModule_ = -1;
};

}  // namespace vak
