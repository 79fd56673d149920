#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/http/HttpServer.h"

namespace fs = std::filesystem;
using namespace platform::http;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t entriesIn(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

// A download into a file lands whole under its name, and never over a file already there:
// the file that holds the name stays as it was and no temporary file is left behind.
TEST(HttpClient, ADownloadIntoAFileNeverReplacesOneThatHoldsTheName) {
  const std::string body(300 * 1024, 'b');
  Server server([&](Request& request) -> std::unique_ptr<Exchange> {
    if (request.path() == "/missing") return respond(Response::data(404, "no", "text/plain"));
    return respond(Response::data(200, body, "application/octet-stream"));
  });
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  std::string error;
  ASSERT_TRUE(server.start(options, &error)) << error;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  const fs::path folder = fs::temp_directory_path() / ("client-download-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);

  struct Case {
    const char* what;
    const char* path;
    const char* existing;  // content of a file already at the target, or nullptr
    bool published;
  };
  const Case cases[] = {
      {"a fresh name", "/file", nullptr, true},
      {"a name a file already holds", "/file", "the user's own", false},
      {"a reply of another status", "/missing", nullptr, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path sub = folder / std::to_string(n++);
    fs::create_directories(sub);
    const fs::path target = sub / "video.mp4";
    if (c.existing) std::ofstream(target) << c.existing;
    ClientRequest request;
    request.url = base + c.path;
    request.downloadTo = target.native();
    request.maxReplyBytes = body.size();
    const ClientReply reply = perform(request);
    EXPECT_EQ(!reply.filePath.empty(), c.published) << reply.error;
    if (c.published) {
      EXPECT_EQ(readFile(target), body);
    } else if (c.existing) {
      EXPECT_FALSE(reply.error.empty());
      EXPECT_EQ(reply.fileError, EEXIST);
      EXPECT_EQ(readFile(target), c.existing);
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(entriesIn(sub), c.published || c.existing ? 1u : 0u) << "no temporary file stays";
  }
  server.stop();
  fs::remove_all(folder);
}

// A download killed partway leaves its hidden temporary file; a sweep of the folder removes
// those of the named targets that no running download holds (one holds its file locked), and
// a download of a target removes its own before it starts. Other files stay.
TEST(HttpClient, StaleTemporaryFilesOfKilledDownloadsAreRemoved) {
  const fs::path folder = fs::temp_directory_path() / ("client-stale-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto make = [&](const std::string& name) { std::ofstream(folder / name) << "part"; };
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {".clip.mp4.Ab12Cd", true},     // a killed download of a named target
      {".clip.mp4.Held01", false},    // a running download holds it
      {".other.mp4.Zz9Zz9", false},   // not a named target
      {".clip.mp4", false},           // a hidden file of the user's, no temporary name
      {"clip.mp4", false},            // the target itself
      {".video.mp4.Stale1", true},    // removed by the download of video.mp4
  };
  for (const Case& c : cases) make(c.name);
  const int held = ::open((folder / ".clip.mp4.Held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_EQ(removeStaleDownloads(folder.native(), {"clip.mp4", "absent.mp4"}), 1u);

  Server server([](Request&) -> std::unique_ptr<Exchange> {
    return respond(Response::data(200, "whole", "application/octet-stream"));
  });
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  std::string error;
  ASSERT_TRUE(server.start(options, &error)) << error;
  ClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/video";
  request.downloadTo = (folder / "video.mp4").native();
  EXPECT_FALSE(perform(request).filePath.empty());
  server.stop();

  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_EQ(readFile(folder / "video.mp4"), "whole");
  ::close(held);
  fs::remove_all(folder);
}

}  // namespace
