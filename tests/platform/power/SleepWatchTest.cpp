/*
 * Runs a sleep watch against a real message bus: gdbus processes emit the signal, and the handler
 * given to start() appends each value to a vector the test compares at the end. The watch is
 * started before anything is emitted, because a bus keeps no signal for later subscribers. The
 * other test needs no daemon and expects a failed start to leave an error text.
 */
#include "platform/power/SleepWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/PrivateBus.h"
#include "fixtures/TempDir.h"

namespace {

// logind's signal on a private bus of the test's own (a dbus-daemon it starts and ends): going
// to sleep and waking reach the handler in order; a signal of another shape is ignored.
TEST(SleepWatch, SleepAndWakeFromThePrepareForSleepSignal) {
  if (system("command -v dbus-daemon >/dev/null && command -v gdbus >/dev/null") != 0) {
    GTEST_SKIP() << "dbus-daemon or gdbus missing (scripts/setup installs them)";
  }
  testing_support::TempDir dir;
  // Ended with the test, whichever way it ends.
  testing_support::PrivateBus bus(dir.path(),
                                  "<policy context=\"default\"><allow send_destination=\"*\" "
                                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy>");
  ASSERT_TRUE(bus.ready()) << bus.error();
  const std::string address = bus.address();
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> seen;
  {
    platform::SleepWatch watch;
    ASSERT_TRUE(watch.start(
        [&](bool sleeping) {
          std::lock_guard<std::mutex> lock(m);
          seen.push_back(sleeping);
          cv.notify_all();
        },
        address))
        << watch.error();
    auto emit = [&](const char* arg) {
      const std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + address +
                              "' gdbus emit --session --object-path /org/freedesktop/login1 --signal "
                              "org.freedesktop.login1.Manager.PrepareForSleep " + arg;
      EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    };
    // The shell strips the single quotes, so gdbus parses a string, not a boolean. Sent first, it
    // would make three entries if it reached the handler, failing the comparison with {true,
    // false}.
    emit("'\"not a boolean\"'");
    emit("true");
    emit("false");
    // Declared after the watch, so the mutex is released before the watch is destroyed.
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  }
}

TEST(SleepWatch, NoBusIsReportedNotFatal) {
  platform::SleepWatch watch;
  EXPECT_FALSE(watch.start([](bool) {}, "unix:path=/nonexistent/brindlow-test-bus"));
  EXPECT_FALSE(watch.error().empty());
}

}  // namespace
