/*
 * Runs a WebUploader on the loopback address over a scratch folder and compares three things after
 * requests: the HTTP reply, what is on disk, and what the delegate was told. The fixture starts
 * the server, and its helpers turn a route and fields into curl arguments; bytes that a command
 * line cannot carry go through a raw socket instead. Recorder stores delegate events from the
 * server's side, and take() empties it, so a check covers what happened since the previous take.
 * The server lives in the test process, which lets tests look at its open files and its memory
 * through /proc/self.
 */
#include "app/web/WebUploader.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "WebTestSupport.h"
#include "core/common/DisplayText.h"
#include "fixtures/Poll.h"
#include "fixtures/TmpfsMount.h"
#include "platform/http/HttpUtil.h"

namespace fs = std::filesystem;
using webtest::HttpResult;

namespace {

// Whether this process holds a file open in the folder: an upload's file while it arrives,
// named or not yet.
bool holdsFileIn(const fs::path& folder) {
  // Links in /proc/self/fd hold resolved paths, so the folder is resolved too. The closing slash
  // keeps a sibling such as "/t/Documents2" from matching "/t/Documents". The folder must exist,
  // since canonical throws otherwise.
  const std::string prefix = fs::canonical(folder).native() + "/";
  std::error_code ec;
  // With an error code passed in, a descriptor folder that cannot be opened gives an empty loop
  // and the answer false instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    // Server threads open and close descriptors during the walk, so an entry can be gone before
    // its link is read. It is then skipped. Sockets and pipes have link texts such as
    // "socket:[123]", which fail the prefix test.
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(entry.path(), unreadable);
    if (!unreadable && target.native().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Turns a callback into one line of text, a verb and then the path, so a test can compare a whole
// sequence of events, order included, with a single vector. The lock in EventLog is what lets
// callbacks and take() run on different threads.
class Recorder : public WebUploaderDelegate, public webtest::EventLog {
 public:
  void webUploaderDidDownloadFileAtPath(WebUploader&, const std::string& p) override { add("download " + p); }
  void webUploaderDidUploadFileAtPath(WebUploader&, const std::string& p) override { add("upload " + p); }
  // Both ends of a move go into one line, "movefile old -> new", so a wrong source shows up as
  // clearly as a wrong target.
  void webUploaderDidMoveFileFromPathToPath(WebUploader&, const std::string& a, const std::string& b) override {
    add("movefile " + a + " -> " + b);
  }
  void webUploaderDidMoveDirectoryFromPathToPath(WebUploader&, const std::string& a, const std::string& b) override {
    add("movedir " + a + " -> " + b);
  }
  void webUploaderDidDeleteFileAtPath(WebUploader&, const std::string& p) override { add("deletefile " + p); }
  void webUploaderDidDeleteDirectoryAtPath(WebUploader&, const std::string& p) override { add("deletedir " + p); }
  void webUploaderDidCreateDirectoryAtPath(WebUploader&, const std::string& p) override { add("mkdir " + p); }
};

// Knows a single id, "known", and returns fixed bytes for it. Those bytes exist nowhere in the
// served folder, so a reply holding them must have come through this handler.
class FixedServlet : public DownloadHandler {
 public:
  std::optional<platform::http::Response> downloadFile(const platform::http::Request& r) override {
    // An empty optional means the handler has no such item. The server turns that into a 404 with
    // an empty body, as DownloadWithoutPathGoesToThePeerHandler checks.
    if (r.queryValue("metadataid") != "known") return std::nullopt;
    return platform::http::Response::data(200, "item bytes", "application/octet-stream");
  }
};

// GoogleTest builds a new fixture object for each test, so a test gets its own folder, server and
// recorder, and nothing carries over from one test to the next.
class WebUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs = scratch.path() / "Documents";
    // Lies beside the served folder, so a request path like "/../outside" names a real place. A
    // refusal therefore can't be explained by the target simply being absent.
    outside = scratch.path() / "outside";
    fs::create_directories(docs);
    fs::create_directories(outside);
    webtest::writeFile(outside / "secret.txt", "secret");
    uploader = WebUploader::initWithUploadDirectory(docs.native(), BRINDLOW_SOURCE_DIR "/resources/web");
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use the
    // uploader without checking it again.
    ASSERT_TRUE(uploader);
    uploader->setRefuseHiddenItems(true);
    // The angle brackets are there for the page test, which expects them back as &lt; and &gt;.
    uploader->setDeviceName("Test <Box>");
    uploader->setDelegate(recorder);
    platform::http::ServerOptions options;
    // Listens on loopback alone, so the tests are not reachable from the network.
    options.bindAddress = "127.0.0.1";
    std::string error;
    ASSERT_TRUE(uploader->start(options, &error)) << error;
    // Must come after start(): the port is asked of the running server rather than fixed here,
    // which lets several test processes work side by side.
    base = "http://127.0.0.1:" + std::to_string(uploader->port());
  }
  // Members are destroyed after TearDown, so the server stops while the scratch folder it serves
  // still exists.
  void TearDown() override { uploader->stop(); }

  // The path goes into the URL as written, so callers do their own percent-encoding and can send
  // broken encodings on purpose. Extra curl options come before the URL.
  HttpResult get(const std::string& path, std::vector<std::string> extra = {}) {
    extra.push_back(base + path);
    return curl(extra);
  }
  HttpResult post(const std::string& path, std::vector<std::pair<std::string, std::string>> form) {
    // Naming the method matters for an empty form: without a data option curl would send a GET,
    // and the "Missing argument" cases would not reach the POST route.
    std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/x-www-form-urlencoded"};
    for (auto& [k, v] : form) {
      // curl encodes what follows the first "=", so values may hold spaces, "&" or "%" as they
      // are, while the key is sent unchanged. A value cannot hold a NUL, because it travels as a
      // command-line argument.
      args.push_back("--data-urlencode");
      args.push_back(k + "=" + v);
    }
    args.push_back(base + path);
    return curl(args);
  }
  HttpResult upload(const std::string& folder, const std::string& file, const std::string& sendName,
                    std::vector<std::string> extra = {}) {
    // The content is read from the local file, but the name sent is sendName, so a test can offer
    // names that its own disk never had. The folder field goes ahead of the file part.
    std::vector<std::string> args = {"-F", "path=" + folder, "-F",
                                     "files[]=@" + file + ";filename=\"" + sendName + "\""};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(base + "/upload");
    return curl(args);
  }
  // Lists dot names and symbolic links as well, without descending into folders. Directory order
  // is unspecified, so the names are sorted by bytes, which puts ".hid" ahead of "a.txt".
  std::vector<std::string> visibleNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first because curl is built from its path, and because members are destroyed in
  // reverse order: the folder goes last, after the uploader has let go of it.
  webtest::ScratchFolder scratch{"uploader"};
  webtest::Curl curl{scratch.path()};
  fs::path docs, outside;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<WebUploader> uploader;
  std::string base;
};

TEST_F(WebUploaderTest, PageFillsItsVariablesAndServesItsOwnFiles) {
  HttpResult page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Brindlow</title>"), std::string::npos);
  EXPECT_NE(page.body.find("Test &lt;Box&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("Drag and drop files"), std::string::npos);
  EXPECT_NE(page.body.find("Brindlow " BRINDLOW_VERSION), std::string::npos);
  // A placeholder that survives in the page was not filled in, whatever the text around it looks
  // like.
  for (const char* variable : {"%device%", "%title%", "%header%", "%prologue%", "%TarvoloNotice%",
                               "%epilogue%", "%footer%"}) {
    EXPECT_EQ(page.body.find(variable), std::string::npos) << variable;
  }
  // A title set on the running server shows in the next rendering. renderPage() is called directly
  // here, with no request in between.
  uploader->setTitle("Mine");
  EXPECT_NE(uploader->renderPage().find("<h1 id=\"header\">Mine</h1>"), std::string::npos);

  HttpResult script = get("/js/page.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.header("Cache-Control"), "public, max-age=3600");
  EXPECT_NE(script.header("Content-Type").find("javascript"), std::string::npos);
  EXPECT_EQ(get("/css/page.css").status, 200);
  // The template, the strings tables, hidden names and climbing out are not served.
  for (const char* path : {"/index.html", "/strings/en.strings", "/../index.html", "/nothing.js"}) {
    EXPECT_EQ(get(path).status, 404) << path;
  }
}

TEST_F(WebUploaderTest, ListGivesFoldersWithSlashAndFilesWithSizeInFileBrowserOrder) {
  // The sizes are chosen to be told apart in the listing: 2, 10 and 0 bytes, the last showing that
  // an empty file still gets a size.
  webtest::writeFile(docs / "b.txt", "bb");
  webtest::writeFile(docs / "a10.txt", "0123456789");
  webtest::writeFile(docs / "a2.txt", "");
  webtest::writeFile(docs / ".hidden", "x");
  fs::create_directories(docs / "Docs" / "inner");
  fs::create_directories(docs / ".git");
  // Links that lead out of the served folder must be absent from the listing, just like the dot
  // names.
  fs::create_symlink(outside / "secret.txt", docs / "leak.txt");
  fs::create_symlink(outside, docs / "leakdir");
  HttpResult list = get("/list?path=/");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/json");
  Json::Value json;
  ASSERT_TRUE(Json::Reader().parse(list.body, json));
  std::vector<std::string> order;
  for (const auto& e : json) {
    order.push_back(e["path"].asString());
    // "size" and a closing slash exclude each other: a file has a size, a folder has the slash.
    EXPECT_EQ(e.isMember("size"), e["path"].asString().back() != '/');
  }
  // Files come before folders, and digits compare as numbers: a2 precedes a10 because 2 is less
  // than 10, though by bytes "1" would sort before "2".
  EXPECT_EQ(order, (std::vector<std::string>{"/a2.txt", "/a10.txt", "/b.txt", "/Docs/"}));
  EXPECT_EQ(json[1]["size"].asUInt64(), 10u);
  EXPECT_EQ(json[3]["name"].asString(), "Docs");

  // A path without its leading slash means the same folder, while the paths in the reply still
  // start at the root.
  HttpResult inner = get("/list?path=Docs");
  ASSERT_EQ(inner.status, 200);
  ASSERT_TRUE(Json::Reader().parse(inner.body, json));
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["path"].asString(), "/Docs/inner/");
}

// Every refusal of the routes: status and message.
TEST_F(WebUploaderTest, RoutesRefuseWithTheirStatusAndMessage) {
  webtest::writeFile(docs / "a.txt", "a");
  webtest::writeFile(docs / ".secret", "s");
  fs::create_directories(docs / "dir");
  fs::create_directories(docs / ".hid");
  webtest::writeFile(docs / ".hid" / "in.txt", "i");
  fs::create_symlink(outside / "secret.txt", docs / "leak.txt");
  fs::create_symlink(outside, docs / "leakdir");
  // Points inside the served folder but at nothing, so it tests a broken link separately from a
  // link that leads outside.
  fs::create_symlink(docs / "nowhere", docs / "dangling");
  struct Case {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> form;
    int status;
    std::string message;
  };
  // Messages are matched as parts of an HTML page, so quotes appear as &quot;. A path that leads
  // outside, directly or through a link, answers 404 like a missing one, whereas a dot name
  // answers 403, also when it is a parent folder as in "/.hid/in.txt". Changing the root itself is
  // refused even when written as "" or "/dir/..".
  std::vector<Case> cases = {
      {"GET", "/list?path=/missing", {}, 404, "&quot;/missing&quot; does not exist"},
      {"GET", "/list?path=/../outside", {}, 404, "does not exist"},
      {"GET", "/list?path=/leakdir", {}, 404, "does not exist"},
      {"GET", "/list?path=/a.txt", {}, 400, "&quot;/a.txt&quot; is not a directory"},
      {"GET", "/list?path=/.hid", {}, 403, "Listing directory name &quot;.hid&quot; is not allowed"},
      {"GET", "/list", {}, 400, "Missing &quot;path&quot; argument"},
      {"GET", "/download?path=/dir", {}, 400, "&quot;/dir&quot; is a directory"},
      {"GET", "/download?path=/.secret", {}, 403, "Downlading file name &quot;.secret&quot; is not allowed"},
      {"GET", "/download?path=/.hid/in.txt", {}, 403, "not allowed"},
      {"GET", "/download?path=/leak.txt", {}, 404, "does not exist"},
      {"GET", "/download?path=/leakdir/secret.txt", {}, 404, "does not exist"},
      {"GET", "/download?path=/dangling", {}, 404, "does not exist"},
      {"GET", "/download?path=../outside/secret.txt", {}, 404, "does not exist"},
      {"POST", "/move", {{"oldPath", "/nope"}, {"newPath", "/b"}}, 404, "&quot;/nope&quot; does not exist"},
      {"POST", "/move", {{"oldPath", "/a.txt"}, {"newPath", "/../b.txt"}}, 404, "&quot;/../b.txt&quot; does not exist"},
      {"POST", "/move", {{"oldPath", "/a.txt"}, {"newPath", "/leakdir/a.txt"}}, 404, "does not exist"},
      {"POST", "/move", {{"oldPath", "/a.txt"}, {"newPath", "/.a"}}, 403, "Moving to item name &quot;.a&quot; is not allowed"},
      {"POST", "/move", {{"oldPath", "/"}, {"newPath", "/x"}}, 403, "Moving &quot;/&quot; to &quot;/x&quot; is not permitted"},
      {"POST", "/move", {{"oldPath", ""}, {"newPath", "/x"}}, 403, "is not permitted"},
      {"POST", "/move", {{"oldPath", "/dir"}, {"newPath", "/"}}, 404, "does not exist"},
      {"POST", "/move", {{"oldPath", "/dir"}, {"newPath", ""}}, 404, "does not exist"},
      {"POST", "/move", {{"oldPath", "/a.txt"}}, 400, "Missing &quot;newPath&quot; argument"},
      {"POST", "/move", {}, 400, "Missing &quot;oldPath&quot; argument"},
      {"POST", "/delete", {{"path", "/"}}, 403, "Deleting &quot;/&quot; is not permitted"},
      {"POST", "/delete", {{"path", ""}}, 403, "is not permitted"},
      {"POST", "/delete", {{"path", "/dir/.."}}, 403, "is not permitted"},
      {"POST", "/delete", {{"path", "/nope"}}, 404, "&quot;/nope&quot; does not exist"},
      {"POST", "/delete", {{"path", "/.secret"}}, 403, "Deleting item name &quot;.secret&quot; is not allowed"},
      {"POST", "/delete", {{"path", "/leakdir/secret.txt"}}, 404, "does not exist"},
      {"POST", "/delete", {}, 400, "Missing &quot;path&quot; argument"},
      {"POST", "/create", {{"path", "/.new"}}, 403, "Creating directory name &quot;.new&quot; is not allowed"},
      {"POST", "/create", {{"path", "/../new"}}, 404, "does not exist"},
      {"POST", "/create", {{"path", "/"}}, 404, "does not exist"},
      {"POST", "/create", {}, 400, "Missing &quot;path&quot; argument"},
      {"POST", "/create", {{"path", "/missing/new"}}, 409, "Failed creating directory &quot;/missing/new&quot;"},
  };
  // The cases share one folder and run in order. That works because a refusal leaves the folder as
  // it was, which the checks after the loop confirm for the lot.
  for (const Case& c : cases) {
    HttpResult r = c.method == "GET" ? get(c.path) : post(c.path, c.form);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.path << ": " << r.body;
  }
  // Nothing was changed, nothing announced; the outside file is intact.
  EXPECT_EQ(visibleNames(docs), (std::vector<std::string>{".hid", ".secret", "a.txt", "dangling", "dir",
                                                          "leak.txt", "leakdir"}));
  EXPECT_EQ(webtest::readFile(outside / "secret.txt"), "secret");
  EXPECT_TRUE(recorder->take().empty());
}

TEST_F(WebUploaderTest, UploadNeverReplacesAndKeepsOnlyTheLastNamePart) {
  fs::path source = scratch.path() / "source.bin";
  // The contents "first", "second" and "third" tell later which upload ended up under which name.
  webtest::writeFile(source, "first");
  fs::create_directories(docs / "in");
  HttpResult r = upload("/in", source.native(), "photo.jpg");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"files\":[{\"name\":\"photo.jpg\",\"path\":\"/in/photo.jpg\"}]}\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  webtest::writeFile(source, "second");
  // Without an Accept header the JSON is labelled text/plain; asking for JSON changes the label,
  // and the odd capitals show that case does not matter. Of the Windows path only "photo.jpg"
  // after the last backslash counts, and that name is already taken.
  r = upload("/in", source.native(), "C:\\Users\\me\\photo.jpg", {"-H", "Accept: Application/JSON"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // The name was taken: the reply says which one was used instead.
  Json::Value reply;
  ASSERT_TRUE(Json::Reader().parse(r.body, reply)) << r.body;
  EXPECT_EQ(reply["files"][0]["name"].asString(), "photo (1).jpg");
  EXPECT_EQ(reply["files"][0]["path"].asString(), "/in/photo (1).jpg");
  EXPECT_EQ(reply["files"][0]["requestedName"].asString(), "photo.jpg");
  webtest::writeFile(source, "third");
  // Both "photo.jpg" and "photo (1).jpg" exist by now, so the number moves on to 2.
  EXPECT_EQ(upload("/in", source.native(), "/home/me/photo.jpg").status, 200);
  EXPECT_EQ(webtest::readFile(docs / "in" / "photo.jpg"), "first");
  EXPECT_EQ(webtest::readFile(docs / "in" / "photo (1).jpg"), "second");
  EXPECT_EQ(webtest::readFile(docs / "in" / "photo (2).jpg"), "third");
  // Paths told to the delegate are full paths on disk and carry the name really used, not the one
  // asked for.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"upload " + (docs / "in/photo.jpg").native(),
                                                        "upload " + (docs / "in/photo (1).jpg").native(),
                                                        "upload " + (docs / "in/photo (2).jpg").native()}));

  // An empty file, and refusals.
  webtest::writeFile(source, "");
  EXPECT_EQ(upload("/", source.native(), "empty.txt").status, 200);
  EXPECT_TRUE(fs::exists(docs / "empty.txt"));
  EXPECT_EQ(fs::file_size(docs / "empty.txt"), 0u);
  HttpResult hidden = upload("/", source.native(), ".profile");
  EXPECT_EQ(hidden.status, 403);
  EXPECT_NE(hidden.body.find("Uploaded file name &quot;.profile&quot; is not allowed"), std::string::npos);
  EXPECT_EQ(upload("/../outside", source.native(), "x.txt").status, 404);
  EXPECT_EQ(upload("/.hidden", source.native(), "x.txt").status, 403);
  HttpResult nowhere = upload("/no/such", source.native(), "x.txt");
  EXPECT_EQ(nowhere.status, 404);
  EXPECT_NE(nowhere.body.find("&quot;/no/such&quot; does not exist"), std::string::npos);
  // Calls curl directly because the upload helper sends both fields in each request, and here one
  // of them has to be missing.
  HttpResult noPath = curl({"-F", "files[]=@" + source.native(), base + "/upload"});
  EXPECT_EQ(noPath.status, 400);
  HttpResult noFile = curl({"-F", "path=/", base + "/upload"});
  EXPECT_EQ(noFile.status, 400);
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
  // The exact list also proves that the refused uploads left no partial or temporary file behind,
  // dot names included.
  EXPECT_EQ(visibleNames(docs), (std::vector<std::string>{"empty.txt", "in"}));
}

TEST_F(WebUploaderTest, SimultaneousUploadsOfOneNameKeepBoth) {
  constexpr int kUploads = 6;
  std::vector<std::thread> threads;
  // Sized before the threads start, so no element moves while they run, and a thread writes only
  // its own slot.
  std::vector<int> statuses(kUploads);
  for (int i = 0; i < kUploads; ++i) {
    fs::path source = scratch.path() / ("part" + std::to_string(i));
    // Each source has its own letter and its own length, 200000 to 200005 bytes. Mixed uploads
    // would show as a second letter in one file, and a lost upload as a missing length.
    webtest::writeFile(source, std::string(200000 + i, static_cast<char>('a' + i)));
    // The index and source path are copied, since both change or end with the loop turn while the
    // thread is still running.
    threads.emplace_back([&, i, source] {
      // Curl writes its reply to fixed file names inside its folder, so threads sharing one would
      // overwrite each other's results. The constructor just stores the path; the folder has to
      // exist by the time the request is made.
      webtest::Curl own(scratch.path() / ("c" + std::to_string(i)));
      fs::create_directories(scratch.path() / ("c" + std::to_string(i)));
      statuses[i] = own({"-F", "path=/", "-F", "files[]=@" + source.native() + ";filename=same.dat",
                         base + "/upload"}).status;
    });
  }
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  std::set<size_t> sizes;
  for (auto& e : fs::directory_iterator(docs)) {
    std::string content = webtest::readFile(e.path());
    ASSERT_FALSE(content.empty());
    // Finds the first byte that differs from the file's first one; npos means the content comes
    // from a single upload.
    EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos) << e.path();
    sizes.insert(content.size());
  }
  EXPECT_EQ(sizes.size(), static_cast<size_t>(kUploads));
  EXPECT_TRUE(fs::exists(docs / "same.dat"));
  // Six uploads of one name take "same.dat" and the numbers 1 to 5, so this is the highest name
  // that must exist.
  EXPECT_TRUE(fs::exists(docs / "same (5).dat"));
}

TEST_F(WebUploaderTest, AnUploadCutShortLeavesNoFile) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uploader->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The file part is opened but never closed: there is no ending boundary after the 300000 bytes
  // of content.
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n/\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"cut.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" + std::string(300000, 'z');
  // Promises 10000000 bytes, far more than is sent, so the server cannot take the request for
  // complete.
  std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
                     "Content-Length: 10000000\r\n\r\n";
  std::string all = head + body;
  // MSG_NOSIGNAL turns a connection closed by the server into a failed check; without it SIGPIPE
  // would end the whole test program.
  ASSERT_EQ(send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
  // The file has begun to arrive (the server waits for the rest of the length), then the
  // connection ends: the server has dropped the upload once its file is closed.
  ASSERT_TRUE(testing_support::waitUntil([&] { return holdsFileIn(docs); }));
  close(fd);
  // The server notices the closed connection on its own thread, so the test has to wait before it
  // looks at the folder.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !holdsFileIn(docs); }));
  EXPECT_TRUE(fs::is_empty(docs));
  EXPECT_TRUE(recorder->take().empty());
}

TEST_F(WebUploaderTest, MoveDeleteCreateChangeTheFolderAndTellTheDelegate) {
  webtest::writeFile(docs / "a.txt", "a");
  webtest::writeFile(docs / "b.txt", "b");
  fs::create_directories(docs / "dir" / "sub");
  // The target exists, yet the move succeeds: it lands on "b (1).txt" and both contents survive.
  EXPECT_EQ(post("/move", {{"oldPath", "/a.txt"}, {"newPath", "/b.txt"}}).status, 200);
  EXPECT_EQ(webtest::readFile(docs / "b.txt"), "b");
  EXPECT_EQ(webtest::readFile(docs / "b (1).txt"), "a");
  EXPECT_EQ(post("/move", {{"oldPath", "/dir"}, {"newPath", "/moved"}}).status, 200);
  EXPECT_TRUE(fs::is_directory(docs / "moved" / "sub"));
  // A folder cannot move below itself. The 409 leaves no line in the event list further down.
  EXPECT_EQ(post("/move", {{"oldPath", "/moved"}, {"newPath", "/moved/sub/x"}}).status, 409);
  EXPECT_EQ(post("/create", {{"path", "/moved"}}).status, 200);
  EXPECT_TRUE(fs::is_directory(docs / "moved (1)"));
  EXPECT_EQ(post("/delete", {{"path", "/moved"}}).status, 200);
  EXPECT_EQ(post("/delete", {{"path", "/b.txt"}}).status, 200);
  EXPECT_EQ(visibleNames(docs), (std::vector<std::string>{"b (1).txt", "moved (1)"}));
  std::string d = docs.native();
  // The events name the places really used: "b (1).txt" rather than "b.txt", and "moved (1)" for
  // the folder created while "moved" was taken.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{
                                  "movefile " + d + "/a.txt -> " + d + "/b (1).txt",
                                  "movedir " + d + "/dir -> " + d + "/moved",
                                  "mkdir " + d + "/moved (1)",
                                  "deletedir " + d + "/moved",
                                  "deletefile " + d + "/b.txt",
                              }));
}

