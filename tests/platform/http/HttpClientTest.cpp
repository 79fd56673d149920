#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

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

}  // namespace
