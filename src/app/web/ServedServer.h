// The HTTP server behind a web service of a served folder: one at a time, started anew (a
// running one stops first), its state readable from any thread. It answers only requests
// the request guard admits (addressed to this device; changes only from its own page or
// from clients that are no web page), before the service sees them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/HttpServer.h"

namespace web {

class ServedServer {
 public:
  // Starts a server whose requests go to the owner's dispatch while the owner lives (503
  // after). `tag` and `folder` name the service in the log. False, with *error set, when the
  // server cannot start.
  template <class Owner>
  bool start(const std::weak_ptr<Owner>& owner, const platform::http::ServerOptions& options,
             const char* tag, const std::string& folder, std::string* error) {
    return startWith(
        [owner](platform::http::Request& request) -> std::unique_ptr<platform::http::Exchange> {
          std::shared_ptr<Owner> self = owner.lock();
          if (!self) return platform::http::respond(platform::http::Response::empty(503));
          return self->dispatch(request);
        },
        options, tag, folder, error);
  }
  void stop();
  bool isRunning() const;
  // The port bound, 0 when not running.
  uint16_t port() const;

 private:
  bool startWith(platform::http::Dispatcher dispatcher,
                 const platform::http::ServerOptions& options, const char* tag,
                 const std::string& folder, std::string* error);

  mutable std::mutex mLock;
  std::unique_ptr<platform::http::Server> mServer;
};

}  // namespace web