// A NUL ends a name wherever it becomes a C string ("/hello.txt%00.jpg" would serve or
// replace "hello.txt"): it is refused wherever a path or a name arrives. Names holding a
// control or bidi character or invalid UTF-8 are not made.
TEST_F(WebUploaderTest, NulBytesAndUncleanNamesAreRefusedAndNothingIsTruncated) {
  // These two are what the names below would shrink to if cut at the NUL, so damage would show as
  // a changed or missing file.
  webtest::writeFile(docs / "hello.txt", "hello");
  webtest::writeFile(docs / "a.txt", "a");
  fs::path source = scratch.path() / "source.bin";
  webtest::writeFile(source, "new bytes");
  // Sends the body exactly as given. The post helper would encode the percent sign, and "%00"
  // would arrive as the harmless text "%2500".
  auto form = [&](const std::string& route, const std::string& body) {
    return curl({"-X", "POST", "-H", "Content-Type: application/x-www-form-urlencoded",
                 "--data-raw", body, base + route});
  };
  struct Case {
    std::string what;
    HttpResult result;
  };
  // Multipart bodies by hand: a raw NUL in a field or in a file name.
  auto rawUpload = [&](const std::string& folder, const std::string& fileName) {
    // Built as a std::string because it keeps a NUL in the middle, and size() counts it for
    // Content-Length. A curl argument would end at that byte.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n" + folder +
        "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" + fileName +
        "\"\r\n\r\nnew bytes\r\n--XyZ--\r\n";
    std::string reply = webtest::rawExchange(
        uploader->port(),
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    HttpResult result;
    // In "HTTP/1.1 400 ..." the status digits start at offset 9, and atoi stops at the space after
    // them. A reply too short to hold them counts as 0, which matches no expected status.
    result.status = reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
    result.body = reply;
    return result;
  };
  // Built by count, since a string made from the literal "\0" would be empty.
  const std::string nulByte(1, '\0');
  // The requests run while the table is being filled, in the order written; the loop after it
  // merely compares the stored results.
  const Case nul[] = {
      {"download", get("/download?path=/hello.txt%00.jpg")},
      {"list", get("/list?path=/%00")},
      {"a key", get("/list?path=/&x%00y=1")},
      {"page file", get("/js/page.js%00.txt")},
      {"delete", form("/delete", "path=/a.txt%00.jpg")},
      {"create", form("/create", "path=/new%00dir")},
      {"move", form("/move", "oldPath=/a.txt&newPath=/b.txt%00.jpg")},
      {"upload folder", rawUpload("/" + nulByte + "x", "new.txt")},
      {"upload name", rawUpload("/", "a.txt" + nulByte + ".jpg")},
  };
  for (const Case& c : nul) EXPECT_EQ(c.result.status, 400) << c.what << ": " << c.result.body;

  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // without the gap, the "e" of "exe" would become part of the byte before it.
  const std::string unclean[] = {
      "esc\x1b[2J.txt", "\xe2\x80\xae" "exe.txt", "bad\xff.txt", "tab\tname.txt", "c1\xc2\x9b.txt",
      "isolate\xe2\x81\xa6.txt",
  };
  for (const std::string& name : unclean) {
    // The name is escaped before it goes into the trace, so a failing test does not print raw
    // control bytes to the terminal.
    SCOPED_TRACE(sdk::common::escapeForDisplay(name));
    HttpResult made = post("/create", {{"path", "/" + name}});
    EXPECT_EQ(made.status, 400);
    EXPECT_NE(made.body.find("holds characters that are not allowed"), std::string::npos);
    // The error page names the refused item, so the page itself must come out free of the
    // characters that caused the refusal.
    EXPECT_TRUE(sdk::common::isCleanText(made.body)) << "the error page echoes raw bytes";
    EXPECT_EQ(post("/move", {{"oldPath", "/a.txt"}, {"newPath", "/" + name}}).status, 400);
    EXPECT_EQ(upload("/", source.native(), name).status, 400);
  }
  EXPECT_EQ(visibleNames(docs), (std::vector<std::string>{"a.txt", "hello.txt"}));
  EXPECT_EQ(webtest::readFile(docs / "hello.txt"), "hello");
  EXPECT_EQ(webtest::readFile(docs / "a.txt"), "a");
  EXPECT_TRUE(recorder->take().empty());
}

// Other programs put whatever names they like in the folder: the listing stays valid JSON
// whose paths lead back to exactly those entries, and shows every name harmlessly.
TEST_F(WebUploaderTest, ListingsAndErrorPagesStayWellFormedWhateverTheFolderHolds) {
  // What the listing should say of a name: "display" is its escaped form, and "addressable" tells
  // whether the entry carries a "path" that a client can send back.
  struct Entry {
    std::string name;
    std::string display;
    bool addressable;
  };
  // Control and bidi characters are shown as escapes, while quotes and backslashes stay as they
  // are. The name with the invalid byte gets no path, because JSON text is UTF-8 and cannot hold
  // that byte for the client to return.
  const Entry entries[] = {
      {"plain.txt", "plain.txt", true},
      {"bell\x07.txt", "bell\\x07.txt", true},
      {"esc\x1b[2J.txt", "esc\\x1b[2J.txt", true},
      {"\xe2\x80\xae" "exe.txt", "\\u202eexe.txt", true},
      {"nl\nname.txt", "nl\\x0aname.txt", true},
      {"c1\xc2\x9b.txt", "c1\\x9b.txt", true},
      {"quote\"back\\slash.txt", "quote\"back\\slash.txt", true},
      {"bad\xff.txt", "bad\\xff.txt", false},
  };
  // The content repeats the name, so a download that reached another entry would be noticed.
  for (const Entry& e : entries) webtest::writeFile(docs / e.name, "content of " + e.name);
  fs::create_directories(docs / "dir\xfe");
  webtest::writeFile(docs / "dir\xfe" / "inside.txt", "in");

  HttpResult list = get("/list?path=/");
  ASSERT_EQ(list.status, 200);
  EXPECT_TRUE(sdk::common::isValidUtf8(list.body));
  Json::Value json;
  // Strict mode rejects the leniencies that the default reader lets pass, so the listing has to be
  // proper JSON.
  Json::CharReaderBuilder strict;
  Json::CharReaderBuilder::strictMode(&strict.settings_);
  std::string errors;
  std::istringstream in(list.body);
  ASSERT_TRUE(Json::parseFromStream(strict, in, &json, &errors)) << errors;
  // One more than the table, for the folder whose name is not valid UTF-8. It is listed rather
  // than dropped.
  ASSERT_EQ(json.size(), std::size(entries) + 1);
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.display);
    // Entries are looked up by their display text, which also works for those without a path. The
    // pointer reaches into json, so json must not change while it is in use.
    const Json::Value* found = nullptr;
    for (const Json::Value& item : json) {
      if (item["display"].asString() == e.display) found = &item;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->isMember("path"), e.addressable);
    if (!e.addressable) continue;
    EXPECT_EQ((*found)["name"].asString(), e.name);
    // Follows the listing's own path back to the server, encoded for the URL. This is the round
    // trip that a client makes.
    HttpResult file = get("/download?path=" + platform::http::encodePath((*found)["path"].asString()));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "content of " + e.name);
  }

  // Error pages show what was asked for escaped, never as raw bytes.
  for (const char* path : {"/list?path=/no%1b[2J%e2%80%aehere%ff", "/download?path=/dir%fe",
                           "/list?path=/bad%ff.txt"}) {
    // The decoded paths hold an escape character, a bidi mark or an invalid byte. The exact status
    // may vary, but it has to be a client error and the page has to be clean text.
    HttpResult r = get(path);
    EXPECT_GE(r.status, 400) << path;
    EXPECT_LT(r.status, 500) << path;
    EXPECT_TRUE(sdk::common::isCleanText(r.body)) << path << ": " << sdk::common::escapeForDisplay(r.body);
  }
  EXPECT_NE(get("/list?path=/no%1b[2Jhere").body.find("no\\x1b[2Jhere"), std::string::npos);
}

