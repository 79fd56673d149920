// What each command does towards the cloud services, as the application does around a screen:
// at start the usage client is set up, the cloud configuration is fetched (with a relay host
// set) and the page of the screen the command stands in for begins; at the end the page ends
// and the statistics cache is flushed, waiting at most kFlushWait.
//
// `settings` is the exception: it only reads and writes this device's settings, and a
// command that looks at what is configured asks no server anything (not even with a host
// set), so it has no session at all.
#pragma once

#include <chrono>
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
  // Whether the command talks to the cloud services around its run.
  static bool hasSession(Command command);

 private:
  std::string mScreen;
  bool mActive;
  bool mEnded = false;
};

}  // namespace brindlow::cli
