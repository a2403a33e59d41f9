// The control API's requests and answers as the routes see them, free of
// the HTTP server's types, and the table that finds a route for a method
// and a path.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vak {

// A refusal: the status and the text of {"error": ...}. Thrown before
// anything changes.
struct ApiError {
  int status;
  std::string message;
};

struct ApiResponse;

// The kinds of change an event stream carries: bits whose meaning belongs
// to whoever builds the streams and tells the changes.
inline constexpr int kChangeKinds = 8;
inline constexpr unsigned kEveryKind = (1u << kChangeKinds) - 1;

struct ApiRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  // The path's numbers, in the order of the route's "{}" segments.
  std::vector<std::string> params;
  std::map<std::string, std::string> query;  // decoded
  std::string body;

  bool HasQuery(const std::string& name) const { return query.count(name) > 0; }
};

// What the server waits for before a long poll answers: `check` is asked
// on the workers at first and after every change the station tells, until
// it gives an answer or `deadline` (real time) passes; then `onTimeout`.
struct LongPoll {
  std::function<std::optional<ApiResponse>()> check;
  std::function<ApiResponse()> onTimeout;
  std::chrono::steady_clock::time_point deadline;
};

// An endless answer of Server-Sent Events: `next` is asked on the server's
// own thread after every change the station tells, and at least every
// second; it gives the text to send (empty for nothing) and must not block.
struct EventStream {
  std::function<std::string()> next;
  // With a batch, what `next` gives is written at most once a batch: a
  // reader that wants no more than a few pieces a second costs one write
  // and one wake-up each, however much happens in between.
  std::chrono::milliseconds batch{0};
  // The kinds of change the stream carries (the bits the notifier gives,
  // HttpServer::NotifyChanged): it is woken for those alone.
  unsigned kinds = kEveryKind;
};

struct ApiResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Instead of an answer now: a long poll or an event stream.
  std::shared_ptr<LongPoll> poll;
  std::shared_ptr<EventStream> stream;
};

ApiResponse JsonResponse(int status, const nlohmann::json& body);
ApiResponse ErrorResponse(int status, const std::string& message);

// The body as a JSON object; an empty body is an empty object.
nlohmann::json ParseBody(const ApiRequest& request);
// Refuses fields the request does not know, so a misspelt one is never
// silently ignored.
void OnlyFields(const nlohmann::json& body, std::initializer_list<const char*> known);
std::optional<bool> BoolField(const nlohmann::json& body, const char* name, bool required);
std::optional<std::string> StringField(const nlohmann::json& body, const char* name, bool required);
std::optional<int64_t> IntegerField(const nlohmann::json& body, const char* name, bool required,
                                    int64_t least, int64_t most);
// A whole number 0..2^64-1 (a seed, say).
std::optional<uint64_t> UnsignedField(const nlohmann::json& body, const char* name, bool required);

// A number from the path, 1..`most`; anything else names nothing there.
int PathNumber(const std::string& text, int most, const char* what);

// A query's whole decimal number 0..`most`.
uint64_t QueryNumber(const ApiRequest& request, const char* name, uint64_t most);

// Splits "a=1&b=%32" into decoded names and values; false when an escape is
// malformed.
bool ParseQuery(std::string_view text, std::map<std::string, std::string>& query);

using RouteHandler = std::function<ApiResponse(const ApiRequest&)>;

// Where a handler runs: on the workers (it may wait for the station lock or
// a file), or at once on the server's thread (it must not block).
enum class RouteRuns { OnWorkers, AtOnce };

// Who may ask: only with the token (when the server has one), or anyone
// who reaches the port at all (the console's own files, which hold no
// secret; the Host and Origin checks still apply).
enum class RouteAccess { Token, Open };

class RouteTable {
 public:
  // `pattern` is a path whose "{}" segments match a decimal number
  // (e.g. "/api/v1/modules/{}/pumps/{}").
  void Add(const std::string& method, const std::string& pattern, RouteHandler handler,
           RouteRuns runs = RouteRuns::OnWorkers, RouteAccess access = RouteAccess::Token);

  struct Match {
    const RouteHandler* handler = nullptr;  // null: nothing here for the method
    RouteRuns runs = RouteRuns::OnWorkers;
    RouteAccess access = RouteAccess::Token;
    std::vector<std::string> params;
    // The methods the path takes, when it takes any ("GET, POST").
    std::string allowed;
    // The largest body the route takes; 0 for the server's limit.
    size_t bodyLimit = 0;
  };
  Match Find(const std::string& method, std::string_view path) const;

  // The route added last for `method` and `pattern` takes bodies of up to
  // `bytes` instead of the server's limit (a master's books, say).
  void SetBodyLimit(const std::string& method, const std::string& pattern, size_t bytes);

  // The same for a member `handler` of the routes object `self`, kept alive
  // by the table.
  template <typename Self>
  void Add(const std::string& method, const std::string& pattern, std::shared_ptr<Self> self,
           ApiResponse (Self::*handler)(const ApiRequest&), RouteRuns runs = RouteRuns::OnWorkers) {
    Add(method, pattern, [self, handler](const ApiRequest& req) { return ((*self).*handler)(req); }, runs);
  }

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{}" for a number
    RouteHandler handler;
    RouteRuns runs;
    RouteAccess access;
    size_t bodyLimit = 0;
  };
  std::vector<Route> routes_;
};

}  // namespace vak
