/*
 * Holds one HTTP server that can be replaced, stopped and queried from several threads.
 * startWith() stops the old server first, so a failed start leaves none running.
 */
#include "app/service/web/ServedServer.h"

#include <utility>

#include "core/common/Log.h"

namespace web {

bool ServedServer::startWith(platform::http::Dispatcher dispatcher,
                             const platform::http::ServerOptions& options, const char* tag,
                             const std::string& folder, std::string* error) {
  stop();
  auto server = std::make_unique<platform::http::Server>(std::move(dispatcher));
  if (!server->start(options, error)) return false;
  LogMgr::info(tag, "serving %s on port %u", folder.c_str(),
               static_cast<unsigned>(server->port()));
  std::lock_guard<std::mutex> guard(mLock);
  mServer = std::move(server);
  return true;
}

void ServedServer::stop() {
  std::unique_ptr<platform::http::Server> server;
  {
    std::lock_guard<std::mutex> guard(mLock);
    server = std::move(mServer);
  }
  // Runs outside mLock, so isRunning() and port() don't wait while the server shuts down.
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
