// The control API's HTTP server on its own, with a few routes and small
// limits, driven byte for byte by hand: what HTTP/1.1 asks of it, and what
// a careless or hostile client must not get from it.
#include "control/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raw_http.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using testing_support::RawHttp;

constexpr auto kQuiet = 300ms;

class HttpServerTest : public testing::Test {
 protected:
  void Start(HttpLimits limits = {}, std::string token = "") {
    routes_.Add("GET", "/things/{}", [](const ApiRequest& r) {
      return JsonResponse(200, {{"thing", r.params[0]}, {"query", r.query}});
    });
    routes_.Add("POST", "/echo", [this](const ApiRequest& r) {
      ++echoes_;
      return JsonResponse(200, {{"body", r.body}});
    });
    routes_.Add("PUT", "/echo", [](const ApiRequest&) { return JsonResponse(200, {}); });
    // A page anyone may load, as the console's files are.
    routes_.Add("GET", "/page", [](const ApiRequest&) { return JsonResponse(200, {{"page", true}}); },
                RouteRuns::AtOnce, RouteAccess::Open);
    // A long poll that answers once `ready_` is set.
    routes_.Add("POST", "/wait", [this](const ApiRequest&) {
      ApiResponse response;
      response.poll = std::make_shared<LongPoll>();
      response.poll->deadline = std::chrono::steady_clock::now() + 30s;
      response.poll->check = [this]() -> std::optional<ApiResponse> {
        if (!ready_) return std::nullopt;
        return JsonResponse(200, {{"ready", true}});
      };
      response.poll->onTimeout = [] { return ErrorResponse(408, "timeout"); };
      return response;
    });
    routes_.Add("GET", "/events", [](const ApiRequest&) {
      ApiResponse response;
      response.contentType = "text/event-stream";
      response.stream = std::make_shared<EventStream>();
      response.stream->next = [] { return std::string(); };
      return response;
    }, RouteRuns::AtOnce);
    // A stream of one kind of change (kind 2), counting how often it is asked.
    routes_.Add("GET", "/events/kind2", [this](const ApiRequest&) {
      ApiResponse response;
      response.contentType = "text/event-stream";
      response.stream = std::make_shared<EventStream>();
      response.stream->kinds = 2;
      response.stream->next = [this] {
        ++streamAsks_;
        return std::string();
      };
      return response;
    }, RouteRuns::AtOnce);
    server_ = std::make_unique<HttpServer>(routes_, token, limits, [this](int status) {
      std::lock_guard guard(answeredMutex_);
      answered_.push_back(status);
    });
    std::string error;
    ASSERT_TRUE(server_->Bind(0, &error)) << error;
    server_->Serve();
  }

  uint16_t Port() const { return server_->Port(); }

  // The statuses the server told of, in order.
  std::vector<int> Answered() {
    std::lock_guard guard(answeredMutex_);
    return answered_;
  }

  // One request on a new connection; the answers that came.
  std::vector<RawHttp::Answer> Exchange(const std::string& bytes, int answers = 1) {
    RawHttp client(Port());
    EXPECT_TRUE(client.Connected());
    client.Send(bytes);
    return RawHttp::Answers(client.ReceiveAnswers(answers));
  }

  RouteTable routes_;
  std::unique_ptr<HttpServer> server_;
  std::atomic<int> echoes_{0};
  std::atomic<bool> ready_{false};
  std::atomic<int> streamAsks_{0};
  std::mutex answeredMutex_;
  std::vector<int> answered_;
};

// ---- what a request gets ----

struct RequestCase {
  const char* name;
  std::string bytes;
  int status;
  std::string inBody = "";    // a piece the answer's body must hold
  std::string inHeader = "";  // a piece the answer's header must hold
};

const std::string kBig(70 * 1024, 'x');

std::string ManyFields(int count) {
  std::string fields;
  for (int i = 0; i < count; ++i) fields += "X-" + std::to_string(i) + ": 1\r\n";
  return fields;
}

