#include "link/udp_endpoint.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/udp_master.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::RecordingView;
using testing_support::UdpMaster;

constexpr uint8_t kStaleByte = 0xA5;

// The local address of the UDP socket bound to `port`, as the kernel lists
// it ("0100007F" is 127.0.0.1), or empty when no socket holds the port.
std::string KernelLocalAddress(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0) {
      return local.substr(0, local.size() - 5);
    }
  }
  return "";
}

// Waits until the thread `task` of this process sits in recvfrom, as the
// kernel reports its current system call.
void WaitUntilBlockedInReceive(pid_t task) {
  const std::string path = "/proc/self/task/" + std::to_string(task) + "/syscall";
  for (;;) {
    std::ifstream current(path);
    long number = -1;
    if (current >> number && number == SYS_recvfrom) return;
    std::this_thread::yield();
  }
}

class OpenServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Open(0));
    port = server.BoundPort();
    ASSERT_NE(port, 0);
    buffer.fill(kStaleByte);
  }

  // Receives one datagram on the server and returns its bytes.
  std::string ReceiveOne() {
    int32_t length = -2;
    EXPECT_TRUE(server.Receive(buffer.data(), length));
    if (length < 0) return "";
    return std::string(buffer.begin(), buffer.begin() + length);
  }

  RecordingView view;
  UdpEndpoint server{&view};
  uint16_t port = 0;
  std::array<uint8_t, kReceiveBufferSize> buffer{};
};

TEST_F(OpenServer, BindsToTheLoopbackAddressOnly) {
  EXPECT_EQ(KernelLocalAddress(port), "0100007F");
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(server.LastError(), "");
}

TEST_F(OpenServer, ReceivesIntoAZeroFilledBufferAndAnswersTheSender) {
  UdpMaster master;
  ASSERT_TRUE(master.SendTo(port, "\x02" "1\xF6" "01"));
  EXPECT_EQ(ReceiveOne(), "\x02" "1\xF6" "01");
  for (size_t i = 5; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;

  // Only the bytes before the first zero byte go out.
  const char text[] = "xyz\0tail";
  ASSERT_TRUE(server.Send(text));
  EXPECT_EQ(master.Receive(), "xyz");
}

TEST_F(OpenServer, EmptyDatagramIsSuccessWithLengthZero) {
  UdpMaster master;
  ASSERT_TRUE(master.SendTo(port, ""));
  int32_t length = -2;
  EXPECT_TRUE(server.Receive(buffer.data(), length));
  EXPECT_EQ(length, 0);
  for (uint8_t byte : buffer) ASSERT_EQ(byte, 0);
}

TEST_F(OpenServer, FullSizeDatagramHasNoTerminatorAndLongerOnesAreCut) {
  UdpMaster master;
  std::string full(kReceiveBufferSize, 'x');
  full.front() = 'a';
  full.back() = 'z';
  ASSERT_TRUE(master.SendTo(port, full));
  EXPECT_EQ(ReceiveOne(), full);

  // A datagram beyond the buffer keeps its first 4096 bytes, and the
  // endpoint stays open for the next one.
  ASSERT_TRUE(master.SendTo(port, full + "overflow"));
  EXPECT_EQ(ReceiveOne(), full);
  ASSERT_TRUE(master.SendTo(port, "next"));
  EXPECT_EQ(ReceiveOne(), "next");
}

TEST_F(OpenServer, RepliesFollowTheLatestSender) {
  UdpMaster first, second;
  ASSERT_TRUE(first.SendTo(port, "from first"));
  ASSERT_TRUE(second.SendTo(port, "from second"));
  EXPECT_EQ(ReceiveOne(), "from first");
  EXPECT_EQ(ReceiveOne(), "from second");
  ASSERT_TRUE(server.Send("reply 1"));
  ASSERT_TRUE(server.Send("reply 2"));  // no new datagram: still the second sender
  EXPECT_EQ(second.Receive(), "reply 1");
  EXPECT_EQ(second.Receive(), "reply 2");

  // The first sender got none of them: its next reply is the first it sees.
  ASSERT_TRUE(first.SendTo(port, "again"));
  EXPECT_EQ(ReceiveOne(), "again");
  ASSERT_TRUE(server.Send("reply 3"));
  EXPECT_EQ(first.Receive(), "reply 3");
}

TEST_F(OpenServer, SendWithoutASenderFailsAndLeavesTheEndpointOpen) {
  EXPECT_FALSE(server.Send("nobody"));
  EXPECT_EQ(server.LastError(), "Error transmitting data.");
  UdpMaster master;
  ASSERT_TRUE(master.SendTo(port, "hello"));
  EXPECT_EQ(ReceiveOne(), "hello");
  EXPECT_TRUE(server.Send("back"));
  EXPECT_EQ(master.Receive(), "back");
}

TEST_F(OpenServer, ReceiveAndSendFailAfterClose) {
  UdpMaster master;
  ASSERT_TRUE(master.SendTo(port, "queued before close"));
  EXPECT_TRUE(server.Close());
  EXPECT_TRUE(server.Close());

  int32_t length = 0;
  EXPECT_FALSE(server.Receive(buffer.data(), length));
  EXPECT_EQ(server.LastError(), "Could not receive datagram.");
  for (uint8_t byte : buffer) ASSERT_EQ(byte, 0);
  EXPECT_FALSE(server.Send("late"));
  EXPECT_EQ(server.LastError(), "Error transmitting data.");
  EXPECT_EQ(KernelLocalAddress(port), "");  // the port is free again
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(OpenServer, CloseWakesAReceiveBlockedOnAnotherThread) {
  bool received = true;
  std::string error;
  std::atomic<pid_t> exchangeTask{0};
  std::thread exchange([&] {
    exchangeTask = static_cast<pid_t>(::syscall(SYS_gettid));
    int32_t length = 0;
    received = server.Receive(buffer.data(), length);
    error = server.LastError();
  });
  while (exchangeTask == 0) std::this_thread::yield();
  WaitUntilBlockedInReceive(exchangeTask);
  server.Close();
  exchange.join();
  EXPECT_FALSE(received);
  EXPECT_EQ(error, "Could not receive datagram.");
}

TEST(ServerOpen, PortAlreadyTakenFailsWithCode03) {
  RecordingView view;
  UdpEndpoint first{&view};
  ASSERT_TRUE(first.Open(0));
  const uint16_t taken = first.BoundPort();

  // A second simulator on the same port.
  UdpEndpoint second{&view};
  EXPECT_FALSE(second.Open(taken));
  EXPECT_EQ(second.LastError(), "Could not bind name to socket.");
  EXPECT_EQ(second.BoundPort(), 0);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].title, "Simulador de Bombas");
  EXPECT_EQ(view.messages[0].text, "Ocorreu um Erro - Código: 03");
  EXPECT_EQ(view.messages[0].icon, MessageIcon::Error);

  // Another program holding the port.
  UdpMaster other;
  UdpEndpoint third{&view};
  EXPECT_FALSE(third.Open(other.Port()));
  ASSERT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(view.messages[1].text, "Ocorreu um Erro - Código: 03");

  // The first endpoint is untouched by the failed attempts.
  UdpMaster master;
  ASSERT_TRUE(master.SendTo(taken, "still here"));
  std::array<uint8_t, kReceiveBufferSize> buffer{};
  int32_t length = 0;
  EXPECT_TRUE(first.Receive(buffer.data(), length));
  EXPECT_EQ(length, 10);
}

}  // namespace
}  // namespace vak
