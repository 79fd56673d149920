/*
 * Starts a WebDAV server on loopback over a scratch folder and drives it with real clients, curl
 * for single requests and cadaver for a whole session. Tests compare status codes and bodies with
 * what is then on disk, and one also checks the delegate events in order. The fixture replaces the
 * server's clock with a counter, so lock time-outs are tested without waiting.
 */
#include "app/service/web/WebDAVServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>

#include "WebTestSupport.h"

namespace fs = std::filesystem;
using webtest::HttpResult;

namespace {

// Turns each delegate call into one line of text, so a test can compare the whole sequence at
// once. The mutex lets the callbacks and the test use the list from different threads.
class DavRecorder : public WebDAVServerDelegate {
 public:
  void davServerDidUploadFileAtPath(WebDAVServer&, const std::string& p) override { add("upload " + p); }
  void davServerDidMoveItemFromPathToPath(WebDAVServer&, const std::string& a, const std::string& b) override {
    add("move " + a + " -> " + b);
  }
  void davServerDidCopyItemFromPathToPath(WebDAVServer&, const std::string& a, const std::string& b) override {
    add("copy " + a + " -> " + b);
  }
  void davServerDidDeleteItemAtPath(WebDAVServer&, const std::string& p) override { add("delete " + p); }
  void davServerDidCreateDirectoryAtPath(WebDAVServer&, const std::string& p) override { add("mkcol " + p); }
  // Hands over the events and leaves the list empty, so a second call returns only what happened
  // since the first.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(mLock);
    return std::exchange(mEvents, {});
  }

 private:
  void add(std::string e) {
    std::lock_guard<std::mutex> g(mLock);
    mEvents.push_back(std::move(e));
  }
  std::mutex mLock;
  std::vector<std::string> mEvents;
};

class WebDAVServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs = scratch.path() / "Documents";
    // A sibling of the served folder: a request path with "/../outside" would land here if the
    // server followed it.
    outside = scratch.path() / "outside";
    fs::create_directories(docs);
    fs::create_directories(outside);
    webtest::writeFile(outside / "secret.txt", "secret");
    dav = WebDAVServer::initWithUploadDirectory(docs.native());
    ASSERT_TRUE(dav);
    // Even with this set, the tests below expect dot names to be missing from listings and refused
    // with 403.
    dav->setAllowHiddenItems(true);
    dav->setDelegate(recorder);
    // Reads the counter on every call, so adding to clockSeconds moves the server's time at once.
    // The lambda holds the fixture's address and must not be called after the fixture is gone.
    dav->setClock([this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clockSeconds.load())); });
    platform::http::ServerOptions options;
    options.bindAddress = "127.0.0.1";
    std::string error;
    ASSERT_TRUE(dav->start(options, &error)) << error;
    // The port is asked for only after start has succeeded, and every request is built on this
    // address.
    base = "http://127.0.0.1:" + std::to_string(dav->port());
  }
  void TearDown() override { dav->stop(); }

  // Runs one curl command and returns its parsed result. The extra arguments go before the URL and
  // can carry headers, a body or a file to upload.
  HttpResult request(const std::string& method, const std::string& path, std::vector<std::string> extra = {}) {
    // Without --path-as-is curl would fold "/../" away itself, and the server would never see the
    // climbing paths.
    std::vector<std::string> args = {"-X", method, "--path-as-is"};
    // HEAD needs -I: with "-X HEAD" curl would still wait for the body that Content-Length
    // announces.
    if (method == "HEAD") args = {"-I", "--path-as-is"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(base + path);
    return curl(args);
  }

  // Declared first because curl is constructed from its path; members are initialised in
  // declaration order and destroyed in reverse.
  webtest::ScratchFolder scratch{"dav"};
  webtest::Curl curl{scratch.path()};
  fs::path docs, outside;
  std::atomic<long> clockSeconds{1000};
  std::shared_ptr<DavRecorder> recorder = std::make_shared<DavRecorder>();
  std::shared_ptr<WebDAVServer> dav;
  std::string base;
};

