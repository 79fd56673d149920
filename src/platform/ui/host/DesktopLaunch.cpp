/*
 * Starts programs with posix_spawnp and learns of their end by polling waitpid from the main loop.
 * runBeside spawns on the calling thread, then queues a main-loop block that adds the pid to
 * gRunning and arms a timer. Each run of poll collects what has ended, arms the next tick while
 * programs remain, then reports the exit codes; the two desktop helpers reduce that code to
 * success or failure.
 */
#include "platform/ui/host/DesktopLaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "platform/dispatch/Dispatcher.h"
#include "platform/log/PlatformLog.h"

extern char** environ;

namespace platform::ui {
namespace {

struct Running {
  pid_t pid;
  std::function<void(int)> done;
};

// Touched only on the main loop.
std::vector<Running> gRunning;
// True while a tick is pending, so that several launches share one timer; cleared before poll
// runs, or poll could not arm the next one.
bool gPolling = false;

void poll();

void pollLater() {
  if (gPolling) return;
  gPolling = true;
  auto wait = std::chrono::nanoseconds(std::int64_t(kLaunchPollSeconds * 1e9));
  dispatch::Dispatcher::shared()->main().after(wait, [] {
    gPolling = false;
    poll();
  });
}

void poll() {
  // Ended programs are reaped here and only here (WNOHANG: never a wait).
  std::vector<std::pair<int, std::function<void(int)>>> ended;
  for (auto it = gRunning.begin(); it != gRunning.end();) {
    int status = 0;
    const pid_t r = waitpid(it->pid, &status, WNOHANG);
    if (r == 0) {
      ++it;
      continue;
    }
    // Stays -1 when waitpid fails; the entry is dropped all the same rather than polled for ever.
    int code = -1;
    if (r == it->pid) {
      // A program that exits with 3 gives 3; one killed by SIGKILL (9) gives 137.
      code = WIFEXITED(status)     ? WEXITSTATUS(status)
             : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                   : -1;
    }
    ended.emplace_back(code, std::move(it->done));
    it = gRunning.erase(it);
  }
  if (!gRunning.empty()) pollLater();
  // Called once gRunning is settled, so a callback that asks programsRunning no longer finds its
  // own program counted.
  for (auto& [code, done] : ended) {
    if (done) done(code);
  }
}

}  // namespace

void runBeside(const std::vector<std::string>& argv, std::function<void(int)> done) {
  auto& main = dispatch::Dispatcher::shared()->main();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = -1;
  if (!argv.empty()) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with the default handling of every signal and none blocked, whatever
    // this process set up for its own.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the mask and the default set above are ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
  }
  if (rc != 0) {
    logWarning("UI", "cannot start %s", argv.empty() ? "(nothing)" : argv[0].c_str());
    main.async([done = std::move(done)] {
      if (done) done(-1);
    });
    return;
  }
  main.async([pid, done = std::move(done)]() mutable {
    gRunning.push_back({pid, std::move(done)});
    pollLater();
  });
}

void openWithDesktop(const std::string& pathOrUrl, std::function<void(bool)> done) {
  runBeside({"xdg-open", pathOrUrl}, [done = std::move(done)](int status) {
    if (done) done(status == 0);
  });
}

void mailWithDesktop(const std::string& mailtoUrl, std::function<void(bool)> done) {
  runBeside({"xdg-email", mailtoUrl}, [done = std::move(done)](int status) {
    if (done) done(status == 0);
  });
}

// Reads gRunning without a lock, so main loop only; a new program counts once its queued block has
// run.
std::size_t programsRunning() { return gRunning.size(); }

}  // namespace platform::ui
