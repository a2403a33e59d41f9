// A station master that keeps polling one simulator while its manual clock
// is advanced: how long the master waits for its replies while a long
// `POST /api/v1/clock/advance` runs, beside how long it waits without one.
//
// Polls the status of modules 1..M in turn, RATE polls a second in all, one
// request outstanding at a time (the reply, or the timeout, before the next
// poll), for BEFORE seconds; then asks the control API for one advance of MS
// milliseconds from a thread of its own and polls on until the advance's
// answer comes. A poll counts as "during the advance" when it was outstanding
// at any moment between the request and its answer.
//
//   build/advance_master [--rate 1000] [--modules 16] [--before-s 2]
//                        [--ms 86400000] [--timeout-ms 5000] UDP_PORT CONTROL_URL
//
// CONTROL_URL is what the simulator prints, http://127.0.0.1:PORT/api/v1.
// Prints the polls, the answers and the round trip p50, p99 and worst
// without the advance and during it, their ratios, and how long the advance
// took with its answer. Exits 0 after the run; 1 when the advance was not
// answered with 200, a reply was not a whole frame of the module polled, or
// no poll was answered during the advance; 2 for bad arguments or sockets
// that could not be set up.
#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simulation/station_model.h"
#include "udp_poll_master.h"

namespace {

using namespace vak::bench;
using SteadyClock = std::chrono::steady_clock;

constexpr double kDefaultRate = 1000.0;  // polls a second, all modules together
constexpr int kDefaultModules = vak::kModuleCount;
constexpr double kDefaultBeforeSeconds = 2.0;
constexpr int64_t kDefaultAdvanceMs = 86'400'000;  // a day, the most one request takes
constexpr int kDefaultTimeoutMs = 5000;
constexpr size_t kHttpChunk = 4096;
constexpr size_t kPortDigits = 5;
constexpr int kHttpOk = 200;

struct Poll {
  int64_t sentWall = 0;  // CLOCK_REALTIME nanoseconds
  int64_t endWall = 0;   // the reply's arrival (the kernel's stamp), or the timeout
  bool answered = false;
  bool broken = false;
};

// Waits for the reply to the poll just sent, until `deadlineWall`.
void AwaitReply(int fd, int module, int64_t deadlineWall, Poll& poll) {
  uint8_t buffer[kReceiveLimit];
  for (;;) {
    const int64_t left = deadlineWall - WallNow();
    if (left <= 0) break;
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::max<int64_t>(1, left / 1'000'000)));
    if (ready <= 0) continue;
    const std::optional<Received> received = ReceiveStamped(fd, buffer);
    if (!received) continue;  // EAGAIN, EINTR, or an earlier send refused
    const bool whole = CheckReply(*received, module) == Verdict::Whole;
    // A reply of an earlier, timed-out poll is late, not broken: skipped.
    const std::span<const uint8_t> bytes = received->bytes;
    if (!whole && bytes.size() > 1 && bytes[1] != static_cast<uint8_t>(vak::AddressOf(module))) continue;
    poll.endWall = received->arrivedWall;
    poll.answered = whole;
    poll.broken = !whole;
    return;
  }
  poll.endWall = deadlineWall;
}

// Polls at `rate` until `stop` is set; every poll in `polls`.
void PollUntil(int fd, int modules, double rate, int64_t timeoutNs, const std::atomic<bool>& stop,
               std::vector<Poll>& polls) {
  std::vector<std::string> frames;
  for (int m = 0; m < modules; ++m) frames.push_back(StatusPoll(m));
  const auto period =
      std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto due = SteadyClock::now();
  for (int k = 0; !stop.load(); k = (k + 1) % modules) {
    Poll poll;
    poll.sentWall = WallNow();
    const std::string& frame = frames[k];
    if (::send(fd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size())) {
      AwaitReply(fd, k, poll.sentWall + timeoutNs, poll);
    } else {
      poll.endWall = WallNow();
    }
    polls.push_back(poll);
    // On schedule; a master held up by a slow reply goes on from now
    // instead of sending the polls it owes all at once.
    due += period;
    const auto now = SteadyClock::now();
    if (due < now) due = now;
    std::this_thread::sleep_until(due);
  }
}

struct Url {
  uint16_t port = 0;
  std::string path;  // "/api/v1"
};

std::optional<Url> ParseControlUrl(const std::string& text) {
  const std::string prefix = "http://127.0.0.1:";
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  const size_t slash = text.find('/', prefix.size());
  const std::string digits = text.substr(prefix.size(), slash - prefix.size());
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits.empty() || digits.size() > kPortDigits ||
      !std::all_of(digits.begin(), digits.end(), digit)) {
    return std::nullopt;
  }
  const int port = std::stoi(digits);
  if (port < 1 || port > 65535) return std::nullopt;
  return Url{static_cast<uint16_t>(port), slash == std::string::npos ? "" : text.substr(slash)};
}

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One POST with a JSON body on a connection of its own, read to its end.
std::optional<HttpAnswer> PostJson(const Url& url, const std::string& route,
                                   const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(url.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request = "POST " + url.path + route + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(url.port) +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    sent += static_cast<size_t>(n);
  }
  // Read to the headers' end, then the body by its length (or to the close).
  const std::string blankLine = "\r\n\r\n";
  const std::string lengthHeader = "\r\ncontent-length:";
  std::string answer;
  char chunk[kHttpChunk];
  size_t bodyAt = std::string::npos;
  std::optional<size_t> length;
  while (bodyAt == std::string::npos || !length || answer.size() < bodyAt + *length) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<size_t>(n));
    const size_t end = answer.find(blankLine);
    if (bodyAt == std::string::npos && end != std::string::npos) {
      bodyAt = end + blankLine.size();
      std::string headers = answer.substr(0, end);
      for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = headers.find(lengthHeader);
      if (at != std::string::npos) length = std::stoul(headers.substr(at + lengthHeader.size()));
    }
  }
  ::close(fd);
  // "HTTP/1.1 200 OK": the status after the version and a space.
  const std::string version = "HTTP/1.";
  const size_t statusAt = version.size() + 2;
  if (answer.rfind(version, 0) != 0 || answer.size() <= statusAt) return std::nullopt;
  HttpAnswer result;
  result.status = std::atoi(answer.c_str() + statusAt);
  if (bodyAt != std::string::npos) result.body = answer.substr(bodyAt);
  return result;
}