const RequestCase kRequestCases[] = {
    {"a_route_with_its_number", "GET /things/42?a=1&b=%32 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200,
     R"("query":{"a":"1","b":"2"},"thing":"42")"},
    {"a_post_without_a_body", "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, R"({"body":""})"},
    {"a_post_with_a_body", "POST /echo HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", 200, R"({"body":"abcd"})"},
    {"a_chunked_body", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n",
     200, R"({"body":"abcd"})"},
    {"an_unknown_path", "GET /nothing HTTP/1.1\r\n\r\n", 404, "unknown path"},
    {"a_number_where_a_word_is", "GET /things/one HTTP/1.1\r\n\r\n", 404, "unknown path"},
    {"a_trailing_slash", "GET /things/1/ HTTP/1.1\r\n\r\n", 404},
    {"a_method_the_path_does_not_take", "DELETE /echo HTTP/1.1\r\n\r\n", 405, "POST, PUT", "Allow: POST, PUT"},
    {"head_is_not_served", "HEAD /things/1 HTTP/1.1\r\n\r\n", 405, "", "Allow: GET"},
    {"a_length_that_is_no_number", "POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
    {"two_different_lengths", "POST /echo HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcde", 400},
    {"a_negative_length", "POST /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
    {"a_length_over_the_limit", "POST /echo HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413, "64 KiB"},
    {"a_chunked_body_over_the_limit",
     "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n11800\r\n" + kBig + "\r\n0\r\n\r\n", 413, "64 KiB"},
    {"a_form_body_within_the_limit",
     "POST /echo HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 20000\r\n\r\n" +
         std::string(20000, 'a'),
     200},
    {"a_header_over_the_limit", "GET /things/1 HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
    {"too_many_fields", "GET /things/1 HTTP/1.1\r\n" + ManyFields(101) + "\r\n", 431},
    {"a_bad_escape_in_the_query", "GET /things/1?a=%zz HTTP/1.1\r\n\r\n", 400},
    {"not_http", "HELLO\r\n\r\n", 400},
    // Only this machine's names for itself, and no web page but the API's
    // own ({port} is the server's).
    {"localhost_by_name", "GET /things/1 HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n", 200},
    {"a_name_rebound_to_this_machine", "GET /things/1 HTTP/1.1\r\nHost: shop.example:{port}\r\n\r\n", 403},
    {"a_page_of_the_api_itself",
     "POST /echo HTTP/1.1\r\nOrigin: http://127.0.0.1:{port}\r\nContent-Length: 0\r\n\r\n", 200},
    {"a_page_elsewhere", "POST /echo HTTP/1.1\r\nOrigin: http://shop.example\r\nContent-Length: 0\r\n\r\n", 403},
    {"a_page_of_another_local_port",
     "POST /echo HTTP/1.1\r\nOrigin: http://127.0.0.1:1\r\nContent-Length: 0\r\n\r\n", 403},
};

class Request : public HttpServerTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(Request, IsAnsweredAsHttpSays) {
  Start();
  const RequestCase& c = GetParam();
  std::string bytes = c.bytes;
  if (const size_t at = bytes.find("{port}"); at != std::string::npos) bytes.replace(at, 6, std::to_string(Port()));
  const std::vector<RawHttp::Answer> answers = Exchange(bytes);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, c.status) << answers[0].header << "\n" << answers[0].body;
  EXPECT_NE(answers[0].body.find(c.inBody), std::string::npos) << answers[0].body;
  EXPECT_NE(answers[0].header.find(c.inHeader), std::string::npos) << answers[0].header;
  if (c.status >= 400) {
    EXPECT_NE(answers[0].body.find("\"error\""), std::string::npos) << answers[0].body;
  }
  // Every answer, a refusal too, keeps a page elsewhere from framing it,
  // running anything but the port's own files, or taking it for another type.
  EXPECT_NE(answers[0].header.find("Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self';"),
            std::string::npos)
      << answers[0].header;
  EXPECT_NE(answers[0].header.find("frame-ancestors 'none'"), std::string::npos) << answers[0].header;
  EXPECT_NE(answers[0].header.find("X-Content-Type-Options: nosniff"), std::string::npos) << answers[0].header;
  // Told before it is written, refusals too: the metrics count what the
  // client got.
  EXPECT_EQ(Answered(), std::vector<int>{c.status});
}

INSTANTIATE_TEST_SUITE_P(All, Request, testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- one connection, many requests ----

TEST_F(HttpServerTest, PipelinedRequestsAreEachAnsweredInOrder) {
  Start();
  const std::vector<RawHttp::Answer> answers =
      Exchange("GET /things/1 HTTP/1.1\r\n\r\nPOST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /things/3 HTTP/1.1\r\n\r\n", 3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_NE(answers[0].body.find(R"("thing":"1")"), std::string::npos);
  EXPECT_NE(answers[1].body.find(R"({"body":"hi"})"), std::string::npos);
  EXPECT_NE(answers[2].body.find(R"("thing":"3")"), std::string::npos);
}

TEST_F(HttpServerTest, KeepsTheConnectionForHttp11AndClosesItForHttp10) {
  Start();
  RawHttp kept(Port());
  kept.Send("GET /things/1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(RawHttp::Statuses(kept.ReceiveAnswers(1)), std::vector<int>{200});
  kept.Send("GET /things/2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(RawHttp::Statuses(kept.ReceiveAnswers(1)), std::vector<int>{200});

  RawHttp once(Port());
  once.Send("GET /things/1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(RawHttp::Statuses(once.ReceiveAnswers(1)), std::vector<int>{200});
  EXPECT_TRUE(once.ClosedWithin(2s));
}

TEST_F(HttpServerTest, AnErrorInTheHeaderClosesTheConnection) {
  Start();
  RawHttp client(Port());
  client.Send("POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\nGET /things/1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(RawHttp::Statuses(client.ReceiveAnswers(2, 2s)), std::vector<int>{400});
  EXPECT_TRUE(client.Closed());
}

TEST_F(HttpServerTest, AnswersContinueToAClientThatWaitsForIt) {
  Start();
  RawHttp client(Port());
  client.Send("POST /echo HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(RawHttp::Statuses(client.ReceiveAnswers(1)), std::vector<int>{100});
  client.Send("abc");
  const std::vector<RawHttp::Answer> answers = RawHttp::Answers(client.ReceiveAnswers(1));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, R"({"body":"abc"})");
}

// ---- the token ----

TEST_F(HttpServerTest, WithoutTheTokenNothingOfTheBodyIsRead) {
  Start({}, "s3cret");
  // The header promises a body far beyond the limit; the refusal for the
  // missing token comes at once, and the handler never runs.
  RawHttp client(Port());
  client.Send("POST /echo HTTP/1.1\r\nContent-Length: 400000000\r\n\r\nabc");
  const std::vector<RawHttp::Answer> answers = RawHttp::Answers(client.ReceiveAnswers(1));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 401);
  EXPECT_NE(answers[0].header.find("WWW-Authenticate: Bearer"), std::string::npos);
  EXPECT_EQ(echoes_.load(), 0);

  struct TokenCase {
    std::string header;
    int status;
  };
  for (const TokenCase& c : {TokenCase{"Authorization: Bearer s3cret\r\n", 200},
                             TokenCase{"Authorization: bEaReR s3cret\r\n", 200},
                             TokenCase{"Authorization: Bearer s3cre\r\n", 401},
                             TokenCase{"Authorization: Bearer s3cret2\r\n", 401},
                             TokenCase{"Authorization: Basic s3cret\r\n", 401},
                             TokenCase{"", 401}}) {
    SCOPED_TRACE(c.header);
    const auto got = Exchange("GET /things/1 HTTP/1.1\r\n" + c.header + "\r\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, c.status);
  }
}

// An open route answers without the token, and only itself: the same path
// with another method, and every other route, still ask for it; the Origin
// check holds for an open route too.
TEST_F(HttpServerTest, AnOpenRouteNeedsNoTokenAndOpensNothingElse) {
  Start({}, "s3cret");
  struct OpenCase {
    std::string request;
    int status;
  };
  for (const OpenCase& c : {OpenCase{"GET /page HTTP/1.1\r\n\r\n", 200},
                            OpenCase{"GET /page?x=1 HTTP/1.1\r\n\r\n", 200},
                            OpenCase{"POST /page HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 401},
                            OpenCase{"GET /things/1 HTTP/1.1\r\n\r\n", 401},
                            OpenCase{"GET /page/ HTTP/1.1\r\n\r\n", 401},
                            OpenCase{"GET /page HTTP/1.1\r\nOrigin: http://127.0.0.1:1\r\n\r\n", 403},
                            OpenCase{"GET /page HTTP/1.1\r\nHost: shop.example\r\n\r\n", 403}}) {
    SCOPED_TRACE(c.request);
    const auto got = Exchange(c.request);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, c.status) << got[0].body;
  }
}

// ---- limits in time and number ----

TEST_F(HttpServerTest, AConnectionBeyondTheCapIsRefusedWithAnAnswer) {
  HttpLimits limits;
  limits.connections = 4;
  Start(limits);
  std::vector<std::unique_ptr<RawHttp>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawHttp>(Port()));
    held.back()->Send("GET /things/1 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(RawHttp::Statuses(held.back()->ReceiveAnswers(1)), std::vector<int>{200});
  }
  RawHttp refused(Port());
  const std::vector<RawHttp::Answer> answers = RawHttp::Answers(refused.ReceiveAnswers(1));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 503);
  EXPECT_NE(answers[0].body.find("too many connections"), std::string::npos);
  EXPECT_EQ(Answered(), (std::vector<int>{200, 200, 200, 200, 503}));
  EXPECT_TRUE(refused.ClosedWithin(2s));

  // One of the four leaves: its place is free again.
  held.pop_back();
  std::vector<int> statuses;
  for (int attempt = 0; attempt < 50 && statuses != std::vector<int>{200}; ++attempt) {
    std::this_thread::sleep_for(20ms);
    RawHttp again(Port());
    again.Send("GET /things/1 HTTP/1.1\r\n\r\n");
    statuses = RawHttp::Statuses(again.ReceiveAnswers(1));
  }
  EXPECT_EQ(statuses, std::vector<int>{200});
}

TEST_F(HttpServerTest, IdleAndSlowConnectionsAreClosed) {
  HttpLimits limits;
  limits.idle = 200ms;
  limits.request = 400ms;
  Start(limits);
  RawHttp idle(Port());
  EXPECT_TRUE(idle.ClosedWithin(5s));

  // A byte of the header every 100 ms: never done within the request's time.
  RawHttp slow(Port());
  const std::string request = "GET /things/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  bool cut = false;
  for (size_t i = 0; i < request.size() && !cut; ++i) {
    cut = !slow.Send(request.substr(i, 1)) || slow.ClosedWithin(100ms);
  }
  EXPECT_TRUE(cut || slow.ClosedWithin(2s));
  EXPECT_TRUE(RawHttp::Statuses(slow.Receive(kQuiet)).empty());
}

// Long polls and event streams wait on the server's thread: with a single
// worker, many of each still leave it free for a plain request.
TEST_F(HttpServerTest, LongPollsAndStreamsHoldNoWorker) {
  HttpLimits limits;
  limits.workers = 1;
  Start(limits);
  std::vector<std::unique_ptr<RawHttp>> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.push_back(std::make_unique<RawHttp>(Port()));
    waiting.back()->Send(i % 2 == 0 ? "POST /wait HTTP/1.1\r\n\r\n" : "GET /events HTTP/1.1\r\n\r\n");
  }
  std::this_thread::sleep_for(kQuiet);
  const auto answers = Exchange("GET /things/7 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);

  // The change is told: every long poll answers.
  ready_ = true;
  server_->NotifyChanged();
  for (size_t i = 0; i < waiting.size(); i += 2) {
    EXPECT_EQ(RawHttp::Statuses(waiting[i]->ReceiveAnswers(1)), std::vector<int>{200}) << i;
  }
}

// A stream is woken only by the kinds of change it carries: the frames of
// a busy forecourt cost nothing to a stream of pumps.
TEST_F(HttpServerTest, AStreamIsWokenOnlyByTheKindsOfChangeItCarries) {
  Start();
  RawHttp stream(Port());
  stream.Send("GET /events/kind2 HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(kQuiet);
  const int before = streamAsks_.load();
  ASSERT_GE(before, 1);
  for (int i = 0; i < 50; ++i) {
    server_->NotifyChanged(false, 1);
    server_->NotifyChanged(true, 4);
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(kQuiet);
  // A heartbeat may ask once.
  EXPECT_LE(streamAsks_.load() - before, 1) << "woken by changes it does not carry";

  const int quiet = streamAsks_.load();
  server_->NotifyChanged(false, 2 | 8);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (streamAsks_.load() == quiet && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GT(streamAsks_.load(), quiet) << "not woken by a change of its kind";
}

TEST_F(HttpServerTest, StopAnswersTheLongPollsAndEndsTheStreams) {
  Start();
  RawHttp poll(Port());
  poll.Send("POST /wait HTTP/1.1\r\n\r\n");
  RawHttp stream(Port());
  stream.Send("GET /events HTTP/1.1\r\n\r\n");
  RawHttp idle(Port());
  std::this_thread::sleep_for(kQuiet);
  const auto before = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(RawHttp::Statuses(poll.ReceiveAnswers(1)), std::vector<int>{503});
  const std::string streamed = stream.Receive(kQuiet);
  EXPECT_NE(streamed.find("text/event-stream"), std::string::npos);
  EXPECT_NE(streamed.find("\r\n0\r\n\r\n"), std::string::npos) << "the last chunk";
  EXPECT_TRUE(idle.ClosedWithin(2s));
}

// Two simulators never share a control port: the second one is refused.
TEST_F(HttpServerTest, APortInUseIsRefused) {
  Start();
  RouteTable routes;
  HttpServer second(routes, "");
  std::string error;
  EXPECT_FALSE(second.Bind(Port(), &error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(Port())), std::string::npos) << error;
  // And the first still serves.
  EXPECT_EQ(Exchange("GET /things/1 HTTP/1.1\r\n\r\n").at(0).status, 200);
}

}  // namespace
}  // namespace vak
