// The web-service engine against a loopback server: how requests are addressed, which replies
// reach the completion, and that every failure - also a silent, a cut or an oversized reply -
// ends in the error callback.
#include "app/cloud/BWBaseEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/cloud/CloudTestSupport.h"

namespace brindlow_test {
namespace {

using brindlow::test::HttpReply;
using brindlow::test::TestHttpServer;
using namespace std::chrono_literals;

// Both callbacks set done, so a wait can end either way; completed and error then tell which of
// them ran.
struct Outcome {
  bool done = false;
  bool completed = false;
  Json::Value reply;
  std::optional<BWError> error;
};

// Each test has a dispatcher of its own, which the test drives by hand; engines are built on it
// through engineFor().
class BaseEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { mDispatcher->shutdown(); }

  BWBaseEngine engineFor(const std::string& address,
                         std::chrono::milliseconds timeout = 5000ms) {
    BWBaseEngine::Options options;
    options.dispatcher = mDispatcher;
    options.timeout = timeout;
    // A small limit, so that a reply of little more than 4 KB already counts as oversized.
    options.maxReplyBytes = kMaxReply;
    return BWBaseEngine(address, options);
  }

  static std::string hostOf(const TestHttpServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
  }

  // Sends one request and runs the main dispatcher until either callback has reported. The
  // callbacks share ownership of the outcome, so one that comes after the wait was given up still
  // writes to live memory.
  std::shared_ptr<Outcome> run(BWBaseEngine& engine, const std::string& path,
                               const std::optional<BWBaseEngine::Params>& params = std::nullopt,
                               const std::string& method = "GET") {
    auto outcome = std::make_shared<Outcome>();
    engine.executeWithPathParamsHttpMethodOnCompletionOnError(
        path, params, method,
        [outcome](const Json::Value& reply) {
          outcome->done = outcome->completed = true;
          outcome->reply = reply;
        },
        [outcome](const BWError& error) {
          outcome->done = true;
          outcome->error = error;
        });
    // A failed wait is noted but does not stop here, because the function has to return a value.
    // Callers then see done as false, or no error, and stop themselves.
    EXPECT_TRUE(runMainUntil(*mDispatcher, [&] { return outcome->done; }));
    return outcome;
  }

