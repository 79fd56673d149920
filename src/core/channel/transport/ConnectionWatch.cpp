/*
 * Keeps the process-wide factory behind ConnectionWatch and makes watches from it, with one mutex
 * letting installing and making run on different threads.
 */
#include "core/channel/transport/ConnectionWatch.h"

#include <mutex>
#include <utility>

namespace sdk::channel {

namespace {
std::mutex gFactoryLock;
ConnectionWatch::Factory gFactory;
}  // namespace

void ConnectionWatch::install(Factory factory) {
  std::lock_guard lock(gFactoryLock);
  gFactory = std::move(factory);
}

std::shared_ptr<ConnectionWatch> ConnectionWatch::make() {
  Factory factory;
  {
    std::lock_guard lock(gFactoryLock);
    factory = gFactory;
  }
  // Called after the lock is released, so a factory may itself call install or make.
  return factory ? factory() : nullptr;
}

}  // namespace sdk::channel
