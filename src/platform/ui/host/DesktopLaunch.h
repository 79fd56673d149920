// Handing things to the desktop's programs (the mail program, the file's application) without
// ever waiting for them on the main loop: the program is started beside it and its end is told
// on the main loop later. A program that cannot be started is told at once (on the next turn).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

// Runs argv (argv[0] looked up in PATH, never through a shell; standard input from /dev/null)
// and returns at once. `done` runs on the main loop with the exit status (0 for success, the
// signal's number plus 128 for a program killed), or -1 when it could not be started. While
// programs run, the main loop looks for their end every kPollSeconds; none run, it does not.
void runBeside(const std::vector<std::string>& argv, std::function<void(int status)> done);
constexpr double kLaunchPollSeconds = 0.1;

// xdg-open of a file or a URL (the desktop's application for it); ok when it opened.
void openWithDesktop(const std::string& pathOrUrl, std::function<void(bool ok)> done);
// xdg-email of a mailto: URL (the desktop's mail program with the message).
void mailWithDesktop(const std::string& mailtoUrl, std::function<void(bool ok)> done);

// The programs started and not yet ended.
std::size_t programsRunning();

}  // namespace platform::ui
