#include "control/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <thread>

namespace vak {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// An event stream says something at least this often, which also finds a
// client that has left.
constexpr auto kStreamHeartbeat = 1s;
// How long Stop lets the requests being answered finish before it closes
// their connections.
constexpr auto kStopGrace = 2s;
// What a batched event stream writes at most at once.
constexpr size_t kLargestBatch = 1024 * 1024;
// How long a stream's reader has to take its last chunk at the stop.
constexpr auto kLastChunkTime = 200ms;
// After a failed accept (no descriptor left, say), before the next.
constexpr auto kAcceptBackOff = 50ms;
constexpr int kListenBacklog = 1024;
// How much of a refused request is read and dropped before closing.
constexpr auto kLingerTime = 1s;
constexpr size_t kLingerBytes = 1024 * 1024;

bool SameToken(std::string_view given, const std::string& token) {
  // Compared in full whatever the first difference, so the time taken does
  // not tell how much of a guess was right.
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i % (token.empty() ? 1 : token.size())]);
  }
  return difference == 0 && !token.empty();
}

bool Authorised(const http::fields& fields, const std::string& token) {
  if (token.empty()) return true;
  const auto found = fields.find(http::field::authorization);
  if (found == fields.end()) return false;
  const std::string_view header(found->value().data(), found->value().size());
  constexpr std::string_view kScheme = "bearer ";
  // The scheme's name is case-insensitive; the token is not.
  if (header.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), header.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return false;
  }
  return SameToken(header.substr(kScheme.size()), token);
}

// Descriptors kept for everything but the connections (files, the link,
// the capture, the windows).
constexpr size_t kOtherDescriptors = 256;

// Room for the descriptors of every connection allowed; the connections
// the descriptors allow, when the system gives fewer, so the cap is met
// (and answered) before the descriptors run out.
size_t FitDescriptors(size_t connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(connections + kOtherDescriptors));
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  const size_t room = limit.rlim_cur > kOtherDescriptors * 2 ? static_cast<size_t>(limit.rlim_cur) - kOtherDescriptors
                                                            : static_cast<size_t>(limit.rlim_cur) / 2;
  return std::min(connections, room);
}

// Keeps `item` in `set` for as long as it lives, whatever way its scope is
// left: Stop walks these sets.
template <typename T>
class Registered {
 public:
  Registered(std::set<T*>& set, T* item) : set_(set), item_(item) { set_.insert(item_); }
  ~Registered() { set_.erase(item_); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  std::set<T*>& set_;
  T* item_;
};

// Whether the request comes from this machine's own name for itself, and
// from no web page but one the API serves: a page elsewhere, or a name
// rebound to 127.0.0.1, can neither drive the station nor read it.
bool LocalPeer(const http::fields& fields, uint16_t port) {
  const auto hostIs = [](std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  };
  const auto host = fields.find(http::field::host);
  if (host != fields.end()) {
    std::string_view name(host->value().data(), host->value().size());
    if (const size_t colon = name.rfind(':'); colon != std::string_view::npos && name.back() != ']') {
      name = name.substr(0, colon);
    }
    if (!hostIs(name)) return false;
  }
  const auto origin = fields.find(http::field::origin);
  if (origin != fields.end()) {
    const std::string_view value(origin->value().data(), origin->value().size());
    const std::string suffix = ":" + std::to_string(port);
    bool own = false;
    for (const char* name : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
      own = own || value == std::string(name) + suffix;
    }
    if (!own) return false;
  }
  return true;
}

// Every answer's guard against being used by a page elsewhere: the
// console's page runs only its own files (no inline script or style, no
// frames around it), and no answer is taken for another type than it says.
constexpr std::pair<const char*, const char*> kGuardHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
};

template <typename Message>
void SetGuardHeaders(Message& message) {
  for (const auto& [name, value] : kGuardHeaders) message.set(name, value);
}

// The route a request's header names, found before its body is read: it
// says whether the token is needed and how large a body may be.
RouteTable::Match HeaderRoute(const RouteTable& routes, const http::request<http::string_body>& header) {
  const std::string_view target(header.target().data(), header.target().size());
  return routes.Find(std::string(header.method_string()), target.substr(0, target.find('?')));
}

}  // namespace

struct HttpServer::Impl {
  const RouteTable& routes;
  const std::string token;
  HttpLimits limits;  // the connections lowered to what the descriptors allow
  const std::function<void(int)> answered;

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::thread_pool workers;
  std::thread thread;
  uint16_t port = 0;
  bool serving = false;
  bool stopped = false;

