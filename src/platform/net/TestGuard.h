// The test guard of anything that sends to the network: while BRINDLOW_UNDER_TEST is set
// and BRINDLOW_IN_NETNS is not (a test running in the machine's own network namespace),
// nothing may leave loopback. The test runner sets the first for every test; the
// network-namespace helper of the tests sets the second in what it runs inside a
// namespace of its own. The core's discovery sender reads the same two variables (the
// core cannot include the platform, so it keeps its own reading of them).
#pragma once

namespace platform::net {

// True when the environment marks a test outside a test network namespace.
bool underTestOutsideNetns();

}  // namespace platform::net