TEST_F(WebDAVServerTest, OptionsAndPropfindDescribeTheFolder) {
  HttpResult options = request("OPTIONS", "/");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.header("DAV"), "1, 2");
  EXPECT_NE(options.header("Allow").find("PROPFIND"), std::string::npos);

  fs::create_directories(docs / "My Folder");
  webtest::writeFile(docs / "My Folder" / "deep.txt", "deep");
  webtest::writeFile(docs / "a & b.txt", "12345");
  webtest::writeFile(docs / ".hidden", "h");
  // A link inside the served folder that leads out of it. It must not show up in the listing, and
  // a request through it must find nothing.
  fs::create_symlink(outside, docs / "out");

  // Depth 0 describes the folder alone, so the name of a file in it must not appear.
  HttpResult zero = request("PROPFIND", "/", {"-H", "Depth: 0"});
  EXPECT_EQ(zero.status, 207);
  EXPECT_NE(zero.body.find("<D:href>/</D:href>"), std::string::npos);
  EXPECT_NE(zero.body.find("<D:collection/>"), std::string::npos);
  EXPECT_EQ(zero.body.find("a%20%26%20b.txt"), std::string::npos);

  // Depth 1 adds the direct children but not what lies deeper, hence no deep.txt. The length of 5
  // belongs to "12345", and names come back percent-encoded, with a closing slash on folders.
  HttpResult one = request("PROPFIND", "/", {"-H", "Depth: 1"});
  EXPECT_EQ(one.status, 207);
  EXPECT_NE(one.body.find("<D:href>/a%20%26%20b.txt</D:href>"), std::string::npos) << one.body;
  EXPECT_NE(one.body.find("<D:getcontentlength>5</D:getcontentlength>"), std::string::npos);
  EXPECT_NE(one.body.find("<D:href>/My%20Folder/</D:href>"), std::string::npos);
  EXPECT_EQ(one.body.find("deep.txt"), std::string::npos);
  EXPECT_EQ(one.body.find(".hidden"), std::string::npos);
  EXPECT_EQ(one.body.find("/out"), std::string::npos);

  // Asks for one property the server has and one it does not. The answer is still 207 as a whole:
  // the length comes with its value, while the unknown one is listed under a 404 of its own, its
  // namespace kept under another prefix.
  std::string some =
      "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:prop>"
      "<D:getcontentlength/><Z:color/></D:prop></D:propfind>";
  HttpResult named = request("PROPFIND", "/a%20%26%20b.txt", {"-H", "Depth: 0", "--data-binary", some});
  EXPECT_EQ(named.status, 207);
  EXPECT_NE(named.body.find("<D:getcontentlength>5</D:getcontentlength>"), std::string::npos);
  EXPECT_NE(named.body.find("<x:color xmlns:x=\"urn:z\"/>"), std::string::npos);
  EXPECT_NE(named.body.find("404 Not Found"), std::string::npos);
  // An entity that would read a local file is never expanded.
  std::string xxe =
      "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file://" + (outside / "secret.txt").native() +
      "\">]><D:propfind xmlns:D=\"DAV:\"><D:prop><D:displayname>&x;</D:displayname></D:prop></D:propfind>";
  HttpResult entity = request("PROPFIND", "/", {"-H", "Depth: 0", "--data-binary", xxe});
  EXPECT_EQ(entity.body.find("secret"), std::string::npos);

  EXPECT_EQ(request("PROPFIND", "/missing").status, 404);
  EXPECT_EQ(request("PROPFIND", "/.hidden").status, 403);
  EXPECT_EQ(request("PROPFIND", "/out/").status, 404);
  EXPECT_EQ(request("GET", "/../outside/secret.txt").status, 404);
}

