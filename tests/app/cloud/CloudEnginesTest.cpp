// The feedback and cloud-configuration engines against a loopback stand-in of the relay
// service: the requests they make, and that a misbehaving service - wrong status, no JSON,
// members of the wrong type, another feedback's reply, silence, redirects - is a failure of
// code 2 that changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "app/cloud/BWBrindlowEngine.h"
#include "app/cloud/BWCloudConfig.h"
#include "app/cloud/BWFeedbackEngine.h"
#include "app/cloud/CloudTestSupport.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/JsonUtils.h"

namespace brindlow_test {
namespace {

using brindlow::test::HttpReply;
using brindlow::test::TestHttpServer;
using namespace std::chrono_literals;

// Undoes form encoding: %26 becomes &, and a plus sign becomes a space. A percent sign with fewer
// than two characters after it is copied as it stands; two characters that do not start a hex
// number make stoi throw, which fails the test.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Splits a form or query into its fields: a=1&b gives a as 1 and b as empty text. When a name
// occurs twice the last value wins, and an empty form gives an empty map.
std::map<std::string, std::string> decodeForm(const std::string& form) {
  std::map<std::string, std::string> fields;
  std::size_t from = 0;
  // from may equal the size, so a trailing & yields a field with an empty name. A stray separator
  // therefore shows up when a test compares the map or its size.
  while (from <= form.size() && !form.empty()) {
    std::size_t end = form.find('&', from);
    if (end == std::string::npos) end = form.size();
    const std::string pair = form.substr(from, end - from);
    const std::size_t eq = pair.find('=');
    // Names and values are decoded only after splitting, so an encoded & or = inside a value
    // cannot be taken for a separator.
    fields[percentDecode(pair.substr(0, eq))] =
        eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    from = end + 1;
  }
  return fields;
}

// Takes what lies between the question mark and the last space of the request line: GET /x?a=1
// HTTP/1.1 gives a=1. Without a question mark the result is empty.
std::string queryOf(const std::string& request) {
  const std::string line = requestLine(request);
  const std::size_t q = line.find('?');
  if (q == std::string::npos) return {};
  return line.substr(q + 1, line.rfind(' ') - q - 1);
}

// One of the two optionals is filled by the callback that ran; if neither ran, both stay empty and
// done stays false.
struct Outcome {
  bool done = false;
  std::optional<BWFeedback> feedback;
  std::optional<BWError> error;
};

class CloudEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { mDispatcher->shutdown(); }

  BWBaseEngine::Options options(std::chrono::milliseconds timeout = 3000ms) {
    BWBaseEngine::Options o;
    o.dispatcher = mDispatcher;
    o.timeout = timeout;
    o.connectTimeout = 1000ms;
    // Half the length of the filler text in the oversized cases below, which must therefore be
    // stopped by this limit.
    o.maxReplyBytes = 4096;
    return o;
  }
  static std::string hostOf(const TestHttpServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
  }

  // Posts a feedback without mail address or telephone number and waits for the answer. The form
  // is expected to carry those two as empty fields instead of leaving them out.
  std::shared_ptr<Outcome> post(BWFeedbackEngine& engine, const std::string& text) {
    auto outcome = std::make_shared<Outcome>();
    engine.feedbackWithEmailWithTelOnCompletionOnError(
        text, std::nullopt, std::nullopt,
        [outcome](BWFeedback& feedback) {
          outcome->done = true;
          // Stores a copy, so the tests can look at the feedback after the callback has returned.
          outcome->feedback = feedback;
        },
        [outcome](const BWError& error) {
          outcome->done = true;
          outcome->error = error;
        });
    // If no callback comes in time this records a failure and goes on; the callers' ASSERT on
    // feedback or error then ends the test.
    EXPECT_TRUE(runMainUntil(*mDispatcher, [&] { return outcome->done; }));
    return outcome;
  }