  static constexpr std::size_t kMaxReply = 4096;
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher =
      std::make_shared<platform::dispatch::Dispatcher>();
};

TEST_F(BaseEngineTest, RequestsAreAddressedBelowTheServiceAddress) {
  TestHttpServer server([](const std::string&) { return httpReply(200, "{}"); });
  struct Case {
    std::string address;
    std::string path;
    std::optional<BWBaseEngine::Params> params;
    std::string method;
    std::string line;
  } cases[] = {
      {hostOf(server), "lookup", std::nullopt, "GET", "GET /lookup HTTP/1.1"},
      {hostOf(server), "/lookup", BWBaseEngine::Params{}, "GET", "GET /lookup HTTP/1.1"},
      {"http://" + hostOf(server) + "/", "/lookup",
       BWBaseEngine::Params{{"id", "12 34&x"}, {"b", "\xC3\xBC"}}, "GET",
       "GET /lookup?b=%C3%BC&id=12%2034%26x HTTP/1.1"},
      {"http://" + hostOf(server) + "/api", "v1/x", std::nullopt, "GET", "GET /api/v1/x HTTP/1.1"},
      {hostOf(server), "relayserver/feedback", BWBaseEngine::Params{{"content", "a b"}}, "POST",
       "POST /relayserver/feedback HTTP/1.1"},
  };
  // Exactly one slash joins address and path, whichever of them brings it, and an address without
  // a scheme works too. Parameters come out sorted by name and encoded, so id then b becomes
  // b=%C3%BC&id=12%2034%26x. The POST case has to stay last, since its request is read again after
  // the loop.
  for (const auto& c : cases) {
    BWBaseEngine engine = engineFor(c.address);
    auto outcome = run(engine, c.path, c.params, c.method);
    EXPECT_TRUE(outcome->completed) << c.line;
    EXPECT_EQ(requestLine(server.lastRequest()), c.line);
  }
  // The POST parameters travel as a form body, not in the address.
  const std::string post = server.lastRequest();
  EXPECT_NE(post.find("\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"),
            std::string::npos)
      << post;
  // The length counts the encoded text: 8 bytes for content= and 5 for a%20b.
  EXPECT_NE(post.find("\r\nContent-Length: 13\r\n"), std::string::npos) << post;  // content=a%20b
}

TEST_F(BaseEngineTest, OnlyAJsonReplyBelowStatus400ReachesTheCompletion) {
  struct Case {
    const char* what;
    HttpReply reply;
    bool completes;
  } cases[] = {
      {"object", httpReply(200, R"({"resultCount":1})"), true},
      {"array", httpReply(201, "[1,2]"), true},
      {"html page", httpReply(200, "<html><body>hi</body></html>", "text/html"), false},
      {"bare number", httpReply(200, "5"), false},
      {"text after the object", httpReply(200, R"({"a":1} trailing)"), false},
      {"nested too deep", httpReply(200, std::string(100, '[') + std::string(100, ']')), false},
      {"empty body", httpReply(200, ""), false},
      {"not found with a JSON body", httpReply(404, R"({"a":1})"), false},
      {"server error", httpReply(500, "{}"), false},
  };
  // The cases separate the grounds for refusal: 5 is valid JSON but neither object nor array, a
  // hundred nested arrays are well formed but too deep, and the 404 has a good body but fails on
  // its status.
  for (auto& c : cases) {
    TestHttpServer server([&](const std::string&) { return c.reply; });
    BWBaseEngine engine = engineFor(hostOf(server));
    auto outcome = run(engine, "/lookup");
    ASSERT_TRUE(outcome->done) << c.what;
    EXPECT_EQ(outcome->completed, c.completes) << c.what;
    if (!c.completes) {
      ASSERT_TRUE(outcome->error) << c.what;
      EXPECT_EQ(outcome->error->errorCode(), BWErrorCode::HttpError) << c.what;
      // A reply that arrived but is not acceptable carries no message.
      EXPECT_EQ(outcome->error->message(), "") << c.what;
    }
  }
}

TEST_F(BaseEngineTest, AReplyThatDoesNotArriveWholeFailsWithTheClientsDescription) {
  // Valid JSON of 2 + 4096 + 2 = 4100 bytes, only 4 over the limit, so nothing but its size can
  // make it fail.
  const std::string big = "[\"" + std::string(kMaxReply, 'x') + "\"]";
  struct Case {
    const char* what;
    HttpReply reply;
  } cases[] = {
      {"oversized with its length declared", httpReply(200, big)},
      // No length and no end but the closed connection: the limit holds while it arrives.
      {"oversized without a declared length",
       HttpReply({"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + big})},
      {"cut short", [] {
         // The body is 104 bytes long, and sending stops 50 bytes before the end of the piece, so
         // the reply starts well and then breaks off.
         HttpReply reply = httpReply(200, "[\"" + std::string(100, 'x') + "\"]");
         reply.cutAfter = reply.pieces[0].size() - 50;
         return reply;
       }()},
      {"silent", HttpReply::silence()},
  };
  for (auto& c : cases) {
    TestHttpServer server([&](const std::string&) { return c.reply; });
    // The short time-out keeps the silent case quick; it is the only one that has to wait for it.
    BWBaseEngine engine = engineFor(hostOf(server), 400ms);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run(engine, "/lookup");
    ASSERT_TRUE(outcome->error) << c.what;
    EXPECT_EQ(outcome->error->errorCode(), BWErrorCode::HttpError) << c.what;
    // A transfer that failed carries a description, unlike a reply that arrived and was refused,
    // whose message is empty.
    EXPECT_NE(outcome->error->message(), "") << c.what;
    // Ended by the engine's own time-out (the silent one) or sooner, not by the default
    // time-out, twenty times longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, BWBaseEngine::Options{}.timeout)
        << c.what;
  }

  // Nobody listening.
  int port = 0;
  {
    // The server lives only in this block: it supplies a port that was just in use and has no
    // listener once the block ends.
    TestHttpServer gone([](const std::string&) { return httpReply(200, "{}"); });
    port = gone.port();
  }
  BWBaseEngine engine = engineFor("127.0.0.1:" + std::to_string(port));
  auto outcome = run(engine, "/lookup");
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->errorCode(), BWErrorCode::HttpError);
  EXPECT_NE(outcome->error->message(), "");
}

}  // namespace
}  // namespace brindlow_test