// Mistakes of the client are told apart from failures of the device; a name that was taken
// is replaced by a numbered one, and the reply says so; a rename to the same name is none.
TEST_F(WebUploaderTest, ClientMistakesAre4xxAndRepliesNameWhatWasMade) {
  webtest::writeFile(docs / "a.txt", "a");
  webtest::writeFile(docs / "b.txt", "b");
  fs::create_directories(docs / "dir" / "sub");
  fs::path source = scratch.path() / "source.bin";
  webtest::writeFile(source, "bytes");
  // File names on Linux may be up to 255 bytes: this one is over the limit, and the next one fills
  // it exactly.
  const std::string tooLong(300, 'n');
  const std::string longest(255, 'x');
  struct Case {
    std::string what;
    HttpResult result;
    int status;
  };
  // The requests run as the array is filled. A missing parent gives 409 for create and move but
  // 404 for upload, where the folder is itself the thing addressed.
  const Case mistakes[] = {
      {"create under missing parents", post("/create", {{"path", "/missing/new"}}), 409},
      {"create below a file", post("/create", {{"path", "/a.txt/new"}}), 409},
      {"create a name too long", post("/create", {{"path", "/" + tooLong}}), 400},
      {"move to a name too long", post("/move", {{"oldPath", "/a.txt"}, {"newPath", "/" + tooLong}}), 400},
      {"move into a missing folder", post("/move", {{"oldPath", "/a.txt"}, {"newPath", "/missing/a.txt"}}), 409},
      {"move a folder into itself", post("/move", {{"oldPath", "/dir"}, {"newPath", "/dir/sub/dir"}}), 409},
      {"upload a name too long", upload("/", source.native(), tooLong), 400},
      {"upload into a missing folder", upload("/missing", source.native(), "x.txt"), 404},
  };
  for (const Case& c : mistakes) EXPECT_EQ(c.result.status, c.status) << c.what << ": " << c.result.body;
  EXPECT_EQ(visibleNames(docs), (std::vector<std::string>{"a.txt", "b.txt", "dir"}));
  EXPECT_TRUE(recorder->take().empty());

  // Uses EXPECT because ASSERT returns without a value, which a lambda returning JSON cannot do. A
  // reply that fails to parse is reported.
  auto reply = [](const HttpResult& r) {
    Json::Value json;
    EXPECT_TRUE(Json::Reader().parse(r.body, json)) << r.body;
    return json;
  };
  // The same name, however written: nothing changes and nothing is announced.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"/a.txt", "/a.txt"}, {"/a.txt", "a.txt"}, {"/dir", "/dir/"}, {"/dir/sub", "/dir/./sub"}}) {
    // The pairs spell one place in two ways: without the leading slash, with a closing slash, or
    // with a "." in between. Paths must be compared after they are resolved; otherwise a folder
    // would collide with itself and be numbered.
    HttpResult same = post("/move", {{"oldPath", from}, {"newPath", to}});
    EXPECT_EQ(same.status, 200) << from << " -> " << to;
    EXPECT_FALSE(reply(same).isMember("requestedName")) << same.body;
  }
  EXPECT_EQ(visibleNames(docs), (std::vector<std::string>{"a.txt", "b.txt", "dir"}));
  EXPECT_TRUE(recorder->take().empty());

  Json::Value moved = reply(post("/move", {{"oldPath", "/b.txt"}, {"newPath", "/a.txt"}}));
  EXPECT_EQ(moved["name"].asString(), "a (1).txt");
  EXPECT_EQ(moved["path"].asString(), "/a (1).txt");
  // "requestedName" is present when the name used differs from the one asked for, so a client can
  // detect the change by that member alone.
  EXPECT_EQ(moved["requestedName"].asString(), "a.txt");
  Json::Value made = reply(post("/create", {{"path", "/dir"}}));
  EXPECT_EQ(made["path"].asString(), "/dir (1)/");
  EXPECT_EQ(made["requestedName"].asString(), "dir");
  Json::Value plain = reply(post("/create", {{"path", "/fresh"}}));
  EXPECT_EQ(plain["path"].asString(), "/fresh/");
  EXPECT_FALSE(plain.isMember("requestedName"));
  // The longest name there is: its numbered form is cut to stay a valid name.
  EXPECT_EQ(post("/create", {{"path", "/" + longest}}).status, 200);
  // The suffix " (1)" takes 4 bytes, so the 255-byte name is cut to 251 and the result is 255
  // bytes again.
  Json::Value cut = reply(post("/create", {{"path", "/" + longest}}));
  EXPECT_EQ(cut["name"].asString(), std::string(251, 'x') + " (1)");
  EXPECT_TRUE(fs::is_directory(docs / cut["name"].asString()));
}

