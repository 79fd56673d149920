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

#include "fixtures/TempDir.h"

namespace {

// logind's signal on a private bus of the test's own (a dbus-daemon it starts and ends): going
// to sleep and waking reach the handler in order; a signal of another shape is ignored.
TEST(SleepWatch, SleepAndWakeFromThePrepareForSleepSignal) {
  if (system("command -v dbus-daemon >/dev/null && command -v gdbus >/dev/null") != 0) {
    GTEST_SKIP() << "dbus-daemon or gdbus missing (scripts/setup installs them)";
  }
  testing_support::TempDir dir;
  const std::string socketPath = (dir.path() / "bus").string();
  const std::string address = "unix:path=" + socketPath;
  const std::string config = (dir.path() / "bus.conf").string();
  std::FILE* f = std::fopen(config.c_str(), "w");
  std::fprintf(f,
               "<busconfig><type>session</type><listen>%s</listen>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
               address.c_str());
  std::fclose(f);
  const pid_t daemon = fork();
  if (daemon == 0) {
    execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", ("--config-file=" + config).c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && access(socketPath.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
    emit("'\"not a boolean\"'");
    emit("true");
    emit("false");
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  }
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
}

TEST(SleepWatch, NoBusIsReportedNotFatal) {
  platform::SleepWatch watch;
  EXPECT_FALSE(watch.start([](bool) {}, "unix:path=/nonexistent/brindlow-test-bus"));
  EXPECT_FALSE(watch.error().empty());
}

}  // namespace
