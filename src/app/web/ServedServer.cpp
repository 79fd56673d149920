/*
 * Runs at most one HTTP server for its owner and puts the request guard in front of the owner's
 * dispatcher. A start stops the old server, starts the new one and only then stores it in mServer.
 * mLock covers that pointer, which the state queries read, and is not held while a server starts
 * or stops.
 */
#include "app/web/ServedServer.h"

#include <utility>

#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "platform/http/RequestGuard.h"

namespace web {

bool ServedServer::startWith(platform::http::Dispatcher dispatcher,
                             const platform::http::ServerOptions& options, const char* tag,
                             const std::string& folder, std::string* error) {
  // The old server goes first, so a failed start leaves none running.
  stop();
  // Every request passes the guard first: those of another site's pages never reach the
  // services (the upload page, WebDAV, and the peers' downloads alike).
  std::string name = tag;
  // The handler runs long after this call returns, so it owns the dispatcher and a copy of the
  // tag.
  auto guarded = [dispatcher = std::move(dispatcher), name](platform::http::Request& request)
      -> std::unique_ptr<platform::http::Exchange> {
    const platform::http::Admission admission = platform::http::admit(request);
    if (admission != platform::http::Admission::Allowed) {
      LogMgr::debug(name.c_str(), "refused %s from %s (Host \"%s\", Origin \"%s\", Referer \"%s\")",
                    sdk::common::escapeForDisplay(request.method()).c_str(),
                    request.remoteAddress().c_str(),
                    sdk::common::escapeForDisplay(request.header("Host")).c_str(),
                    sdk::common::escapeForDisplay(request.header("Origin")).c_str(),
                    sdk::common::escapeForDisplay(request.header("Referer")).c_str());
      return platform::http::respond(platform::http::refusal(admission));
    }
    return dispatcher(request);
  };
  auto server = std::make_unique<platform::http::Server>(std::move(guarded));
  if (!server->start(options, error)) return false;
  LogMgr::info(tag, "serving %s on port %u", folder.c_str(),
               static_cast<unsigned>(server->port()));
  // Until the server is stored here, isRunning gives false and port 0.
  std::lock_guard<std::mutex> guard(mLock);
  mServer = std::move(server);
  return true;
}

void ServedServer::stop() {
  // Taken out under the lock but stopped after its release, so a thread asking for the state need
  // not wait for the shutdown. A second call finds null and does nothing.
  std::unique_ptr<platform::http::Server> server;
  {
    std::lock_guard<std::mutex> guard(mLock);
    server = std::move(mServer);
  }
  if (server) server->stop();
}

bool ServedServer::isRunning() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mServer && mServer->isRunning();
}

uint16_t ServedServer::port() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mServer ? mServer->port() : 0;
}

}  // namespace web