TEST_F(WebUploaderTest, DownloadServesTheFileWithRanges) {
  std::string data;
  // Makes 5000 bytes of repeating digits, a round length that keeps the range arithmetic below
  // easy to follow.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>('0' + i % 10);
  fs::create_directories(docs / "My Files");
  webtest::writeFile(docs / "My Files" / "n\xC3\xBC.txt", data);
  // Slashes arrive encoded here and plain in the next request; both reach the same file.
  HttpResult whole = get("/download?path=%2FMy%20Files%2Fn%C3%BC.txt");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, data);
  EXPECT_NE(whole.header("Content-Disposition").find("attachment"), std::string::npos);
  // The header carries the non-ASCII name in its percent-encoded UTF-8 form, as headers themselves
  // are limited to ASCII in practice.
  EXPECT_NE(whole.header("Content-Disposition").find("filename*=UTF-8''n%C3%BC.txt"), std::string::npos);
  HttpResult part = get("/download?path=/My%20Files/n%C3%BC.txt", {"-H", "Range: bytes=1000-"});
  EXPECT_EQ(part.status, 206);
  // An open range runs to the last byte: 1000 to 4999 is 4000 bytes, and the total follows the
  // slash.
  EXPECT_EQ(part.header("Content-Range"), "bytes 1000-4999/5000");
  EXPECT_EQ(part.header("Content-Length"), "4000");
  EXPECT_EQ(part.body, data.substr(1000));
  // The file ends at byte 4999, so a range starting at 9000 has nothing to give.
  EXPECT_EQ(get("/download?path=/My%20Files/n%C3%BC.txt", {"-H", "Range: bytes=9000-"}).status, 416);
  // The three requests are announced alike, the partial one and the refused range included.
  EXPECT_EQ(recorder->take().size(), 3u);
}