  // Asks for the state of an existing feedback. The engine works on the shared object itself, so a
  // test can check the caller's row as well as the outcome.
  std::shared_ptr<Outcome> fetch(BWFeedbackEngine& engine,
                                 const std::shared_ptr<BWFeedback>& feedback) {
    auto outcome = std::make_shared<Outcome>();
    engine.feedbackOnCompletionOnError(
        feedback,
        [outcome](BWFeedback& updated) {
          outcome->done = true;
          outcome->feedback = updated;
        },
        [outcome](const BWError& error) {
          outcome->done = true;
          outcome->error = error;
        });
    EXPECT_TRUE(runMainUntil(*mDispatcher, [&] { return outcome->done; }));
    return outcome;
  }

  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher =
      std::make_shared<platform::dispatch::Dispatcher>();
};

TEST_F(CloudEngineTest, AFeedbackIsPostedAsTheNineFieldForm) {
  TestHttpServer server([](const std::string&) {
    return httpReply(200, R"({"feedbackId":77,"content":"Hello & thanks"})");
  });
  BWFeedbackEngine engine(hostOf(server), options());
  auto outcome = post(engine, "Hello & thanks");
  ASSERT_TRUE(outcome->feedback) << (outcome->error ? outcome->error->message() : "");
  EXPECT_EQ(outcome->feedback->feedbackId(), 77u);
  EXPECT_EQ(outcome->feedback->content(), "Hello & thanks");
  // The service's answer held only an id and the content, yet a creation date must be set.
  EXPECT_TRUE(outcome->feedback->createDate());
  EXPECT_FALSE(outcome->feedback->replyDate());
  EXPECT_FALSE(outcome->feedback->reply());

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.lastRequest();
  EXPECT_EQ(requestLine(request), "POST /relayserver/feedback HTTP/1.1");
  EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded; charset=utf-8"),
            std::string::npos);
  const auto form = decodeForm(brindlow::test::requestBody(request));
  const BWUserInfoPtr local = BWUserInfo::localUser();
  // The system version depends on the machine, so it is taken from the form itself and checked
  // separately below. If the field is missing, the expected map still contains it with a question
  // mark, and the comparison fails.
  const std::map<std::string, std::string> expected{
      {"content", "Hello & thanks"}, {"email", ""},
      {"nickName", local->userName()}, {"telNumber", ""},
      {"deviceModel", local->deviceModel()}, {"os", "ios"},
      {"osVersion", form.count("osVersion") ? form.at("osVersion") : "?"},
      {"app", local->appId()}, {"appVersion", std::to_string(local->appVer())}};
  // Comparing whole maps also catches a field too many, not just a wrong or missing one.
  EXPECT_EQ(form, expected);
  EXPECT_FALSE(form.at("osVersion").empty());
  EXPECT_NE(form.at("appVersion").find_first_of("0123456789"), std::string::npos);
}

TEST_F(CloudEngineTest, NothingIsAskedWithoutTextOrWithoutAHost) {
  TestHttpServer server([](const std::string&) { return httpReply(200, "{}"); });
  BWFeedbackEngine engine(hostOf(server), options());
  // Text made only of spaces, tabs and line breaks counts as no text. The engine has a working
  // host here, so the refusal must come from the text alone.
  for (const char* blank : {"", "   ", " \n\t\r\n "}) {
    auto outcome = post(engine, blank);
    ASSERT_TRUE(outcome->error) << '"' << blank << '"';
    EXPECT_EQ(outcome->error->errorCode(), 2);
    EXPECT_EQ(outcome->error->message(), "param is none!");
  }
  BWFeedbackEngine unconfigured("", options());
  auto outcome = post(unconfigured, "hello");
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->errorCode(), 2);
  EXPECT_EQ(outcome->error->message(), "No network!");
  auto row = std::make_shared<BWFeedback>();
  EXPECT_TRUE(fetch(unconfigured, row)->error);

  bool configDone = false;
  BWCloudConfig config;
  // Nothing runs the dispatcher between this call and the check, so the completion has to be
  // called before the statement ends.
  BWBrindlowEngine("", options()).getCloudConfig([&] { configDone = true; }, &config);
  EXPECT_TRUE(configDone);
  // The server is there to prove this: the blank posts were refused before any request was sent.
  EXPECT_TRUE(server.requests().empty());
}