  // The server's thread only.
  size_t connections = 0;
  bool stopping = false;
  // Connections waiting for a request or reading one: Stop ends them at
  // once.
  std::set<beast::tcp_stream*> reading;
  // Every connection: Stop closes those still open after the grace.
  std::set<beast::tcp_stream*> open;
  // Connections carrying an event stream: Stop cuts a write the client does
  // not take.
  std::set<beast::tcp_stream*> streaming;
  // The timers of long polls and event streams waiting for a change, with
  // the changes that wake each (kinds of change; kStateWake for a poll).
  std::map<asio::steady_timer*, unsigned> waiting;

  // Any thread. `changes` counts each kind of change the streams carry
  // (traffic too); `stateChanges` only what a long poll's check reads.
  static constexpr unsigned kStateWake = 1u << 31;
  std::array<std::atomic<uint64_t>, kChangeKinds> changes{};
  std::atomic<uint64_t> stateChanges{0};
  // The changes some waiter waits for (the union of `waiting`'s), so that a
  // change nobody waits for posts nothing to the server's thread.
  std::atomic<unsigned> interest{0};
  // What changed since the server's thread last woke its waiters; a wake
  // is posted when this goes from nothing to something.
  std::atomic<unsigned> toWake{0};

  Impl(const RouteTable& r, std::string t, HttpLimits l, std::function<void(int)> a)
      : routes(r), token(std::move(t)), limits(l), answered(std::move(a)), workers(static_cast<size_t>(l.workers)) {}

  void Answered(int status) const {
    if (answered) answered(status);
  }

  // Wakes the waiters concerned by `what` (every one for ~0u).
  void WakeWaiters(unsigned what) {
    for (const auto& [timer, wakes] : waiting) {
      if ((wakes & what) != 0) timer->cancel();
    }
  }

  void Notify(bool state, unsigned kinds) {
    if (state) stateChanges.fetch_add(1);
    kinds &= kEveryKind;
    for (int kind = 0; kind < kChangeKinds; ++kind) {
      if ((kinds & (1u << kind)) != 0) changes[kind].fetch_add(1);
    }
    const unsigned what = kinds | (state ? kStateWake : 0u);
    if ((interest.load() & what) == 0) return;
    if (toWake.fetch_or(what) == 0) asio::post(io, [this] { WakeWaiters(toWake.exchange(0)); });
  }

  // How many changes of these kinds were told so far.
  uint64_t ChangesOf(unsigned kinds) const {
    uint64_t sum = 0;
    for (int kind = 0; kind < kChangeKinds; ++kind) {
      if ((kinds & (1u << kind)) != 0) sum += changes[kind].load();
    }
    return sum;
  }
  uint64_t ChangesFor(unsigned wakes) const {
    return wakes == kStateWake ? stateChanges.load() : ChangesOf(wakes);
  }

  // Waits until a change of `wakes` (kinds of change, or kStateWake) is
  // told after `seen` (ChangesFor), `until` passes or the server stops.
  // The server's thread.
  asio::awaitable<void> WaitForChange(unsigned wakes, uint64_t seen, std::chrono::steady_clock::time_point until) {
    asio::steady_timer timer(io);
    timer.expires_at(until);
    struct Registration {
      Impl& server;
      asio::steady_timer* timer;
      Registration(Impl& s, asio::steady_timer* t, unsigned wakes) : server(s), timer(t) {
        server.waiting.emplace(timer, wakes);
        server.interest.fetch_or(wakes);
      }
      ~Registration() {
        server.waiting.erase(timer);
        unsigned left = 0;
        for (const auto& [other, wakes] : server.waiting) left |= wakes;
        server.interest.store(left);
      }
    } registration(*this, &timer, wakes);
    // Registered first, read after: a change told in between is seen here,
    // one told later cancels the timer.
    if (ChangesFor(wakes) == seen && !stopping) co_await timer.async_wait(kNoThrow);
  }

  // Runs `work` on the workers, back on the server's thread with its result.
  template <typename Work>
  asio::awaitable<ApiResponse> OnWorkers(Work work) {
    co_return co_await asio::co_spawn(
        workers, [&work]() -> asio::awaitable<ApiResponse> { co_return work(); }, asio::use_awaitable);
  }

  static ApiResponse Run(const std::function<ApiResponse()>& work) {
    try {
      return work();
    } catch (const ApiError& e) {
      return ErrorResponse(e.status, e.message);
    } catch (const nlohmann::json::exception& e) {
      return ErrorResponse(400, std::string("bad value: ") + e.what());
    } catch (...) {
      return ErrorResponse(500, "internal error");
    }
  }

