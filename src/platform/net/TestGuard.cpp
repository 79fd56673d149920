/*
 * Answers from two environment variables, read afresh on each call; unset, empty or exactly "0"
 * counts as off.
 */
#include "platform/net/TestGuard.h"

#include <cstdlib>
#include <cstring>

namespace platform::net {

namespace {
bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::strcmp(value, "0") != 0;
}
}  // namespace

bool underTestOutsideNetns() {
  return envSet("BRINDLOW_UNDER_TEST") && !envSet("BRINDLOW_IN_NETNS");
}

}  // namespace platform::net