TEST_F(WebDAVServerTest, PutGetMkcolMoveCopyDelete) {
  fs::path local = scratch.path() / "local.bin";
  // 300,003 bytes with a distinct ending, so an upload that loses its tail fails the comparison.
  std::string data(300000, 'q');
  data += "end";
  webtest::writeFile(local, data);
  EXPECT_EQ(request("PUT", "/new.bin", {"-T", local.native()}).status, 201);
  EXPECT_EQ(webtest::readFile(docs / "new.bin"), data);
  webtest::writeFile(local, "short");
  // Replacing an existing file gives 204 where creating it gave 201. The new content is shorter,
  // so leftovers of the old file would show in the next check.
  EXPECT_EQ(request("PUT", "/new.bin", {"-T", local.native()}).status, 204);
  EXPECT_EQ(webtest::readFile(docs / "new.bin"), "short");
  // The parent folder must exist already: PUT does not create it and answers 409.
  EXPECT_EQ(request("PUT", "/nofolder/x.bin", {"-T", local.native()}).status, 409);
  EXPECT_EQ(request("PUT", "/.secret", {"-T", local.native()}).status, 403);
  EXPECT_EQ(request("PUT", "/../outside/x", {"-T", local.native()}).status, 403);

  // Both ends of the range count: in "short" bytes 1 to 3 are h, o and r, out of 5 in total.
  HttpResult range = request("GET", "/new.bin", {"-H", "Range: bytes=1-3"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "hor");
  EXPECT_EQ(range.header("Content-Range"), "bytes 1-3/5");
  HttpResult head = request("HEAD", "/new.bin");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "5");

  EXPECT_EQ(request("MKCOL", "/dir").status, 201);
  // An existing name gives 405, a missing parent 409.
  EXPECT_EQ(request("MKCOL", "/dir").status, 405);
  EXPECT_EQ(request("MKCOL", "/a/b").status, 409);

  EXPECT_EQ(request("COPY", "/new.bin", {"-H", "Destination: " + base + "/dir/copy.bin"}).status, 201);
  EXPECT_EQ(webtest::readFile(docs / "dir" / "copy.bin"), "short");
  webtest::writeFile(docs / "other.bin", "other");
  // "Overwrite: F" forbids replacing the existing target, so nothing moves and other.bin is still
  // there for the next request. Destination may be a bare path, as here, or a full URL.
  EXPECT_EQ(request("MOVE", "/other.bin", {"-H", "Destination: /dir/copy.bin", "-H", "Overwrite: F"}).status, 412);
  // Without an Overwrite header the target is replaced, and 204 instead of 201 tells that it
  // existed.
  EXPECT_EQ(request("MOVE", "/other.bin", {"-H", "Destination: " + base + "/dir/copy.bin"}).status, 204);
  EXPECT_EQ(webtest::readFile(docs / "dir" / "copy.bin"), "other");
  EXPECT_FALSE(fs::exists(docs / "other.bin"));
  EXPECT_EQ(request("COPY", "/dir", {"-H", "Destination: /dir2"}).status, 201);
  EXPECT_EQ(webtest::readFile(docs / "dir2" / "copy.bin"), "other");
  // A folder cannot move into itself. The next lines refuse a target outside the served folder
  // with 502, and a hidden target, the root as target and the root as source with 403.
  EXPECT_EQ(request("MOVE", "/dir", {"-H", "Destination: /dir/inner"}).status, 403);
  EXPECT_EQ(request("MOVE", "/dir", {"-H", "Destination: /../outside/dir"}).status, 502);
  EXPECT_EQ(request("MOVE", "/dir", {"-H", "Destination: /.dir"}).status, 403);
  EXPECT_EQ(request("MOVE", "/dir2", {"-H", "Destination: /"}).status, 403);
  EXPECT_EQ(request("MOVE", "/", {"-H", "Destination: /x"}).status, 403);
  EXPECT_EQ(request("DELETE", "/").status, 403);
  EXPECT_EQ(request("DELETE", "/dir2").status, 204);
  EXPECT_EQ(request("DELETE", "/dir2").status, 404);
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));

  std::string d = docs.native();
  // Refused requests leave no event. The MOVE that replaced copy.bin reports a delete of the old
  // file before the move, and copying a folder gives one event, not one for each file in it.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{
                                  "upload " + d + "/new.bin",
                                  "upload " + d + "/new.bin",
                                  "mkcol " + d + "/dir",
                                  "copy " + d + "/new.bin -> " + d + "/dir/copy.bin",
                                  "delete " + d + "/dir/copy.bin",
                                  "move " + d + "/other.bin -> " + d + "/dir/copy.bin",
                                  "copy " + d + "/dir -> " + d + "/dir2",
                                  "delete " + d + "/dir2",
                              }));
}

