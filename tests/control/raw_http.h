// A client that writes HTTP by hand, byte for byte, to 127.0.0.1: what a
// careless or hostile client sends, and what comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vak::testing_support {

class RawHttp {
 public:
  explicit RawHttp(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int one = 1;
    if (connected_) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Only keeps a broken server from hanging a test that writes much.
    timeval limit{10, 0};
    if (connected_) ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~RawHttp() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  // False when the server has closed or reset the connection.
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // What arrives until the connection closes or nothing more comes for
  // `quiet`, at most `within` in all.
  std::string Receive(std::chrono::milliseconds quiet, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    return ReceiveUntil([](const std::string&) { return false; }, quiet, within);
  }

  // Reads until `count` whole answers (status line, header, Content-Length
  // body) have come, or the connection closes, at most `within`.
  std::string ReceiveAnswers(int count, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    return ReceiveUntil([count](const std::string& out) { return static_cast<int>(Answers(out).size()) >= count; },
                        within, within);
  }

  // Whether the server has closed the connection (read returns 0 or an
  // error) within `within`.
  bool ClosedWithin(std::chrono::milliseconds within) {
    Receive(within, within);
    return closed_;
  }

  bool Closed() const { return closed_; }

  // Reads what comes until `done` holds for all of it, the connection
  // closes, nothing comes for `quiet`, or `within` has passed.
  template <typename Done>
  std::string ReceiveUntil(Done done, std::chrono::milliseconds quiet, std::chrono::milliseconds within) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + within;
    while (!done(out) && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min(left, quiet).count())) <= 0) break;
      char buffer[16384];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  struct Answer {
    int status = 0;
    std::string header;  // the status line and the fields
    std::string body;
  };

  // The whole answers in `text`, in order (bodies by Content-Length; an
  // answer without one ends the text).
  static std::vector<Answer> Answers(const std::string& text) {
    std::vector<Answer> answers;
    size_t at = 0;
    while (text.compare(at, 5, "HTTP/") == 0) {
      const size_t headerEnd = text.find("\r\n\r\n", at);
      if (headerEnd == std::string::npos) break;
      Answer answer;
      answer.header = text.substr(at, headerEnd - at);
      answer.status = std::atoi(answer.header.c_str() + 9);
      size_t length = answer.status < 200 ? 0 : text.size() - headerEnd - 4;
      const size_t field = answer.header.find("Content-Length: ");
      if (field != std::string::npos) length = std::stoul(answer.header.substr(field + 16));
      if (text.size() < headerEnd + 4 + length) break;
      answer.body = text.substr(headerEnd + 4, length);
      answers.push_back(std::move(answer));
      at = headerEnd + 4 + length;
    }
    return answers;
  }

  static std::vector<int> Statuses(const std::string& text) {
    std::vector<int> statuses;
    for (const Answer& answer : Answers(text)) statuses.push_back(answer.status);
    return statuses;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace vak::testing_support