TEST_F(WebUploaderTest, DownloadWithoutPathGoesToThePeerHandler) {
  // With neither a path nor a handler set, the reply is a bare 404 with no error page, unlike the
  // 400 that other routes give for a missing argument.
  HttpResult none = get("/download?metadataid=known");
  EXPECT_EQ(none.status, 404);
  EXPECT_TRUE(none.body.empty());
  EXPECT_EQ(none.header("Content-Length"), "0");
  // The handler is set while the server runs and takes effect from the next request.
  uploader->setServelt(std::make_shared<FixedServlet>());
  EXPECT_EQ(get("/download?metadataid=known").body, "item bytes");
  HttpResult unknown = get("/download?metadataid=other");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(unknown.body.empty());
}

// Closed, the server answers a peer's download and nothing else: the page, its files and
// every route are refused with a line saying how to open it, and nothing changes.
TEST_F(WebUploaderTest, ClosedItAnswersOnlyThePeersDownloads) {
  // Installed before closing, so that the one kind of request still allowed has something to
  // answer it.
  uploader->setServelt(std::make_shared<FixedServlet>());
  webtest::writeFile(docs / "keep.txt", "keep");
  fs::path local = scratch.path() / "evil.txt";
  webtest::writeFile(local, "evil");
  uploader->setPageOpen(false);
  // Covers pages, reads and writes, and also a WebDAV method, so the refusal does not depend on
  // the route or the method being a known one.
  const std::vector<HttpResult> refused = {
      get("/"),
      get("/styles.css"),
      get("/list?path=/"),
      get("/download?path=/keep.txt"),
      post("/delete", {{"path", "/keep.txt"}}),
      post("/move", {{"oldPath", "/keep.txt"}, {"newPath", "/moved.txt"}}),
      post("/create", {{"path", "/made"}}),
      upload("/", local.native(), "evil.txt"),
      curl({"-X", "PROPFIND", base + "/"}),
  };
  for (const HttpResult& r : refused) {
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("Connect to computer"), std::string::npos) << r.body;
  }
  EXPECT_EQ(visibleNames(docs), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(webtest::readFile(docs / "keep.txt"), "keep");
  EXPECT_TRUE(recorder->take().empty());
  EXPECT_EQ(get("/download?metadataid=known").body, "item bytes");
  // Opening again needs no restart: the same server lists the folder at once.
  uploader->setPageOpen(true);
  EXPECT_EQ(get("/list?path=/").status, 200);
}

