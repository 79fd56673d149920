// Helpers of the web-service client tests: canned HTTP replies of the loopback test server,
// and waiting for callbacks delivered on a test dispatcher's main loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/service/TestHttpServer.h"
#include "platform/dispatch/Dispatcher.h"

namespace brindlow_test {

// A whole reply with the status line, a content type and the body.
inline brindlow::test::HttpReply httpReply(int status, const std::string& body,
                                           const std::string& type = "application/json") {
  return brindlow::test::HttpReply({"HTTP/1.1 " + std::to_string(status) + " Status\r\n" +
                                    "Content-Type: " + type + "\r\nContent-Length: " +
                                    std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body});
}

// Runs the main loop's tasks until done() holds or the time is up; answers done().
inline bool runMainUntil(platform::dispatch::Dispatcher& dispatcher,
                         const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (dispatcher.main().runUntilIdle() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

// The request line of a raw request ("GET /lookup?id=1 HTTP/1.1").
inline std::string requestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

}  // namespace brindlow_test