  // Writes `answer`, whose body is moved out.
  asio::awaitable<bool> Write(beast::tcp_stream& stream, unsigned version, ApiResponse& answer, bool keepAlive) {
    Answered(answer.status);
    http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
    response.set(http::field::content_type, answer.contentType);
    SetGuardHeaders(response);
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    response.body() = std::move(answer.body);
    response.keep_alive(keepAlive);
    response.prepare_payload();
    stream.expires_after(limits.write);
    const auto [ec, n] = co_await http::async_write(stream, response, kNoThrow);
    co_return !ec;
  }

  // A long poll: asks its check after every change until it answers, the
  // deadline passes or the server stops.
  asio::awaitable<ApiResponse> Poll(const LongPoll& poll) {
    for (;;) {
      const uint64_t seen = ChangesFor(kStateWake);
      std::optional<ApiResponse> answer;
      ApiResponse failure = co_await OnWorkers([&] {
        return Run([&] {
          answer = poll.check();
          return ApiResponse{};
        });
      });
      if (!failure.body.empty()) co_return failure;  // the check itself was refused
      if (answer) co_return *answer;
      if (stopping) co_return ErrorResponse(503, "the simulator is shutting down");
      if (std::chrono::steady_clock::now() >= poll.deadline) {
        co_return co_await OnWorkers([&] { return Run(poll.onTimeout); });
      }
      co_await WaitForChange(kStateWake, seen, poll.deadline);
    }
  }

