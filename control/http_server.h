// The control API's HTTP/1.1 server on 127.0.0.1: one thread of its own
// carries every connection (event streams and long polls hold no thread),
// and a few workers run the routes that take the station lock or touch a
// file. Everything a client sends is bounded before it is read: the
// number of connections, the request's header, its body (also chunked,
// also before the token is checked), and how long a request or an idle
// connection may take.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/route_table.h"

namespace vak {


inline constexpr size_t kControlBodyLimit = 64 * 1024;
// The master's books posted for reconciliation: as many sales as the
// ledger keeps (100 000) at a few hundred bytes each.
inline constexpr size_t kBooksBodyLimit = 48 * 1024 * 1024;

struct HttpLimits {
  // Open connections; one more is answered 503 and closed.
  size_t connections = 1024;
  size_t headerBytes = 8 * 1024;  // the request line and the fields
  size_t headerFields = 100;
  size_t bodyBytes = kControlBodyLimit;
  // From the end of one request to the first byte of the next.
  std::chrono::milliseconds idle{60'000};
  // From the first byte of a request to its last.
  std::chrono::milliseconds request{10'000};
  // An answer (or a piece of an event stream) the client does not take.
  std::chrono::milliseconds write{30'000};
  int workers = 8;
};


class HttpServer {
 public:
  // `token`: every request must carry "Authorization: Bearer <token>" when
  // not empty. The routes must outlive the server. `answered` is told the
  // status of every answer as it is written, refusals included, on the
  // server's thread; it must not block.
  HttpServer(const RouteTable& routes, std::string token, HttpLimits limits = {},
             std::function<void(int status)> answered = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port), never sharing the port
  // with another listener. False, with the reason in `error`.
  bool Bind(uint16_t port, std::string* error);
  uint16_t Port() const;
  // Serves on the server's thread.
  void Serve();
  // Stops accepting, answers the long polls 503, ends the event streams,
  // lets the requests being answered finish (closing whatever still hangs
  // after a short grace), and waits for its threads. Only the first call
  // acts.
  void Stop();

  // Something the event streams carry has changed, of the `kinds` given
  // (EventStream::kinds); with `state`, something a long poll's check reads
  // too (not so for a frame of traffic alone). Only the streams and polls
  // concerned are woken. Any thread; never blocks.
  void NotifyChanged(bool state = true, unsigned kinds = kEveryKind);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vak
