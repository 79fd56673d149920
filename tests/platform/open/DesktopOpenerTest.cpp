#include "platform/open/DesktopOpener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/Poll.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(DesktopOpener, TypesByNameAndContent) {
  testing_support::TempDir dir;
  testing_support::writeText(dir.path() / "notes.txt", "plain text\n");
  testing_support::writeText(dir.path() / "page.html", "<html><body>x</body></html>\n");
  EXPECT_EQ(platform::open::mimeTypeOfFile(dir.path() / "notes.txt"), "text/plain");
  EXPECT_EQ(platform::open::mimeTypeOfFile(dir.path() / "page.html"), "text/html");
}

// Without a session bus the default application is xdg-open's choice: it is started with the
// file's absolute path; one still running after the opener's wait (a program run in its place)
// is left to run; names with spaces and quotes arrive whole.
TEST(DesktopOpener, WithoutAPortalXdgOpenIsStartedDetached) {
  testing_support::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path marker = dir.path() / "opened.txt";
  const fs::path release = dir.path() / "release";
  // The stand-in ends only once the test lets it (or after 30 s): an opener that waited for it
  // would return after it had written its marker.
  testing_support::writeText(bin / "xdg-open",
                             "#!/bin/sh\ni=0\nwhile [ ! -e '" + release.string() +
                                 "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                 "printf '%s\\n' \"$1\" > '" + marker.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  testing_support::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  testing_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const fs::path file = dir.path() / "my \"odd\" file; $(rm -rf x).txt";
  testing_support::writeText(file, "x");
  ASSERT_TRUE(platform::open::openWithDefault(file));
  EXPECT_FALSE(fs::exists(marker)) << "waited for";
  testing_support::writeText(release, "");
  // The detached program writes its line whole at its end.
  std::string opened;
  EXPECT_TRUE(testing_support::waitUntil([&] {
    opened = testing_support::readText(marker);
    return !opened.empty() && opened.back() == '\n';
  }));
  EXPECT_EQ(opened, file.string() + "\n");
}

// xdg-open's end tells whether a program took the file: a failure (no program for the type)
// is the opener's failure, not a silent nothing.
TEST(DesktopOpener, XdgOpenEndingWithAFailureIsAFailure) {
  testing_support::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  testing_support::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  testing_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  testing_support::writeText(dir.path() / "a.txt", "x");
  for (const auto& [status, opened] : {std::pair{3, false}, {4, false}, {0, true}}) {
    testing_support::writeText(bin / "xdg-open",
                               "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    EXPECT_EQ(platform::open::openWithDefault(dir.path() / "a.txt"), opened) << status;
  }
}

TEST(DesktopOpener, NothingToStartIsAFailure) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv path("PATH", dir.path().c_str());
  testing_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  testing_support::writeText(dir.path() / "a.txt", "x");
  EXPECT_FALSE(platform::open::openWithDefault(dir.path() / "a.txt"));
  EXPECT_FALSE(platform::open::openWith("no-such-application.desktop", dir.path() / "a.txt"));
}

}  // namespace