TEST_F(WebDAVServerTest, LocksGuardWritesUntilUnlockedOrExpired) {
  std::string lockinfo =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:locktype><D:write/></D:locktype><D:owner>tester</D:owner></D:lockinfo>";
  // The name does not exist yet, so locking it creates the file. Locking the existing folder
  // further down gives 200 instead.
  HttpResult locked = request("LOCK", "/doc.txt", {"-H", "Timeout: Second-60", "--data-binary", lockinfo});
  EXPECT_EQ(locked.status, 201);  // the unmapped name now holds an empty file
  EXPECT_TRUE(fs::exists(docs / "doc.txt"));
  // The header value keeps its angle brackets, which is the form the If and Lock-Token request
  // headers need, so it is reused as it is.
  std::string token = locked.header("Lock-Token");
  ASSERT_EQ(token.rfind("<opaquelocktoken:", 0), 0u) << token;
  EXPECT_NE(locked.body.find("<D:owner>tester</D:owner>"), std::string::npos);
  // The lock is exclusive, so a second LOCK without the token is refused like any write.
  EXPECT_EQ(request("LOCK", "/doc.txt", {"--data-binary", lockinfo}).status, 423);

  fs::path local = scratch.path() / "local.txt";
  webtest::writeFile(local, "edited");
  EXPECT_EQ(request("PUT", "/doc.txt", {"-T", local.native()}).status, 423);
  EXPECT_EQ(request("DELETE", "/doc.txt").status, 423);
  EXPECT_EQ(request("PUT", "/doc.txt", {"-T", local.native(), "-H", "If: (" + token + ")"}).status, 204);
  EXPECT_EQ(webtest::readFile(docs / "doc.txt"), "edited");
  EXPECT_EQ(request("PROPPATCH", "/doc.txt",
                    {"-H", "If: (" + token + ")", "--data-binary",
                     "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:set><D:prop>"
                     "<Z:color>red</Z:color></D:prop></D:set></D:propertyupdate>"})
                .status,
            207);
  HttpResult discovery = request("PROPFIND", "/doc.txt", {"-H", "Depth: 0"});
  // Drops the first and last character, the angle brackets, to look for the bare token in the XML.
  EXPECT_NE(discovery.body.find(token.substr(1, token.size() - 2)), std::string::npos);

  // A wrong token must leave the lock in place; the right one then releases it, and the DELETE
  // without a token proves that it is gone.
  EXPECT_EQ(request("UNLOCK", "/doc.txt", {"-H", "Lock-Token: <opaquelocktoken:nope>"}).status, 409);
  EXPECT_EQ(request("UNLOCK", "/doc.txt", {"-H", "Lock-Token: " + token}).status, 204);
  EXPECT_EQ(request("DELETE", "/doc.txt").status, 204);

  // A lock that is not refreshed ends with its time-out.
  fs::create_directories(docs / "folder");
  HttpResult folderLock = request("LOCK", "/folder", {"-H", "Timeout: Second-30", "--data-binary", lockinfo});
  ASSERT_EQ(folderLock.status, 200);
  // The lock on the folder also guards names that do not exist in it yet.
  EXPECT_EQ(request("PUT", "/folder/in.txt", {"-T", local.native()}).status, 423);
  // The lock is taken at 1000 for 30 seconds and would end at 1030. The refresh at 1020 carries it
  // past 1040, where the PUT is still refused; by 1060 it has run out and the same PUT creates the
  // file.
  clockSeconds += 20;
  // A LOCK that names the token in If and has no body refreshes the lock instead of asking for a
  // new one.
  EXPECT_EQ(request("LOCK", "/folder", {"-H", "If: (" + folderLock.header("Lock-Token") + ")"}).status, 200);
  clockSeconds += 20;
  EXPECT_EQ(request("PUT", "/folder/in.txt", {"-T", local.native()}).status, 423);
  clockSeconds += 20;
  EXPECT_EQ(request("PUT", "/folder/in.txt", {"-T", local.native()}).status, 201);
}

TEST_F(WebDAVServerTest, CadaverWorksTheFolder) {
  fs::path local = scratch.path() / "hello.txt";
  webtest::writeFile(local, "hello from cadaver\n");
  fs::path fetched = scratch.path() / "fetched.txt";
  // Each command builds on the ones before it. The second put runs while the session holds its own
  // lock on the file, so it succeeds only if cadaver's token is accepted.
  std::string script =
      "mkcol docs\n"
      "put " + local.native() + " docs/hello.txt\n"
      "copy docs/hello.txt docs/copy.txt\n"
      "move docs/copy.txt docs/moved.txt\n"
      "lock docs/hello.txt\n"
      "put " + local.native() + " docs/hello.txt\n"
      "unlock docs/hello.txt\n"
      "propset docs/hello.txt color red\n"
      "ls docs\n"
      "get docs/moved.txt " + fetched.native() + "\n"
      "delete docs/hello.txt\n"
      "quit\n";
  std::string output;
  int rc = webtest::run({"cadaver", base + "/"}, &output, script);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_EQ(webtest::readFile(fetched), "hello from cadaver\n") << output;
  // The outer "docs" is the served folder, the inner one the folder made by mkcol.
  EXPECT_TRUE(fs::exists(docs / "docs" / "moved.txt"));
  EXPECT_FALSE(fs::exists(docs / "docs" / "copy.txt"));
  EXPECT_FALSE(fs::exists(docs / "docs" / "hello.txt"));
  EXPECT_NE(output.find("moved.txt"), std::string::npos) << output;
  // The exit code speaks for the session as a whole; this search catches a single command that
  // reports a failure.
  EXPECT_EQ(output.find("failed"), std::string::npos) << output;
}

}  // namespace
