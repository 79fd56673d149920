// The guard in front of both services of the served folder: requests under another site's
// name are not served (DNS rebinding), and changes asked by another site's page are refused,
// while programs that are no web page (curl here, file managers, peers) go on working.
#include "app/web/ServedServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "WebTestSupport.h"
#include "app/web/WebDAVServer.h"
#include "app/web/WebUploader.h"

namespace fs = std::filesystem;
using webtest::HttpResult;

namespace {

// Gives the same fixed bytes for any item asked for, so the test can search a refused reply for
// "item bytes" and know whether the handler's data got out.
class PeerItem : public DownloadHandler {
 public:
  std::optional<platform::http::Response> downloadFile(const platform::http::Request&) override {
    return platform::http::Response::data(200, "item bytes", "application/octet-stream");
  }
};

// The array starts zeroed and the call is told one byte less than its size, so the last byte stays
// zero and the string ends even when the name fills the rest. An empty result means there is no
// name to try, and the test then skips those cases.
std::string hostName() {
  char buffer[HOST_NAME_MAX + 1] = {0};
  gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

class ServedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs = scratch.path() / "Documents";
    fs::create_directories(docs);
    // Each file holds its own name as content, so a later read of a.txt that gives "a.txt" shows
    // it was not replaced.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) webtest::writeFile(docs / name, name);
  }

  // Must stay above curl, which is built from this folder's path: members are initialised in the
  // order they are declared.
  webtest::ScratchFolder scratch{"served"};
  webtest::Curl curl{scratch.path()};
  fs::path docs;
};

TEST_F(ServedServerTest, TheUploadServiceAndPeersDownloadsAnswerOnlyTheirOwnHostsAndOrigins) {
  auto uploader = WebUploader::initWithUploadDirectory(docs.native(), BRINDLOW_SOURCE_DIR "/resources/web");
  ASSERT_TRUE(uploader);
  uploader->setServelt(std::make_shared<PeerItem>());
  platform::http::ServerOptions options;
  options.bindAddress = "127.0.0.1";
  ASSERT_TRUE(uploader->start(options));
  const std::string port = std::to_string(uploader->port());
  const std::string base = "http://127.0.0.1:" + port;
  const std::string own = "http://127.0.0.1:" + port;

  // Reading, under each kind of Host.
  struct Read {
    std::string host;
    int status;
  };
  // All requests go to the same loopback address and only the Host header differs. The port may be
  // left out, and 127.0.0.1.evil.example must fail although it begins with a good address.
  std::vector<Read> reads = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"[::1]:" + port, 200},
      {"127.0.0.1", 200},         {"evil.example:" + port, 421}, {"evil.example", 421},
      {"127.0.0.1.evil.example:" + port, 421},
  };
  if (!hostName().empty()) {
    reads.push_back({hostName() + ":" + port, 200});
    reads.push_back({hostName() + ".local:" + port, 200});
  }
  for (const Read& r : reads) {
    // The page, a listing, a file and an item from the handler, so the Host check is seen to cover
    // every kind of read tried here.
    for (const char* path : {"/", "/list?path=/", "/download?path=/a.txt", "/download?metadataid=x"}) {
      HttpResult result = curl({"-H", "Host: " + r.host, base + path});
      EXPECT_EQ(result.status, r.status) << r.host << " " << path;
      if (r.status != 200) {
        EXPECT_EQ(result.body.find("a.txt"), std::string::npos);
        EXPECT_EQ(result.body.find("item bytes"), std::string::npos);
      }
    }
  }

  // Changing: refused from another page, allowed from the server's own page and from curl.
  auto remove = [&](const std::string& name, std::vector<std::string> headers) {
    std::vector<std::string> args = {"-X", "POST", "--data-urlencode", "path=/" + name};
    args.insert(args.end(), headers.begin(), headers.end());
    args.push_back(base + "/delete");
    return curl(args).status;
  };
  // The refused requests come first and all name a.txt, so the file must still be there when they
  // are done; only then do the accepted ones delete it.
  EXPECT_EQ(remove("a.txt", {"-H", "Origin: http://evil.example"}), 403);
  // The right address with another port is still another origin.
  EXPECT_EQ(remove("a.txt", {"-H", "Origin: http://127.0.0.1:1"}), 403);
  EXPECT_EQ(remove("a.txt", {"-H", "Origin: null"}), 403);
  // With no Origin header the Referer decides.
  EXPECT_EQ(remove("a.txt", {"-H", "Referer: http://evil.example/form.html"}), 403);
  // Host and Origin agree with each other here, so comparing just the two would let this through;
  // 421 shows that the Host is judged first.
  EXPECT_EQ(remove("a.txt", {"-H", "Host: evil.example:" + port, "-H", "Origin: http://evil.example:" + port}), 421);
  // Sent as up.txt, not b.txt, so that an upload let through would show as a new file.
  EXPECT_EQ(curl({"-F", "path=/", "-F", "files[]=@" + (docs / "b.txt").native() + ";filename=up.txt", "-H",
                  "Origin: http://evil.example", base + "/upload"})
                .status,
            403);
  EXPECT_TRUE(fs::exists(docs / "a.txt"));
  EXPECT_FALSE(fs::exists(docs / "up.txt"));
  EXPECT_EQ(remove("a.txt", {"-H", "Origin: " + own}), 200);
  EXPECT_EQ(remove("b.txt", {"-H", "Referer: " + own + "/#/"}), 200);
  EXPECT_EQ(remove("c.txt", {}), 200);
  EXPECT_TRUE(fs::is_empty(docs));
  uploader->stop();
}

