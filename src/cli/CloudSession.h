// What each command does towards the cloud services, as the application does around a screen:
// at start the usage client is set up, the cloud configuration is fetched (with a relay host
// set) and the page of the screen the command stands in for begins; at the end the page ends
// and the statistics cache is flushed, waiting at most kFlushWait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cli/CliOptions.h"

namespace brindlow::cli {

class CloudSession {
 public:
  static constexpr std::chrono::milliseconds kFlushWait{2000};

  explicit CloudSession(Command command);
  ~CloudSession();
  CloudSession(const CloudSession&) = delete;
  CloudSession& operator=(const CloudSession&) = delete;

  // Ends the page and flushes (once; the destructor does it otherwise).
  void end();

  // The screen a command stands in for.
  static std::string screenOf(Command command);
  // Runs fn on the main loop once the cloud configuration fetch of this run ended (at once
  // when there is none).
  static void whenConfigured(std::function<void()> fn);

 private:
  std::string mScreen;
  bool mEnded = false;
};

}  // namespace brindlow::cli