  // An event stream, until the client leaves or stops reading, or the
  // server stops.
  asio::awaitable<void> Stream(beast::tcp_stream& stream, unsigned version, const ApiResponse& head,
                               EventStream& events) {
    // HTTP/1.0 knows no chunks: the stream is the body, ended by closing.
    const bool chunked = version >= 11;
    Answered(static_cast<int>(http::status::ok));
    http::response<http::empty_body> response{http::status::ok, version};
    response.set(http::field::content_type, head.contentType);
    SetGuardHeaders(response);
    for (const auto& [name, value] : head.headers) response.set(name, value);
    response.keep_alive(chunked);
    response.chunked(chunked);
    http::response_serializer<http::empty_body> serializer{response};
    stream.expires_after(limits.write);
    if (std::get<0>(co_await http::async_write_header(stream, serializer, kNoThrow))) co_return;

    Registered<beast::tcp_stream> registered(streaming, &stream);
    auto nextBeat = std::chrono::steady_clock::now() + kStreamHeartbeat;
    bool whole = true;  // every piece written whole
    asio::steady_timer batchTimer(io);
    while (!stopping) {
      const uint64_t seen = ChangesOf(events.kinds);
      std::string text = events.next();
      // A batched stream takes everything there is at once.
      while (events.batch.count() > 0 && !text.empty() && text.size() < kLargestBatch) {
        std::string more = events.next();
        if (more.empty()) break;
        text += more;
      }
      if (text.empty() && std::chrono::steady_clock::now() >= nextBeat) text = ":\n\n";  // finds a closed stream
      if (text.empty()) {
        co_await WaitForChange(events.kinds, seen, nextBeat);
        continue;
      }
      stream.expires_after(limits.write);
      beast::error_code ec;
      if (chunked) {
        std::tie(ec, std::ignore) = co_await asio::async_write(stream, http::make_chunk(asio::buffer(text)), kNoThrow);
      } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(stream, asio::buffer(text), kNoThrow);
      }
      if (ec) {
        whole = false;
        break;
      }
      nextBeat = std::chrono::steady_clock::now() + kStreamHeartbeat;
      if (events.batch.count() > 0) {
        batchTimer.expires_after(events.batch);
        co_await batchTimer.async_wait(kNoThrow);
      }
    }
    // A piece cut by the stop is never followed by the last chunk: the
    // reader sees the connection end instead of a body it would misread.
    if (chunked && stopping && whole) {
      stream.expires_after(kLastChunkTime);
      co_await asio::async_write(stream, http::make_chunk_last(), kNoThrow);
    }
  }

  // One request read whole; false when the connection is to close (after
  // an answer, when there is one to give).
  struct Read {
    std::optional<http::request<http::string_body>> request;
    std::optional<ApiResponse> refusal;  // answered, then the connection closes
  };

  static ApiResponse TooLarge(size_t limit) {
    return ErrorResponse(413, "the body is larger than " + std::to_string(limit / 1024) + " KiB");
  }

  asio::awaitable<Read> ReadRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    Read read;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    // The body's limit is set once the token has been checked, so a
    // stranger's request is refused for the token, never for its length.
    parser.body_limit(boost::none);
    // One deadline for the whole request, header and body.
    const auto deadline = std::chrono::steady_clock::now() + limits.request;
    stream.expires_at(deadline);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      read.refusal = ErrorResponse(431, "the request's header is larger than " +
                                            std::to_string(limits.headerBytes / 1024) + " KiB");
      co_return read;
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::eof || ec == asio::error::connection_reset) {
      co_return read;
    }
    if (ec) {
      read.refusal = ErrorResponse(400, "bad request");
      co_return read;
    }
    const http::request<http::string_body>& header = parser.get();
    if (static_cast<size_t>(std::distance(header.begin(), header.end())) > limits.headerFields) {
      read.refusal = ErrorResponse(431, "the request has more than " + std::to_string(limits.headerFields) +
                                            " header fields");
      co_return read;
    }
    if (!LocalPeer(header, port)) {
      read.refusal = ErrorResponse(403, "requests come from 127.0.0.1 or localhost, and from no other web page");
      co_return read;
    }
    // Checked before the body is read: without the token, nothing of the
    // body is taken. The console's own files are open: they hold no secret,
    // and the page asks for the token before it calls the API.
    const RouteTable::Match route = HeaderRoute(routes, header);
    const bool open = route.handler != nullptr && route.access == RouteAccess::Open;
    if (!Authorised(header, token) && !open) {
      ApiResponse refusal = ErrorResponse(401, "a valid \"Authorization: Bearer <token>\" is required");
      refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
      read.refusal = std::move(refusal);
      co_return read;
    }
    // The server's limit, unless the route takes more.
    const size_t bodyLimit = route.handler != nullptr && route.bodyLimit > 0 ? route.bodyLimit : limits.bodyBytes;
    const auto length = parser.content_length();
    if (length && *length > bodyLimit) {
      read.refusal = TooLarge(bodyLimit);
      co_return read;
    }
    parser.body_limit(bodyLimit);
    if (!parser.is_done()) {
      const auto expect = header.find(http::field::expect);
      if (header.version() >= 11 && expect != header.end() && beast::iequals(expect->value(), "100-continue")) {
        http::response<http::empty_body> proceed{http::status::continue_, header.version()};
        if (std::get<0>(co_await http::async_write(stream, proceed, kNoThrow))) co_return read;
      }
      stream.expires_at(deadline);
      std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, kNoThrow);
      if (ec == http::error::body_limit) {
        read.refusal = TooLarge(bodyLimit);
        co_return read;
      }
      if (ec == beast::error::timeout || ec == asio::error::operation_aborted || ec == http::error::end_of_stream ||
          ec == http::error::partial_message) {
        co_return read;
      }
      if (ec) {
        read.refusal = ErrorResponse(400, "bad request");
        co_return read;
      }
    }
    read.request = parser.release();
    co_return read;
  }

  ApiResponse Route(const http::request<http::string_body>& message, ApiRequest& request,
                    const RouteHandler*& handler, RouteRuns& runs) {
    request.method = std::string(message.method_string());
    const std::string_view target(message.target().data(), message.target().size());
    const size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos && !ParseQuery(target.substr(question + 1), request.query)) {
      return ErrorResponse(400, "bad query");
    }
    RouteTable::Match match = routes.Find(request.method, request.path);
    if (match.handler == nullptr) {
      if (match.allowed.empty()) return ErrorResponse(404, "unknown path");
      ApiResponse refusal = ErrorResponse(405, "the path takes " + match.allowed);
      refusal.headers.emplace_back("Allow", match.allowed);
      return refusal;
    }
    handler = match.handler;
    runs = match.runs;
    request.params = std::move(match.params);
    request.body = message.body();
    return ApiResponse{};
  }

  // After a refusal the client may still be sending what was not read:
  // closing on unread bytes would reset the connection and could lose the
  // answer, so the rest is read and dropped for a short while first.
  asio::awaitable<void> Linger(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16 * 1024> sink;
    size_t dropped = 0;
    stream.expires_after(kLingerTime);
    while (!ec && dropped < kLingerBytes) {
      size_t n = 0;
      std::tie(ec, n) = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
      dropped += n;
    }
  }

  asio::awaitable<void> Session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    Registered<beast::tcp_stream> registered(open, &stream);
    beast::flat_buffer buffer(limits.headerBytes + limits.bodyBytes + 16 * 1024);
    while (!stopping) {
      Read read;
      {
        Registered<beast::tcp_stream> reads(reading, &stream);
        // Idle until the next request's first byte (pipelined ones are here
        // already).
        if (buffer.size() == 0) {
          stream.expires_after(limits.idle);
          const auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kNoThrow);
          buffer.commit(n);
          if (ec) break;
        }
        read = co_await ReadRequest(stream, buffer);
      }
      if (!read.request) {
        if (read.refusal && co_await Write(stream, 11, *read.refusal, false)) co_await Linger(stream);
        break;
      }
      const http::request<http::string_body>& message = *read.request;
      ApiRequest request;
      const RouteHandler* handler = nullptr;
      RouteRuns runs = RouteRuns::OnWorkers;
      ApiResponse answer = Route(message, request, handler, runs);
      if (handler != nullptr) {
        auto work = [&] { return Run([&] { return (*handler)(request); }); };
        // (No co_await inside a conditional expression: GCC 12 destroys its
        // temporaries twice.)
        if (runs == RouteRuns::AtOnce) {
          answer = work();
        } else {
          answer = co_await OnWorkers(work);
        }
      }
      if (answer.stream) {
        co_await Stream(stream, message.version(), answer, *answer.stream);
        break;
      }
      if (answer.poll) answer = co_await Poll(*answer.poll);
      const bool keepAlive = message.keep_alive() && !stopping;
      const bool written = co_await Write(stream, message.version(), answer, keepAlive);
      if (!written || !keepAlive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
  }

  asio::awaitable<void> Refuse(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    ApiResponse refusal = ErrorResponse(503, "too many connections: at most " + std::to_string(limits.connections));
    refusal.headers.emplace_back("Retry-After", "1");
    co_await Write(stream, 11, refusal, false);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // What the client has sent already is read, so closing does not reset
    // the connection under the answer; nothing more is waited for.
    std::array<char, 16 * 1024> sink;
    while (stream.socket().available(ignored) > 0 && !ignored) stream.socket().read_some(asio::buffer(sink), ignored);
  }

  asio::awaitable<void> Accept() {
    asio::steady_timer backOff(io);
    while (!stopping) {
      auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
      if (stopping || ec == asio::error::operation_aborted) break;
      if (ec) {
        backOff.expires_after(kAcceptBackOff);
        co_await backOff.async_wait(kNoThrow);
        continue;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      if (connections >= limits.connections) {
        asio::co_spawn(io, Refuse(std::move(socket)), asio::detached);
        continue;
      }
      ++connections;
      asio::co_spawn(io, Session(std::move(socket)), [this](std::exception_ptr) { --connections; });
    }
  }

  void BeginStop() {
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    WakeWaiters(~0u);
    for (beast::tcp_stream* stream : reading) stream->socket().cancel(ignored);
    for (beast::tcp_stream* stream : streaming) stream->socket().cancel(ignored);
  }

  void CloseAll() {
    beast::error_code ignored;
    for (beast::tcp_stream* stream : open) stream->socket().close(ignored);
  }
};