// The routes take HTTP's conditions of what they act on: a write whose condition is false
// changes nothing (412), a read of what the client holds is 304.
TEST_F(WebUploaderTest, RoutesHonourTheirConditions) {
  webtest::writeFile(docs / "a.txt", "0123456789");
  HttpResult fetched = get("/download?path=/a.txt");
  const std::string tag = fetched.header("ETag");
  // Without a tag the conditions below would be sent empty and their checks would prove nothing,
  // so the test stops here.
  ASSERT_FALSE(tag.empty());
  const std::string modified = fetched.header("Last-Modified");
  EXPECT_EQ(get("/download?path=/a.txt", {"-H", "If-None-Match: " + tag}).status, 304);
  EXPECT_EQ(get("/download?path=/a.txt", {"-H", "If-Modified-Since: " + modified}).status, 304);
  EXPECT_EQ(get("/download?path=/a.txt", {"-H", "If-Match: \"nope\""}).status, 412);
  // An If-Range of another state serves the whole file rather than a piece of a new one.
  HttpResult stale =
      get("/download?path=/a.txt", {"-H", "Range: bytes=5-", "-H", "If-Range: \"old\""});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, "0123456789");
  // The same range with the current tag is honoured, which shows that the stale tag alone caused
  // the full reply above.
  EXPECT_EQ(
      get("/download?path=/a.txt", {"-H", "Range: bytes=5-", "-H", "If-Range: " + tag}).status,
      206);

  // A data option makes curl send a POST with a form body, so no method needs to be named.
  auto form = [&](const std::string& route, const std::string& data, const std::string& header) {
    return curl({"--data", data, "-H", header, base + route}).status;
  };
  EXPECT_EQ(form("/delete", "path=/a.txt", "If-Match: \"nope\""), 412);
  EXPECT_EQ(form("/move", "oldPath=/a.txt&newPath=/b.txt",
                 "If-Unmodified-Since: Sat, 01 Jan 2000 00:00:00 GMT"),
            412);
  // "If-None-Match: *" asks that nothing exists at the target. Here a.txt does, so the route
  // refuses instead of making a numbered folder.
  EXPECT_EQ(form("/create", "path=/a.txt", "If-None-Match: *"), 412);
  fs::path local = scratch.path() / "up.txt";
  webtest::writeFile(local, "up");
  EXPECT_EQ(upload("/", local.native(), "up.txt", {"-H", "If-Match: \"nope\""}).status, 412);
  EXPECT_EQ(visibleNames(docs), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(webtest::readFile(docs / "a.txt"), "0123456789");
  // The tag taken at the start still matches, since none of the refused writes touched the file.
  // This time the condition holds and the delete goes through.
  EXPECT_EQ(form("/delete", "path=/a.txt", "If-Match: " + tag), 200);
  EXPECT_FALSE(fs::exists(docs / "a.txt"));
}