TEST_F(ServedServerTest, WebDAVAnswersOnlyItsOwnHostsAndTakesChangesOnlyFromNoForeignPage) {
  auto dav = WebDAVServer::initWithUploadDirectory(docs.native());
  ASSERT_TRUE(dav);
  platform::http::ServerOptions options;
  options.bindAddress = "127.0.0.1";
  ASSERT_TRUE(dav->start(options));
  const std::string port = std::to_string(dav->port());
  const std::string base = "http://127.0.0.1:" + port;
  auto request = [&](const std::string& method, const std::string& path, std::vector<std::string> extra) {
    std::vector<std::string> args = {"-X", method};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(base + path);
    return curl(args).status;
  };
  // A NUL in the path would cut the name short and replace "a.txt".
  EXPECT_EQ(request("PUT", "/a.txt%00.jpg", {"--data-binary", "replaced"}), 400);
  EXPECT_EQ(webtest::readFile(docs / "a.txt"), "a.txt");
  const std::string evilHost = "Host: evil.example:" + port;
  EXPECT_EQ(request("GET", "/a.txt", {"-H", evilHost}), 421);
  EXPECT_EQ(request("PROPFIND", "/", {"-H", evilHost, "-H", "Depth: 1"}), 421);
  EXPECT_EQ(request("PUT", "/new.txt", {"-H", evilHost, "--data-binary", "x"}), 421);
  // Each header is tried alone, because either one must be enough to refuse a change. Reading is
  // not held to this: the PROPFIND further down carries the same foreign Origin and gets 207.
  for (const std::string from : {"Origin: http://evil.example", "Referer: http://evil.example/"}) {
    EXPECT_EQ(request("PUT", "/new.txt", {"-H", from, "--data-binary", "x"}), 403) << from;
    EXPECT_EQ(request("DELETE", "/a.txt", {"-H", from}), 403) << from;
    EXPECT_EQ(request("MKCOL", "/dir", {"-H", from}), 403) << from;
    // The destination is on this server, so the foreign header is the only reason left for the
    // 403.
    EXPECT_EQ(request("MOVE", "/b.txt", {"-H", from, "-H", "Destination: " + base + "/moved.txt"}), 403) << from;
    EXPECT_EQ(request("COPY", "/b.txt", {"-H", from, "-H", "Destination: " + base + "/copy.txt"}), 403) << from;
  }
  EXPECT_FALSE(fs::exists(docs / "new.txt"));
  EXPECT_FALSE(fs::exists(docs / "dir"));
  EXPECT_TRUE(fs::exists(docs / "a.txt"));
  EXPECT_TRUE(fs::exists(docs / "b.txt"));
  // Clients that are no page: a file manager, cadaver, curl.
  EXPECT_EQ(request("PROPFIND", "/", {"-H", "Depth: 1", "-H", "Origin: http://evil.example"}), 207);
  EXPECT_EQ(request("PUT", "/new.txt", {"--data-binary", "x"}), 201);
  EXPECT_EQ(request("DELETE", "/a.txt", {"-H", "Origin: " + base}), 204);
  EXPECT_EQ(webtest::readFile(docs / "new.txt"), "x");
  EXPECT_FALSE(fs::exists(docs / "a.txt"));
  dav->stop();
}

}  // namespace
