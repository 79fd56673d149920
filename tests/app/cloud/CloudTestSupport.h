// Helpers of the web-service client tests: canned HTTP replies of the loopback test server,
// and waiting for callbacks delivered on a test dispatcher's main loop (fixtures/DispatchWait.h).
#pragma once

#include <string>

#include "app/service/TestHttpServer.h"
#include "fixtures/DispatchWait.h"

namespace brindlow_test {

// A whole reply with the status line, a content type and the body.
inline brindlow::test::HttpReply httpReply(int status, const std::string& body,
                                           const std::string& type = "application/json") {
  return brindlow::test::HttpReply({"HTTP/1.1 " + std::to_string(status) + " Status\r\n" +
                                    "Content-Type: " + type + "\r\nContent-Length: " +
                                    std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body});
}

using testing_support::runMainUntil;
using testing_support::runUntilIdle;

// The request line of a raw request ("GET /lookup?id=1 HTTP/1.1").
inline std::string requestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

}  // namespace brindlow_test
