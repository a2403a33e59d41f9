#include "link/exchange_thread.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "link/frame.h"
#include "link/udp_server.h"
#include "simulation/station.h"
#include "storage/traffic_log.h"

namespace vak {

namespace {

constexpr size_t kAckPosition = 5;      // the fifth body byte, with the STX at 0
constexpr size_t kAddressPosition = 1;  // the address, with the STX at 0
// The bytes of a buffer before its first zero byte, never past its end.
template <typename Buffer>
std::string TextOf(const Buffer& buffer) {
  const auto end = std::find(buffer.begin(), buffer.end(), uint8_t{0});
  return std::string(buffer.begin(), end);
}

// The module a datagram names: the address after its first STX.
int FrameModule(const std::string& bytes) {
  const size_t stx = bytes.find(static_cast<char>(kStx));
  if (stx == std::string::npos || stx + 1 >= bytes.size()) return -1;
  return ModuleOfAddress(static_cast<uint8_t>(bytes[stx + 1]));
}

}  // namespace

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
  }
  running_.store(false);
}

void ThreadSimuladorBomba::HandleDatagram(const uint8_t* data, int32_t length) {
  if (length < 1) return;  // an empty datagram: no line, no answer
  const size_t size = std::min(static_cast<size_t>(length), kRxBufferSize);
  std::lock_guard guard(station_.Lock());
  station_.RxBuffer.fill(0);
  std::memcpy(station_.RxBuffer.data(), data, size);
  received_.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  requestModule_ = FrameModule(received_);
  station_.View().TrafficFrame({station_.Now(), true, requestModule_, received_});
  HandleCurrentDatagram();
}

void ThreadSimuladorBomba::HandleCurrentDatagram() {
  station_.AddMonitorLine(kRxPrefix + TextOf(station_.RxBuffer));
  AcknowledgeFromRaw();
  station_.TxBuffer.fill(0);
  AnswerFrame();
}

// The acknowledgement is checked on the raw datagram, before decoding, so it
// also counts when the checksum is wrong or the module is off-line.
void ThreadSimuladorBomba::AcknowledgeFromRaw() {
  if (station_.RxBuffer[kAckPosition] != kAck) return;
  const int module = ModuleOfAddress(station_.RxBuffer[kAddressPosition]);
  if (module < 0) return;
  ModuleRecord& record = station_.Modules[module];
  if (record.AwaitingAck == 0) return;
  record.AwaitingAck = 0;
  station_.QueueReport(module, 0, StateAcknowledge);
}

void ThreadSimuladorBomba::AnswerFrame() {
  const DecodeResult result = station_.DecodeFrame();
  // An off-line module stays silent, checksum errors included (an accepted
  // frame has just cleared the flag).
  const int module = ModuleOfAddress(station_.FrameBody[0]);
  if (module >= 0 && station_.Modules[module].OffLine == 1) return;

  switch (result) {
    case DecodeLrc1:
      SendText(kLrc1Error);
      break;
    case DecodeLrc2:
      SendText(kLrc2Error);
      break;
    case DecodeOk:
      if (station_.DispatchRequest()) SendReply();
      break;
    case DecodeIgnored:
    case DecodeNoFrame:
      break;
  }
}

// The log line goes first, so a reply whose sending fails is still on file.
void ThreadSimuladorBomba::SendReply() {
  const std::string reply = TextOf(station_.TxBuffer);
  log_.WriteLogFile(kTxPrefix + reply);
  if (!SendText(reply)) station_.AddMonitorLine(kSendFailedLine);
  station_.AddMonitorLine(kTxPrefix + reply);
  // The module of the last status poll now waits for the master's
  // acknowledgement, whatever command this reply answered.
  if (station_.LastPolledModule < kModuleCount) {
    station_.Modules[station_.LastPolledModule].AwaitingAck = 1;
  }
}

bool ThreadSimuladorBomba::SendText(const std::string& text) {
  const bool sent = server_.Send(text.c_str());
  if (sent) station_.View().TrafficFrame({station_.Now(), false, requestModule_, text});
  return sent;
}

}  // namespace vak