// An upload larger than the free space is 507, as WebDAV answers, and nothing of it stays.
TEST_F(WebUploaderTest, AnUploadLargerThanTheFreeSpaceIs507AndLeavesNothing) {
  fs::create_directories(docs / "small");
  testing_support::TmpfsMount disk(docs / "small", "256k");
  // Mounting usually needs rights that a test run may lack, so the test is skipped there rather
  // than failed.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
  fs::path local = scratch.path() / "big.bin";
  // 1 MiB against a file system of 256 KiB, so the space runs out well before the file is
  // complete.
  webtest::writeFile(local, std::string(1 << 20, 'b'));
  HttpResult full = upload("/small", local.native(), "big.bin");
  EXPECT_EQ(full.status, 507) << full.body;
  EXPECT_NE(full.body.find("No space left"), std::string::npos) << full.body;
  EXPECT_TRUE(fs::is_empty(docs / "small"));
  EXPECT_TRUE(recorder->take().empty());
}

}  // namespace

namespace {

// Gives the resident memory of this process in KiB, or 0 if the line is not found. From "VmRSS:
// 5120 kB" the first 6 characters are dropped, and stol skips the blanks and stops before the
// unit. The server is counted because it runs in this process; curl is not, being a separate one.
long residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A large upload goes to disk as it arrives: the server's memory stays flat. The size is 1 GiB
// by default; BRINDLOW_BIG_UPLOAD_GIB chooses another (4 for the full-size check).
TEST_F(WebUploaderTest, ALargeUploadStreamsToDiskWithBoundedMemory) {
  uint64_t gib = 1;
  // Text that is no number reads as 0 and is raised to 1, so the test never runs with an empty
  // size.
  if (const char* v = std::getenv("BRINDLOW_BIG_UPLOAD_GIB")) gib = std::max(1, std::atoi(v));
  // Computed in 64 bits: 1 gives 1073741824 bytes, and the full-size 4 would not fit in 32 bits.
  const uint64_t size = gib << 30;
  fs::path source = scratch.path() / "big.bin";
  {
    // The inner block closes the stream, so the four bytes are in the file before it is resized.
    std::ofstream out(source, std::ios::binary);
    out << "head";
  }
  fs::resize_file(source, size);  // sparse: reading it costs no disk
  std::atomic<bool> running{true};
  long before = residentKiB();
  std::atomic<long> peak{before};
  // Samples every 20 ms while the upload blocks the main thread. Nothing else writes the peak
  // meanwhile, so a separate load and store are enough.
  std::thread sampler([&] {
    while (running) {
      peak = std::max(peak.load(), residentKiB());
      usleep(20000);
    }
  });
  HttpResult r = upload("/", source.native(), "big.bin");
  // The sampler is stopped and joined before the first check that can leave the test, since
  // destroying a thread that is still joinable ends the program.
  running = false;
  sampler.join();
  EXPECT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(fs::exists(docs / "big.bin"));
  EXPECT_EQ(fs::file_size(docs / "big.bin"), size);
  // Reads just the first four bytes: the size shows that the upload is complete, and "head" that
  // it starts with the source's content.
  std::ifstream in(docs / "big.bin", std::ios::binary);
  char head[4];
  in.read(head, 4);
  EXPECT_EQ(std::string(head, 4), "head");
  // The limit is 64 MiB, expressed in KiB. An upload of 1 GiB held in memory would exceed it
  // sixteen times over.
  EXPECT_LT(peak - before, 64 * 1024) << "KiB of memory held while receiving";
}

}  // namespace
