// What the benchmark masters share: the status poll of a module, the check
// of a reply as a master makes it, a master's UDP socket on 127.0.0.1 with
// the kernel's receive stamps, nearest-rank round trips, and the options and
// exit codes both programs take.
//
// A header, not a source file: every benchmarks/*.cpp is a program of its own.
#pragma once

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "simulation/station_model.h"
#include "support/frame_builders.h"
#include "support/udp_master.h"

namespace vak::bench {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFault = 1;   // the run showed a fault of the simulator
inline constexpr int kExitSetup = 2;   // bad arguments, or sockets that could not be set up

// Replies are a hundred bytes at most; anything longer is cut, and broken.
inline constexpr size_t kReceiveLimit = 2048;
inline constexpr size_t kShortestReply = 6;  // STX, address, 0xF0, two LRC digits, ETX
inline constexpr const char* kStatusCommand = "01";
inline constexpr int kMostTimeoutMs = 60000;

// The status poll of `module` (0-based): STX, address, filler, command,
// 0xF0 and the two LRC digits of the exclusive-or from the STX through 0xF0.
inline std::string StatusPoll(int module) {
  return testing_support::RequestFrame(testing_support::Body(module, kStatusCommand));
}

// Whole: a whole frame of the module polled (STX, its address, the data,
// 0xF0, the right LRC digits and the ETX, nothing more). OtherModule: a whole
// frame of another module, a late reply to an earlier poll.
enum class Verdict { Whole, OtherModule, Broken };

// Checked by the master on its own (support/frame_builders.h), not with the
// simulator's code, so that a fault in the core's LRC shows as broken replies
// instead of passing unseen.
inline Verdict CheckReply(std::span<const uint8_t> reply, int module) {
  if (reply.size() < kShortestReply || reply[0] != kStx) return Verdict::Broken;
  const auto end = std::find(reply.begin() + 2, reply.end(), kEndOfData);
  const size_t at = static_cast<size_t>(end - reply.begin());
  if (end == reply.end() || reply.size() != at + 4 || reply.back() != kEtx) return Verdict::Broken;
  if (!testing_support::ReplyLrcOk({reinterpret_cast<const char*>(reply.data()), reply.size()})) {
    return Verdict::Broken;
  }
  if (ModuleOfAddress(reply[1]) < 0) return Verdict::Broken;
  return reply[1] == static_cast<uint8_t>(AddressOf(module)) ? Verdict::Whole : Verdict::OtherModule;
}

inline int64_t WallNanos(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

inline int64_t WallNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return WallNanos(now);
}

inline double Millis(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// A master's socket, connected to the simulator's `port` on 127.0.0.1 so that
// only its replies reach it, with the kernel's receive stamps on: a master
// woken late on a busy machine does not charge its own delay to the
// simulator. `socketFlags` adds to SOCK_CLOEXEC (SOCK_NONBLOCK). -1 when it
// could not be set up, with errno.
inline int OpenMasterSocket(uint16_t port, int socketFlags) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | socketFlags, 0);
  if (fd < 0) return -1;
  const int on = 1;
  const sockaddr_in to = testing_support::Loopback(port);
  if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Received {
  std::span<const uint8_t> bytes;  // in the caller's buffer
  bool truncated = false;          // longer than the buffer: cut
  int64_t arrivedWall = 0;         // the kernel's receive stamp, else when it was read
};

// One datagram, read without waiting; nothing when none was read (errno
// says why: EAGAIN, EINTR, or ECONNREFUSED for an earlier send refused).
inline std::optional<Received> ReceiveStamped(int fd, std::span<uint8_t> buffer) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  iovec io{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
  if (got < 0) return std::nullopt;
  Received received{buffer.first(static_cast<size_t>(got)), (message.msg_flags & MSG_TRUNC) != 0,
                    WallNow()};
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      received.arrivedWall = WallNanos(stamp);
    }
  }
  return received;
}

// A cut datagram is broken whatever it holds.
inline Verdict CheckReply(const Received& received, int module) {
  return received.truncated ? Verdict::Broken : CheckReply(received.bytes, module);
}

struct Spread {
  int64_t p50 = 0, p99 = 0, worst = 0;  // nanoseconds
};

// Nearest-rank percentiles; zeros for no values.
inline Spread SpreadOf(std::vector<int64_t> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto rank = [&](double p) {
    const size_t r = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(r, 1, values.size()) - 1];
  };
  s.p50 = rank(0.50);
  s.p99 = rank(0.99);
  s.worst = values.back();
  return s;
}

inline void AddModulesOption(CLI::App& app, int& modules, const std::string& description) {
  app.add_option("--modules", modules, description)->check(CLI::Range(1, kModuleCount));
}

inline void AddTimeoutOption(CLI::App& app, int& timeoutMs) {
  app.add_option("--timeout-ms", timeoutMs, "A poll without a reply after this long is lost")
      ->check(CLI::Range(1, kMostTimeoutMs));
}

// Reads the command line into the options of `app`; the exit code when the
// program ends here instead (its help asked for, or bad arguments, told on
// standard error).
inline std::optional<int> ParseArguments(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitDone : kExitSetup;
  }
  return std::nullopt;
}

}  // namespace vak::bench