// Each misbehaving reply to a post ends in code 2 and never in the completion. A reply that
// arrived carries no message; one that never arrived carries the client's reason.
TEST_F(CloudEngineTest, AMisbehavingServiceFailsThePost) {
  // Twice the 4096 bytes that options() allows.
  const std::string big(8192, 'x');
  struct Case {
    const char* name;
    HttpReply reply;
    bool withMessage;
  } cases[] = {
      {"html", httpReply(200, "<html>ok</html>", "text/html"), false},
      {"404 with JSON", httpReply(404, R"({"feedbackId":1})"), false},
      {"500", httpReply(500, "{}"), false},
      {"array", httpReply(200, R"([{"feedbackId":1}])"), false},
      {"no id", httpReply(200, R"({"content":"x"})"), false},
      {"id as a word", httpReply(200, R"({"feedbackId":"seven"})"), false},
      {"negative id", httpReply(200, R"({"feedbackId":-1})"), false},
      {"id beyond 32 bits", httpReply(200, R"({"feedbackId":4294967296})"), false},
      {"fractional id", httpReply(200, R"({"feedbackId":1.5})"), false},
      {"content not text", httpReply(200, R"({"feedbackId":1,"content":[1]})"), false},
      {"redirect elsewhere",
       HttpReply({"HTTP/1.1 302 Found\r\nLocation: http://192.0.2.1/x\r\nContent-Length: 2\r\n"
                  "Connection: close\r\n\r\n{}"}),
       false},
      {"redirect to another scheme",
       HttpReply({"HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n"}),
       false},
      {"oversized", httpReply(200, "{\"content\":\"" + big + "\"}"), true},
      {"endless", HttpReply({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":\"",
                             big, big}),
       true},
      {"silent", HttpReply::silence(), true},
  };
  // An id must be a whole number within 32 bits: 4294967296 is one more than the largest unsigned
  // value. The endless reply declares no length, so the size limit has to take effect while it is
  // arriving.
  for (auto& c : cases) {
    TestHttpServer server([&](const std::string&) { return c.reply; });
    // Only the silent case has to run into this time-out; it is shorter than the default to keep
    // the test quick.
    BWFeedbackEngine engine(hostOf(server), options(1500ms));
    auto outcome = post(engine, "hello");
    ASSERT_TRUE(outcome->error) << c.name;
    EXPECT_FALSE(outcome->feedback) << c.name;
    EXPECT_EQ(outcome->error->errorCode(), 2) << c.name;
    // Checks both directions: a refused reply must have no message, and a transfer that failed
    // must have one.
    EXPECT_EQ(!outcome->error->message().empty(), c.withMessage)
        << c.name << ": " << outcome->error->message();
    // The count also rules out a second attempt after a failure, in the silent case too.
    EXPECT_EQ(server.requests().size(), 1u) << c.name;  // no redirect was followed
  }
}

TEST_F(CloudEngineTest, AStateReplyUpdatesOnlyItsOwnFeedback) {
  // The server's handler reads this variable for each request. It is changed only between calls of
  // fetch(), which waits for the outcome.
  std::string answer;
  TestHttpServer server([&](const std::string&) { return httpReply(200, answer); });
  BWFeedbackEngine engine(hostOf(server), options());
  auto row = std::make_shared<BWFeedback>();
  row->setFeedbackId(42);
  row->setContent("question");
  // A copy taken before the bad replies, so that each of them is measured against the untouched
  // state.
  const BWFeedback before = *row;

  for (const char* bad : {
           R"({"feedbackId":43,"reply":"not yours","replyDate":"2026-01-02T03:04:05"})",
           R"({"feedbackId":42,"reply":"x","replyDate":"yesterday"})",
           R"({"feedbackId":42,"reply":7})",
           R"({"feedbackId":42,"replyDate":12345})",
           R"([42])",
       }) {
    answer = bad;
    auto outcome = fetch(engine, row);
    ASSERT_TRUE(outcome->error) << bad;
    EXPECT_EQ(outcome->error->errorCode(), 2);
    // The second reply has a usable text but an unreadable date. The text must not be taken over
    // on its own: a reply is applied whole or not at all.
    EXPECT_EQ(row->reply(), before.reply()) << bad;
    EXPECT_EQ(row->replyDate(), before.replyDate()) << bad;
  }
  // The question carries the row's id, 42, which is also what an answer must repeat to be
  // accepted.
  EXPECT_EQ(requestLine(server.lastRequest()), "GET /relayserver/feedback?feedbackId=42 HTTP/1.1");

  answer = R"({"feedbackId":42,"content":"question","reply":"answer",)"
           R"("createDate":"2026-01-01T10:00:00","replyDate":"2026-01-02T03:04:05"})";
  auto outcome = fetch(engine, row);
  ASSERT_TRUE(outcome->feedback);
  // Read from the caller's row and not from the outcome, to show that the shared object itself was
  // updated.
  EXPECT_EQ(row->reply(), "answer");
  EXPECT_TRUE(row->replyDate());
  EXPECT_EQ(row->replyDate(), BWUtils::dateFromJson("2026-01-02T03:04:05"));
}