HttpServer::HttpServer(const RouteTable& routes, std::string token, HttpLimits limits,
                       std::function<void(int)> answered)
    : impl_(std::make_unique<Impl>(routes, std::move(token), limits, std::move(answered))) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Bind(uint16_t port, std::string* error) {
  impl_->limits.connections = FitDescriptors(impl_->limits.connections);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  beast::error_code ec;
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Address reuse lets a restarted simulator have its port back while old
  // connections linger; on Linux it never lets two listeners share a port
  // (that would take SO_REUSEPORT, which is never set).
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) {
    if (error != nullptr) *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
    beast::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  impl_->port = acceptor.local_endpoint().port();
  return true;
}

uint16_t HttpServer::Port() const { return impl_->port; }

void HttpServer::Serve() {
  if (impl_->serving || impl_->stopped || !impl_->acceptor.is_open()) return;
  impl_->serving = true;
  asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void HttpServer::Stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  if (!s.serving) {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return;
  }
  asio::post(s.io, [&s] { s.BeginStop(); });
  // The server's thread ends once every connection has; a client that does
  // not take its answer is cut off after the grace.
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (!s.io.stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (!s.io.stopped()) asio::post(s.io, [&s] { s.CloseAll(); });
  s.thread.join();
  s.workers.join();
}

void HttpServer::NotifyChanged(bool state, unsigned kinds) { impl_->Notify(state, kinds); }

}  // namespace vak
