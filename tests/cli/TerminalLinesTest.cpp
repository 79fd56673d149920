// What a run prints is the program's own sentences: the warnings of its lower parts go to its
// log, never to the terminal.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/TempDir.h"

namespace {

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

// A preference file that is no JSON makes the preferences warn as the home is opened.
TEST(TerminalLines, AWarningBelowTheProgramGoesToTheLogAndNotToTheTerminal) {
  testing_support::TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
  std::filesystem::create_directories(home / "Library" / "Preferences");
  std::ofstream(home / "Library" / "Preferences" / "defaults.json") << "{ not json";
  const std::string command =
      "timeout 60 " + kBinary + " --home " + home.string() + " history 2>&1 </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("W ", 0), 0u) << "a log line on the terminal: " << line;
  }
  std::ifstream log(home / "Library" / "Caches" / "brindlow.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("defaults.json"), std::string::npos) << logged;
}

}  // namespace