TEST_F(CloudEngineTest, TheCloudReplySetsTheStationSwitch) {
  struct Case {
    std::string body;
    bool before;
    bool after;
  } cases[] = {
      {R"({"result":0,"configs":{"sc_use":true}})", false, true},
      {R"({"result":1,"configs":{"sc_use":true}})", false, false},
      {R"({"result":true,"configs":{"sc_use":false}})", true, true},
      {R"({"configs":{}})", true, false},
      {R"({})", true, false},
      {R"({"result":false,"configs":{"sc_use":1}})", false, true},
      // Malformed: nothing changes.
      {R"([{"configs":{"sc_use":true}}])", false, false},
      {R"({"result":"no","configs":{"sc_use":true}})", false, false},
      {R"({"configs":[true]})", true, true},
      {R"({"configs":{"sc_use":"yes"}})", false, false},
      {"not json", true, true},
  };
  std::string body;
  TestHttpServer server([&](const std::string&) { return httpReply(200, body); });
  // A result of 0 or false, or none at all, lets the configuration count; 1 or true leaves the
  // switch as it was. When the configuration counts but sc_use is absent, the switch goes off, as
  // the step from true to false with an empty object shows. The number 1 is accepted as on, the
  // text yes is not.
  for (const auto& c : cases) {
    body = c.body;
    // Each case uses its own configuration object with a known starting value, so the shared
    // instance is not touched.
    BWCloudConfig config;
    config.setScEnable(c.before);
    bool done = false;
    // The engine is a temporary and is gone when this statement ends, so the reply must be handled
    // without it. config and done have to live until the wait below is over.
    BWBrindlowEngine(hostOf(server), options()).getCloudConfig([&] { done = true; }, &config);
    // The completion comes in every case, including malformed replies, so it only says that the
    // attempt has ended; whether anything changed shows in config.
    ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return done; })) << c.body;
    EXPECT_EQ(config.scEnable(), c.after) << c.body;
  }

  const std::string request = server.lastRequest();
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(requestLine(request).rfind("GET /relayserver/config/configs?", 0), 0u);
  const auto query = decodeForm(queryOf(request));
  ASSERT_EQ(query.size(), 2u);
  EXPECT_EQ(query.at("items"), "[\"sc_use\"]");
  auto params = std::make_shared<Json::Value>();
  // The device facts travel as JSON text inside a single query value, so they are parsed a second
  // time after the form decoding.
  ASSERT_TRUE(parseJson(query.at("params"), params));
  EXPECT_EQ(query.at("params").find_first_of(" \n"), std::string::npos);  // compact
  // The names come back sorted, so the whole list can be compared, and an added or missing member
  // fails. The spelling device_catgory is the one the request uses and must be kept here.
  EXPECT_EQ(params->getMemberNames(),
            (std::vector<std::string>{"app_ver", "device_catgory", "device_model",
                                      "device_type", "dpi", "lang", "manufacturer", "os_type",
                                      "os_ver", "release_channel", "screen_height",
                                      "screen_width"}));
  EXPECT_EQ((*params)["manufacturer"].asString(), "apple");
  EXPECT_EQ((*params)["device_catgory"].asString(), "phone");
  EXPECT_EQ((*params)["os_type"].asString(), "ios");
  EXPECT_EQ((*params)["dpi"].asInt(), 100);
  EXPECT_EQ((*params)["release_channel"].asString(), "appstore");
  // Width and version must be sent as JSON numbers; the same digits in quotes would fail.
  EXPECT_TRUE((*params)["screen_width"].isInt());
  EXPECT_TRUE((*params)["app_ver"].isInt());
}

}  // namespace
}  // namespace brindlow_test
