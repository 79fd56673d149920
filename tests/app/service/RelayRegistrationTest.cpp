/*
 * Checks what registering with the relay gives back for a short reply, for replies that are too
 * large, and without a relay host. The host reaches the code through the user defaults, so each
 * test sets or removes that key before it calls registerToCloud().
 */
#include <gtest/gtest.h>

#include <string>

#include "TestHttpServer.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/service/BWShareServiceListeners.h"
#include "platform/defaults/UserDefaults.h"

namespace brindlow_test {
namespace {

using brindlow::test::HttpReply;
using brindlow::test::TestHttpServer;

class RelayRegistration : public DatabaseTest {};

TEST_F(RelayRegistration, AnswersTheRelaysReplyAndRefusesAnOversizedOne) {
  struct Case {
    const char* what;
    HttpReply reply;
    std::string expected;
  };
  // 3 << 20 is 3145728 bytes, more than the registration accepts.
  const std::string big(3 << 20, 'x');
  const Case cases[] = {
      {"short reply", HttpReply({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}), "ok"},
      // No declared length: the body is counted as it arrives.
      {"endless reply", HttpReply({"HTTP/1.0 200 OK\r\n\r\n", big}), ""},
      {"declared too long", HttpReply({"HTTP/1.0 200 OK\r\nContent-Length: " +
                                       std::to_string(big.size()) + "\r\n\r\n" + big}),
       ""},
  };
  for (const Case& c : cases) {
    TestHttpServer server([&](const std::string&) { return c.reply; });
    // Set after the server is made, since its port is known only then and changes with each case.
    platform::UserDefaults::standard().setString(RegToCloudImpl::kRelayHostKey,
                                                 "127.0.0.1:" + std::to_string(server.port()));
    RegToCloudImpl relay{std::weak_ptr<BWShareService>()};
    EXPECT_EQ(relay.registerToCloud(), c.expected) << c.what;
    // Exactly one request: a refused reply is not asked for again. ASSERT, because the next line
    // reads the first element.
    ASSERT_EQ(server.requests().size(), 1u) << c.what;
    EXPECT_EQ(server.requests()[0].rfind("get /relayserver/register?net_id=", 0), 0u) << c.what;
  }
}

TEST_F(RelayRegistration, WithoutARelayHostNothingIsAsked) {
  platform::UserDefaults::standard().remove(RegToCloudImpl::kRelayHostKey);
  RegToCloudImpl relay{std::weak_ptr<BWShareService>()};
  EXPECT_EQ(relay.registerToCloud(), "");
}

}  // namespace
}  // namespace brindlow_test