struct Figures {
  size_t polls = 0, answered = 0, lost = 0, broken = 0;
  double p50 = 0, p99 = 0, worst = 0;  // milliseconds
};

// The counts of the polls, and the percentiles of the answered ones' round
// trips.
Figures FiguresOf(const std::vector<Poll>& polls) {
  Figures f;
  std::vector<int64_t> trips;
  for (const Poll& p : polls) {
    ++f.polls;
    if (p.answered) {
      ++f.answered;
      trips.push_back(std::max<int64_t>(0, p.endWall - p.sentWall));
    } else if (p.broken) {
      ++f.broken;
    } else {
      ++f.lost;
    }
  }
  const Spread spread = SpreadOf(std::move(trips));
  f.p50 = Millis(spread.p50);
  f.p99 = Millis(spread.p99);
  f.worst = Millis(spread.worst);
  return f;
}

void PrintRow(const char* name, const Figures& s) {
  std::printf("  %-16s %7zu %9zu %6zu %7zu %9.3f %9.3f %9.3f\n", name, s.polls, s.answered, s.lost,
              s.broken, s.p50, s.p99, s.worst);
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Polls a simulator's modules while one long clock advance runs, and prints the "
               "round trips during the advance beside those without it.",
               "advance_master"};
  int udpPort = 0;
  std::string controlUrl;
  double rate = kDefaultRate;
  int modules = kDefaultModules;
  double beforeSeconds = kDefaultBeforeSeconds;
  int64_t advanceMs = kDefaultAdvanceMs;
  int timeoutMs = kDefaultTimeoutMs;
  app.add_option("udp_port", udpPort, "The simulator's master port on 127.0.0.1")
      ->required()
      ->check(CLI::Range(1, 65535));
  app.add_option("control_url", controlUrl, "The control API, http://127.0.0.1:PORT/api/v1")
      ->required();
  app.add_option("--rate", rate, "Polls a second, all modules together")
      ->check(CLI::PositiveNumber);
  AddModulesOption(app, modules, "Modules polled, from module 1 on");
  app.add_option("--before-s", beforeSeconds, "How long to poll before the advance")
      ->check(CLI::PositiveNumber);
  app.add_option("--ms", advanceMs, "The advance's milliseconds")
      ->check(CLI::Range(int64_t{0}, kDefaultAdvanceMs));
  AddTimeoutOption(app, timeoutMs);
  if (const std::optional<int> exitCode = ParseArguments(app, argc, argv)) return *exitCode;
  const std::optional<Url> url = ParseControlUrl(controlUrl);
  if (!url) {
    std::fprintf(stderr, "advance_master: the control URL must be http://127.0.0.1:PORT/...\n");
    return kExitSetup;
  }
  const int fd = OpenMasterSocket(static_cast<uint16_t>(udpPort), 0);
  if (fd < 0) {
    std::fprintf(stderr, "advance_master: no socket for port %d: %s\n", udpPort,
                 std::strerror(errno));
    return kExitSetup;
  }

  std::atomic<bool> stop{false};
  std::vector<Poll> polls;
  const int64_t timeoutNs = int64_t{timeoutMs} * 1'000'000;
  std::thread master([&] { PollUntil(fd, modules, rate, timeoutNs, stop, polls); });

  std::this_thread::sleep_for(std::chrono::duration<double>(beforeSeconds));
  const int64_t askedWall = WallNow();
  const auto asked = SteadyClock::now();
  const std::optional<HttpAnswer> answer =
      PostJson(*url, "/clock/advance", "{\"ms\": " + std::to_string(advanceMs) + "}");
  const double tookSeconds = std::chrono::duration<double>(SteadyClock::now() - asked).count();
  const int64_t answeredWall = WallNow();
  stop = true;
  master.join();
  ::close(fd);

  std::vector<Poll> before, during;
  for (const Poll& p : polls) {
    if (p.endWall < askedWall) {
      before.push_back(p);
    } else if (p.sentWall <= answeredWall) {
      during.push_back(p);
    }
  }
  const Figures without = FiguresOf(before);
  const Figures with = FiguresOf(during);

  std::printf("advance_master: %d modules, %g polls/s, one advance of %lld ms after %g s\n",
              modules, rate, static_cast<long long>(advanceMs), beforeSeconds);
  std::printf("  %-16s %7s %9s %6s %7s %9s %9s %9s\n", "", "polls", "answered", "lost", "broken",
              "p50_ms", "p99_ms", "worst_ms");
  PrintRow("without advance", without);
  PrintRow("during advance", with);
  std::printf("  %-16s %7s %9s %6s %7s %9.2f %9.2f %9.2f\n", "ratio", "", "", "", "",
              Ratio(with.p50, without.p50), Ratio(with.p99, without.p99),
              Ratio(with.worst, without.worst));
  std::printf("advance: %.3f s, HTTP %d %s\n", tookSeconds, answer ? answer->status : 0,
              answer ? answer->body.c_str() : "(no answer)");

  const bool fault = !answer || answer->status != kHttpOk || without.broken + with.broken > 0 ||
                     with.answered == 0;
  return fault ? kExitFault : kExitDone;
}
