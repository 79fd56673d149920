/*
 * Runs a WebDAV server on a loopback port over a scratch folder and drives it from outside with
 * curl, cadaver and litmus, checking the status, the reply and what is then on disk. The fixture
 * fills the folder and starts the server before a test and stops it afterwards; the request
 * helpers send through curl to the address in base. XML replies are read back with a strict
 * parser, delegate calls with a recorder, and lock time with a counter the test moves by hand. A
 * test that replaces the server stops the old one first and renews base, because the port is known
 * only after the start.
 */
#include "app/web/WebDAVServer.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>

#include "WebTestSupport.h"
#include "platform/http/HttpUtil.h"

namespace fs = std::filesystem;
using webtest::HttpResult;

namespace {

// Turns each delegate call into one line of text with the full paths on disk, so a test can
// compare a whole run of changes, order included, with a list of strings.
class DavRecorder : public WebDAVServerDelegate, public webtest::EventLog {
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
};


// A reply parsed strictly (no recovery: a reply that is not well-formed XML with correct
// namespaces is no document), queried with XPath; prefixes D (DAV:), Z (urn:z), O (urn:other).
class Xml {
 public:
  // Without the recover option a body that is not well-formed gives no document at all, and ok()
  // is then false. The no-network flag keeps the parser from fetching anything a reply might name.
  explicit Xml(const std::string& body) {
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    mDoc = xmlCtxtReadMemory(context, body.data(), static_cast<int>(body.size()), "reply.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Namespace faults such as an undeclared prefix do not make libxml2 withhold the document;
    // they only clear this flag. Without the check such a reply would pass as good XML.
    if (mDoc && !context->nsWellFormed) {
      xmlFreeDoc(mDoc);
      mDoc = nullptr;
    }
    // Freeing the context does not free the document it produced, so mDoc stays valid and the
    // destructor frees it.
    xmlFreeParserCtxt(context);
  }
  ~Xml() {
    if (mDoc) xmlFreeDoc(mDoc);
  }
  bool ok() const { return mDoc != nullptr; }
  // The string value of each node the expression selects.
  std::vector<std::string> all(const std::string& expression) const {
    std::vector<std::string> out;
    if (!mDoc) return out;
    xmlXPathContextPtr context = xmlXPathNewContext(mDoc);
    auto x = [](const char* text) { return reinterpret_cast<const xmlChar*>(text); };
    // The prefixes in the expressions are bound here and need not match those in the reply; only
    // the namespace names have to agree. An expression with a prefix not registered here cannot be
    // evaluated.
    xmlXPathRegisterNs(context, x("D"), x("DAV:"));
    xmlXPathRegisterNs(context, x("Z"), x("urn:z"));
    xmlXPathRegisterNs(context, x("O"), x("urn:other"));
    xmlXPathObjectPtr result = xmlXPathEvalExpression(x(expression.c_str()), context);
    // A bad expression gives no result object, and one that yields a number or a string has no
    // node set; both come out as an empty list.
    if (result && result->nodesetval) {
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        // The call returns a copy that must be released with xmlFree, hence the copy into a
        // std::string first. For an element it is the text of all its descendants joined, for an
        // attribute its value.
        xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
        out.push_back(text ? reinterpret_cast<const char*>(text) : "");
        xmlFree(text);
      }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return out;
  }
  // The value of the one node selected; "<none>" or "<many>" otherwise.
  std::string one(const std::string& expression) const {
    // The two marker strings make a failed comparison say whether the node was missing or there
    // were several, instead of passing off the first of many as the answer.
    std::vector<std::string> found = all(expression);
    if (found.size() != 1) return found.empty() ? "<none>" : "<many>";
    return found.front();
  }

 private:
  xmlDocPtr mDoc = nullptr;
};

// Percent-decoding of an href, every byte kept.
std::string decodeHref(const std::string& href) {
  std::string out;
  for (size_t i = 0; i < href.size(); ++i) {
    // A percent sign without two characters after it is kept as it stands. For "%1B%5B2J" the
    // first step reads "1B", adds the byte 0x1b and skips two, and the loop's own step then lands
    // on the next percent sign.
    if (href[i] == '%' && i + 2 < href.size()) {
      out += static_cast<char>(std::stoi(href.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += href[i];
    }
  }
  return out;
}

// Leaves the propertyupdate element open: whoever uses it adds the set and remove blocks and the
// closing tag. The prefixes D and Z are declared here, so property text may use them freely.
const char kUpdateHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\">";

// Wraps the given property elements in one set block and closes what kUpdateHead opened. A test
// that needs several blocks or a remove builds the body itself.
std::string setProps(const std::string& props) {
  return kUpdateHead + std::string("<D:set><D:prop>") + props + "</D:prop></D:set></D:propertyupdate>";
}

// Asks for just the named properties. Those the resource lacks come back in a 404 group instead of
// being left out, which is what lets the tests tell "absent" from "not asked".
std::string findProps(const std::string& props) {
  return "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:prop>" + props +
         "</D:prop></D:propfind>";
}

class WebDAVServerTest : public ::testing::Test {
 protected:
  // The outside folder lies next to the served one, so that links and ".." paths have a real
  // target, and its secret.txt shows whether anything there was read or changed.
  void SetUp() override {
    docs = scratch.path() / "Documents";
    outside = scratch.path() / "outside";
    fs::create_directories(docs);
    fs::create_directories(outside);
    webtest::writeFile(outside / "secret.txt", "secret");
    startServer();
  }
  // Stops whichever server dav holds at the end; tests that stop one themselves start another
  // before they finish.
  void TearDown() override { dav->stop(); }

  // A server over the folder, its dead properties kept beside the folder (not in it).
  void startServer() {
    // The path is the same on each call within a test, so a second server finds the properties the
    // first one stored. That is what the restart checks rest on.
    dav = WebDAVServer::initWithUploadDirectory(docs.native(), (scratch.path() / "support" / "props.db").native());
    ASSERT_TRUE(dav);
    dav->setRefuseHiddenItems(true);
    dav->setDelegate(recorder);
    // The server reads its time from the test's counter, so a lock can run out without any
    // waiting.
    dav->setClock([this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clockSeconds.load())); });
    platform::http::ServerOptions options;
    options.bindAddress = "127.0.0.1";
    std::string error;
    ASSERT_TRUE(dav->start(options, &error)) << error;
    // No port is asked for in the options, so the address has to be built anew after each start.
    base = "http://127.0.0.1:" + std::to_string(dav->port());
  }

  HttpResult request(const std::string& method, const std::string& path, std::vector<std::string> extra = {}) {
    // Without --path-as-is curl would fold "/../" away before sending, and the tests of paths that
    // climb out of the folder would test nothing.
    std::vector<std::string> args = {"-X", method, "--path-as-is"};
    // HEAD goes through -I, since with -X HEAD curl would still wait for the body that
    // Content-Length announces.
    if (method == "HEAD") args = {"-I", "--path-as-is"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(base + path);
    return curl(args);
  }
  HttpResult proppatch(const std::string& path, const std::string& body, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--data-binary", body});
    return request("PROPPATCH", path, extra);
  }
  // PROPFIND with Depth 0; an empty body asks for every property.
  Xml propfind(const std::string& path, const std::string& body = "") {
    std::vector<std::string> extra = {"-H", "Depth: 0"};
    if (!body.empty()) extra.insert(extra.end(), {"--data-binary", body});
    HttpResult r = request("PROPFIND", path, extra);
    // A wrong status is reported but does not stop the helper; the body is parsed all the same and
    // the caller's own checks go on.
    EXPECT_EQ(r.status, 207) << path << "\n" << r.body;
    return Xml(r.body);
  }
  // PUT of the text; the status.
  int put(const std::string& path, const std::string& text, std::vector<std::string> extra = {}) {
    // The body goes through a file beside the served folder, so it does not turn up in listings.
    // Each call writes it afresh.
    fs::path local = scratch.path() / "put-body";
    webtest::writeFile(local, text);
    extra.insert(extra.end(), {"-T", local.native()});
    return request("PUT", path, extra).status;
  }

  // Declared before curl because curl is built from its path.
  webtest::ScratchFolder scratch{"dav"};
  webtest::Curl curl{scratch.path()};
  fs::path docs, outside;
  // The starting value has no meaning; only the seconds a test adds count. It is atomic because
  // the server may ask for the time on a thread of its own while the test changes it.
  std::atomic<long> clockSeconds{1000};
  std::shared_ptr<DavRecorder> recorder = std::make_shared<DavRecorder>();
  std::shared_ptr<WebDAVServer> dav;
  std::string base;
};

// Covers what a client learns before it writes: the methods and compliance classes, the listing at
// each depth, chosen properties, and names that must not be shown.
TEST_F(WebDAVServerTest, OptionsAndPropfindDescribeTheFolder) {
  HttpResult options = request("OPTIONS", "/");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.header("DAV"), "1, 2");
  EXPECT_NE(options.header("Allow").find("PROPFIND"), std::string::npos);

  // One level more than Depth 1 may show, a name that needs escaping, a hidden file and a link
  // that leads out of the folder.
  fs::create_directories(docs / "My Folder");
  webtest::writeFile(docs / "My Folder" / "deep.txt", "deep");
  webtest::writeFile(docs / "a & b.txt", "12345");
  webtest::writeFile(docs / ".hidden", "h");
  fs::create_symlink(outside, docs / "out");

  HttpResult zero = request("PROPFIND", "/", {"-H", "Depth: 0"});
  EXPECT_EQ(zero.status, 207);
  EXPECT_NE(zero.body.find("<D:href>/</D:href>"), std::string::npos);
  EXPECT_NE(zero.body.find("<D:collection/>"), std::string::npos);
  // Depth 0 describes the folder alone, so none of its members may appear.
  EXPECT_EQ(zero.body.find("a%20%26%20b.txt"), std::string::npos);

  HttpResult one = request("PROPFIND", "/", {"-H", "Depth: 1"});
  EXPECT_EQ(one.status, 207);
  // The space becomes %20 and the ampersand %26 in the href, and the five bytes "12345" give the
  // length checked next.
  EXPECT_NE(one.body.find("<D:href>/a%20%26%20b.txt</D:href>"), std::string::npos) << one.body;
  EXPECT_NE(one.body.find("<D:getcontentlength>5</D:getcontentlength>"), std::string::npos);
  EXPECT_NE(one.body.find("<D:href>/My%20Folder/</D:href>"), std::string::npos);
  EXPECT_EQ(one.body.find("deep.txt"), std::string::npos);
  // The hidden file and the link leading outside are left out of the listing without a word.
  EXPECT_EQ(one.body.find(".hidden"), std::string::npos);
  EXPECT_EQ(one.body.find("/out"), std::string::npos);

  // A folder's whole tree is refused with the precondition that says to ask level by level;
  // a file's tree is the file.
  for (const char* depth : {"Depth: infinity", "Depth:  Infinity "}) {
    // The second value has extra spaces and a capital letter, so it is refused the same way only
    // if the server trims it and ignores case.
    HttpResult tree = request("PROPFIND", "/", {"-H", depth});
    EXPECT_EQ(tree.status, 403) << depth;
    EXPECT_NE(tree.body.find("<D:propfind-finite-depth/>"), std::string::npos) << tree.body;
    EXPECT_EQ(tree.body.find("deep.txt"), std::string::npos);
  }
  EXPECT_EQ(request("PROPFIND", "/a%20%26%20b.txt", {"-H", "Depth: infinity"}).status, 207);

  // One property the file has and one it lacks, so the reply must hold both a 200 and a 404 group.
  std::string some =
      "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:prop>"
      "<D:getcontentlength/><Z:color/></D:prop></D:propfind>";
  HttpResult named = request("PROPFIND", "/a%20%26%20b.txt", {"-H", "Depth: 0", "--data-binary", some});
  EXPECT_EQ(named.status, 207);
  EXPECT_NE(named.body.find("<D:getcontentlength>5</D:getcontentlength>"), std::string::npos);
  // The text is matched as sent, so this depends on the server writing a foreign namespace with
  // the prefix x. Tests that use the Xml class do not depend on the prefix.
  EXPECT_NE(named.body.find("<x:color xmlns:x=\"urn:z\"/>"), std::string::npos);
  EXPECT_NE(named.body.find("404 Not Found"), std::string::npos);
  // An entity that would read a local file is never expanded.
  std::string xxe =
      "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file://" + (outside / "secret.txt").native() +
      "\">]><D:propfind xmlns:D=\"DAV:\"><D:prop><D:displayname>&x;</D:displayname></D:prop></D:propfind>";
  HttpResult entity = request("PROPFIND", "/", {"-H", "Depth: 0", "--data-binary", xxe});
  EXPECT_EQ(entity.body.find("secret"), std::string::npos);

  EXPECT_EQ(request("PROPFIND", "/missing").status, 404);
  // A hidden name is refused with 403, while a link leading out is answered as if nothing were
  // there.
  EXPECT_EQ(request("PROPFIND", "/.hidden").status, 403);
  EXPECT_EQ(request("PROPFIND", "/out/").status, 404);
  // Reading above the folder is 404; the PUT to such a path in the next test is 403.
  EXPECT_EQ(request("GET", "/../outside/secret.txt").status, 404);
}

TEST_F(WebDAVServerTest, PutGetMkcolMoveCopyDelete) {
  fs::path local = scratch.path() / "local.bin";
  // A body of 300,003 bytes with a distinct tail, so that a lost or repeated piece or a cut end
  // shows in the comparison.
  std::string data(300000, 'q');
  data += "end";
  webtest::writeFile(local, data);
  EXPECT_EQ(request("PUT", "/new.bin", {"-T", local.native()}).status, 201);
  EXPECT_EQ(webtest::readFile(docs / "new.bin"), data);
  // Shorter than the content it replaces: had the old file only been written over from the start,
  // its remaining bytes would still follow. The 204 tells a replaced file from a new one, which is
  // 201.
  webtest::writeFile(local, "short");
  EXPECT_EQ(request("PUT", "/new.bin", {"-T", local.native()}).status, 204);
  EXPECT_EQ(webtest::readFile(docs / "new.bin"), "short");
  // 409 means that the parent folder does not exist; a write does not make missing folders on the
  // way.
  EXPECT_EQ(request("PUT", "/nofolder/x.bin", {"-T", local.native()}).status, 409);
  EXPECT_EQ(request("PUT", "/.secret", {"-T", local.native()}).status, 403);
  EXPECT_EQ(request("PUT", "/../outside/x", {"-T", local.native()}).status, 403);

  // Both ends of a range count, so bytes 1 to 3 of "short" are the three characters "hor", out of
  // a total of 5.
  HttpResult range = request("GET", "/new.bin", {"-H", "Range: bytes=1-3"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "hor");
  EXPECT_EQ(range.header("Content-Range"), "bytes 1-3/5");
  HttpResult head = request("HEAD", "/new.bin");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "5");

  EXPECT_EQ(request("MKCOL", "/dir").status, 201);
  // MKCOL on a name already taken is 405, against 409 for a missing parent.
  EXPECT_EQ(request("MKCOL", "/dir").status, 405);
  EXPECT_EQ(request("MKCOL", "/a/b").status, 409);

  EXPECT_EQ(request("COPY", "/new.bin", {"-H", "Destination: " + base + "/dir/copy.bin"}).status, 201);
  EXPECT_EQ(webtest::readFile(docs / "dir" / "copy.bin"), "short");
  webtest::writeFile(docs / "other.bin", "other");
  // With "Overwrite: F" the taken destination stops the move, and other.bin must stay for the next
  // request, which leaves the header out and so replaces the target with 204.
  EXPECT_EQ(request("MOVE", "/other.bin", {"-H", "Destination: /dir/copy.bin", "-H", "Overwrite: F"}).status, 412);
  EXPECT_EQ(request("MOVE", "/other.bin", {"-H", "Destination: " + base + "/dir/copy.bin"}).status, 204);
  EXPECT_EQ(webtest::readFile(docs / "dir" / "copy.bin"), "other");
  EXPECT_FALSE(fs::exists(docs / "other.bin"));
  EXPECT_EQ(request("COPY", "/dir", {"-H", "Destination: /dir2"}).status, 201);
  EXPECT_EQ(webtest::readFile(docs / "dir2" / "copy.bin"), "other");
  // A folder cannot move into itself. The refusals that follow cover a destination outside, a
  // hidden one, and the root as target or as source.
  EXPECT_EQ(request("MOVE", "/dir", {"-H", "Destination: /dir/inner"}).status, 403);
  EXPECT_EQ(request("MOVE", "/dir", {"-H", "Destination: /../outside/dir"}).status, 403);
  EXPECT_EQ(request("MOVE", "/dir", {"-H", "Destination: /.dir"}).status, 403);
  EXPECT_EQ(request("MOVE", "/dir2", {"-H", "Destination: /"}).status, 403);
  EXPECT_EQ(request("MOVE", "/", {"-H", "Destination: /x"}).status, 403);
  EXPECT_EQ(request("DELETE", "/").status, 403);
  EXPECT_EQ(request("DELETE", "/dir2").status, 204);
  EXPECT_EQ(request("DELETE", "/dir2").status, 404);
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));

  std::string d = docs.native();
  // Only the changes that succeeded are reported, in order, and none of the refused requests
  // leaves a line. The MOVE over copy.bin reports the replaced file as deleted before the move
  // itself, while a copy to a free name reports just the copy.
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

// Follows one lock on a file from taking it to giving it up, then one on a folder until its time
// runs out.
TEST_F(WebDAVServerTest, LocksGuardWritesUntilUnlockedOrExpired) {
  std::string lockinfo =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:locktype><D:write/></D:locktype><D:owner>tester</D:owner></D:lockinfo>";
  HttpResult locked = request("LOCK", "/doc.txt", {"-H", "Timeout: Second-60", "--data-binary", lockinfo});
  EXPECT_EQ(locked.status, 201);  // the unmapped name now holds an empty file
  EXPECT_TRUE(fs::exists(docs / "doc.txt"));
  std::string token = locked.header("Lock-Token");
  // The header carries the token in angle brackets, and it is kept that way because the If and
  // Lock-Token headers want it so.
  ASSERT_EQ(token.rfind("<opaquelocktoken:", 0), 0u) << token;
  EXPECT_NE(locked.body.find("<D:owner>tester</D:owner>"), std::string::npos);
  // The lock is exclusive, so a second request for it is refused even though it comes from the
  // same client: only the token counts.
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
  // Cuts the first and last character, the angle brackets, since the body of the reply is searched
  // for the bare token.
  EXPECT_NE(discovery.body.find(token.substr(1, token.size() - 2)), std::string::npos);

  // A wrong token is 409 and leaves the lock in place, which is why the right one can still
  // release it on the next line.
  EXPECT_EQ(request("UNLOCK", "/doc.txt", {"-H", "Lock-Token: <opaquelocktoken:nope>"}).status, 409);
  EXPECT_EQ(request("UNLOCK", "/doc.txt", {"-H", "Lock-Token: " + token}).status, 204);
  // The same DELETE without a token was 423 above; now that the lock is gone it goes through.
  EXPECT_EQ(request("DELETE", "/doc.txt").status, 204);

  // A lock that is not refreshed ends with its time-out.
  fs::create_directories(docs / "folder");
  HttpResult folderLock = request("LOCK", "/folder", {"-H", "Timeout: Second-30", "--data-binary", lockinfo});
  // 200 and not 201, because the folder was already there and nothing had to be created for the
  // lock.
  ASSERT_EQ(folderLock.status, 200);
  // The LOCK named no depth, so it covers what is inside the folder too, even a file that does not
  // exist yet.
  EXPECT_EQ(request("PUT", "/folder/in.txt", {"-T", local.native()}).status, 423);
  // The lock was taken at 1000 for 30 seconds. It is refreshed at 1020 by a LOCK without a body,
  // still holds at 1040, where the first term would have ended at 1030, and is gone at 1060. A
  // renewed term of 30 seconds, up to 1050, fits both.
  clockSeconds += 20;
  EXPECT_EQ(request("LOCK", "/folder", {"-H", "If: (" + folderLock.header("Lock-Token") + ")"}).status, 200);
  clockSeconds += 20;
  EXPECT_EQ(request("PUT", "/folder/in.txt", {"-T", local.native()}).status, 423);
  clockSeconds += 20;
  EXPECT_EQ(request("PUT", "/folder/in.txt", {"-T", local.native()}).status, 201);
}

// Drives the server with a real client, which sends its own headers and bodies rather than the
// ones the other tests write by hand.
TEST_F(WebDAVServerTest, CadaverWorksTheFolder) {
  fs::path local = scratch.path() / "hello.txt";
  webtest::writeFile(local, "hello from cadaver\n");
  fs::path fetched = scratch.path() / "fetched.txt";
  // The order matters: the copy is moved, so copy.txt must be gone at the end; the second put
  // happens under the client's own lock and works only if its token is accepted; hello.txt goes
  // last, once its property has been set and read back.
  std::string script =
      "mkcol docs\n"
      "put " + local.native() + " docs/hello.txt\n"
      "copy docs/hello.txt docs/copy.txt\n"
      "move docs/copy.txt docs/moved.txt\n"
      "lock docs/hello.txt\n"
      "put " + local.native() + " docs/hello.txt\n"
      "unlock docs/hello.txt\n"
      "propset docs/hello.txt color red\n"
      "propget docs/hello.txt color\n"
      "ls docs\n"
      "get docs/moved.txt " + fetched.native() + "\n"
      "delete docs/hello.txt\n"
      "quit\n";
  std::string output;
  // The script is handed to cadaver as its input, and the output is collected for the checks
  // below.
  int rc = webtest::run({"cadaver", base + "/"}, &output, script);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_EQ(webtest::readFile(fetched), "hello from cadaver\n") << output;
  EXPECT_TRUE(fs::exists(docs / "docs" / "moved.txt"));
  EXPECT_FALSE(fs::exists(docs / "docs" / "copy.txt"));
  EXPECT_FALSE(fs::exists(docs / "docs" / "hello.txt"));
  EXPECT_NE(output.find("moved.txt"), std::string::npos) << output;
  EXPECT_NE(output.find("Value of color is: red"), std::string::npos) << output;
  // Looks for a failed command in the output as well, whatever the exit code says.
  EXPECT_EQ(output.find("failed"), std::string::npos) << output;
}


// The WebDAV protocol suite of litmus passes whole: basic, copymove, props, locks and http.
TEST_F(WebDAVServerTest, LitmusPassesEverySuite) {
  std::string where;
  // "command -v" is built into the shell, hence the sh around it. Without litmus the test is
  // skipped, not failed.
  if (webtest::run({"sh", "-c", "command -v litmus"}, &where) != 0) {
    GTEST_SKIP() << "litmus is not installed (scripts/setup installs it)";
  }
  std::string output;
  const int rc = webtest::run({"litmus", base + "/"}, &output);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  // A suite that did not start would print no FAIL either, so the summary line of each one is
  // asked for by name.
  for (const char* suite : {"basic", "copymove", "props", "locks", "http"}) {
    EXPECT_NE(output.find(std::string("summary for `") + suite + "'"), std::string::npos)
        << suite << " did not run\n" << output;
  }
}

// What clients set with PROPPATCH comes back through every form of PROPFIND, in any
// namespace, with markup and characters beyond the BMP, across a restart of the server.
TEST_F(WebDAVServerTest, DeadPropertiesRoundTripThroughPropfind) {
  webtest::writeFile(docs / "doc.txt", "doc");
  // Mixed text and elements, an attribute with an escaped ampersand, and a prefix declared on the
  // property itself. All of it has to survive, not only the plain text.
  std::string rich = "<Z:rich xmlns:O=\"urn:other\"><Z:b a=\"1 &amp; 2\">bold</Z:b> and <O:other>x</O:other></Z:rich>";
  // Five properties in two set blocks. The language stands on the enclosing prop element, not on
  // titre, so the server has to carry it over to the property when it stores it.
  HttpResult set = proppatch("/doc.txt", kUpdateHead + std::string("<D:set><D:prop>") +
                                             "<Z:color>red</Z:color><plain xmlns=\"\">no namespace</plain>" + rich +
                                             "<Z:emoji>\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E</Z:emoji>"
                                             "</D:prop></D:set><D:set><D:prop xml:lang=\"fr\"><Z:titre>Bonjour</Z:titre>"
                                             "</D:prop></D:set></D:propertyupdate>");
  ASSERT_EQ(set.status, 207) << set.body;
  Xml setReply(set.body);
  // One entry for each property set: color, plain, rich, emoji and titre.
  EXPECT_EQ(setReply.all("//D:propstat[contains(D:status,'200')]/D:prop/*").size(), 5u) << set.body;

  // The same checks run on four replies: named properties, an empty body, an allprop element, and
  // once more after a restart.
  auto checkValues = [](const Xml& x, const std::string& where) {
    EXPECT_EQ(x.one("//D:propstat[contains(D:status,'200')]/D:prop/Z:color"), "red") << where;
    EXPECT_EQ(x.one("//D:prop/*[local-name()='plain' and namespace-uri()='']"), "no namespace") << where;
    EXPECT_EQ(x.one("//D:prop/Z:rich/Z:b/@a"), "1 & 2") << where;
    EXPECT_EQ(x.one("//D:prop/Z:rich/Z:b"), "bold") << where;
    EXPECT_EQ(x.one("//D:prop/Z:rich/O:other"), "x") << where;
    // The string value joins all the text inside, "bold", " and " and "x", so a lost space between
    // the elements would show.
    EXPECT_EQ(x.one("//D:prop/Z:rich"), "bold and x") << where;
    EXPECT_EQ(x.one("//D:prop/Z:emoji"), "\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E") << where;
    // lang() looks at the xml:lang in force at the node, so it passes whether the attribute is on
    // the property or on an element around it.
    EXPECT_EQ(x.one("//D:prop/Z:titre[lang('fr')]"), "Bonjour") << where;
  };
  Xml some = propfind("/doc.txt", findProps("<Z:color/><plain xmlns=\"\"/><Z:rich/><Z:emoji/><Z:titre/><Z:unset/><D:getcontentlength/>"));
  ASSERT_TRUE(some.ok());
  checkValues(some, "prop");
  // An empty string here means exactly one node without content; none or several would give a
  // marker text. The next check says which property it is.
  EXPECT_EQ(some.one("//D:propstat[contains(D:status,'404')]/D:prop/*"), "");
  EXPECT_EQ(some.all("//D:propstat[contains(D:status,'404')]/D:prop/Z:unset").size(), 1u);
  EXPECT_EQ(some.one("//D:getcontentlength"), "3");

  Xml all = propfind("/doc.txt");
  checkValues(all, "allprop");
  EXPECT_EQ(all.one("//D:getcontentlength"), "3");
  Xml allprop = propfind("/doc.txt", "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>");
  checkValues(allprop, "allprop element");

  Xml names = propfind("/doc.txt", "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:propname/></D:propfind>");
  for (const std::string& n : names.all("//D:prop/*")) EXPECT_EQ(n, "") << "propname carries no values";
  // Dead and live properties are both expected, each name once.
  for (const char* expected : {"Z:color", "Z:rich", "Z:emoji", "Z:titre", "D:getcontentlength", "D:getetag"}) {
    EXPECT_EQ(names.all(std::string("//D:prop/") + expected).size(), 1u) << expected;
  }
  EXPECT_EQ(names.all("//D:prop/*[local-name()='plain' and namespace-uri()='']").size(), 1u);

  // Kept across a restart, in a file that is not in the served folder.
  dav->stop();
  // This makes a new server object over the same property file, so the values found afterwards
  // cannot come from the memory of the old one.
  startServer();
  checkValues(propfind("/doc.txt"), "after restart");
  std::set<std::string> inFolder;
  for (const auto& e : fs::directory_iterator(docs)) inFolder.insert(e.path().filename().native());
  // Had the store or a helper file of it been put into the served folder, it would show up here as
  // a second name.
  EXPECT_EQ(inFolder, std::set<std::string>{"doc.txt"});
  HttpResult listing = request("PROPFIND", "/", {"-H", "Depth: 1"});
  EXPECT_EQ(Xml(listing.body).all("//D:response/D:href"), (std::vector<std::string>{"/", "/doc.txt"}));

  // A store that would lie in the served folder is never made.
  dav->stop();
  // The server still starts and serves with such a path. Only setting a property fails, with 500,
  // and no file is made.
  dav = WebDAVServer::initWithUploadDirectory(docs.native(), (docs / "props.db").native());
  platform::http::ServerOptions options;
  options.bindAddress = "127.0.0.1";
  ASSERT_TRUE(dav->start(options));
  // This server was not started by startServer, so base has to be pointed at its port by hand.
  base = "http://127.0.0.1:" + std::to_string(dav->port());
  EXPECT_EQ(proppatch("/doc.txt", setProps("<Z:color>blue</Z:color>")).status, 500);
  EXPECT_FALSE(fs::exists(docs / "props.db"));
  dav->stop();
  startServer();

  // Removed, and set anew over an old value.
  HttpResult removed = proppatch("/doc.txt", kUpdateHead + std::string("<D:remove><D:prop><Z:color/><Z:never/></D:prop></D:remove>"
                                                                      "<D:set><D:prop><Z:emoji>plain</Z:emoji></D:prop></D:set></D:propertyupdate>"));
  // Three successes: color removed, emoji set, and never, which did not exist. Removing a property
  // that is not there counts as done.
  EXPECT_EQ(Xml(removed.body).all("//D:propstat[contains(D:status,'200')]/D:prop/*").size(), 3u) << removed.body;
  Xml after = propfind("/doc.txt", findProps("<Z:color/><Z:emoji/>"));
  EXPECT_EQ(after.all("//D:propstat[contains(D:status,'404')]/D:prop/Z:color").size(), 1u);
  EXPECT_EQ(after.one("//D:propstat[contains(D:status,'200')]/D:prop/Z:emoji"), "plain");
}

// PROPPATCH changes all it names or nothing; live properties are protected; the properties
// of one resource are bounded; bodies that break the rules of XML namespaces are refused.
TEST_F(WebDAVServerTest, ProppatchIsAllOrNothing) {
  webtest::writeFile(docs / "doc.txt", "doc");
  // The acceptable property comes first, so it must be undone or held back when the protected one
  // after it fails.
  HttpResult live = proppatch("/doc.txt", setProps("<Z:color>red</Z:color><D:getcontentlength>9</D:getcontentlength>"));
  ASSERT_EQ(live.status, 207);
  Xml liveReply(live.body);
  EXPECT_EQ(liveReply.all("//D:propstat[contains(D:status,'403')]/D:prop/D:getcontentlength").size(), 1u) << live.body;
  // 424 marks a property that was fine in itself but fell with another one; the 403 is kept for
  // the one at fault.
  EXPECT_EQ(liveReply.all("//D:propstat[contains(D:status,'424')]/D:prop/Z:color").size(), 1u) << live.body;
  EXPECT_EQ(propfind("/doc.txt", findProps("<Z:color/>")).all("//D:propstat[contains(D:status,'404')]/D:prop/Z:color").size(), 1u);
  // Still 3, the real size of "doc", and not the 9 that was asked for.
  EXPECT_EQ(propfind("/doc.txt", findProps("<D:getcontentlength/>")).one("//D:getcontentlength"), "3");

  // 71,680 bytes, more than one resource may hold. The reply is 507 for this property and again
  // 424 for the small one beside it.
  std::string big(70 * 1024, 'v');
  HttpResult tooBig = proppatch("/doc.txt", setProps("<Z:color>red</Z:color><Z:big>" + big + "</Z:big>"));
  Xml tooBigReply(tooBig.body);
  EXPECT_EQ(tooBigReply.all("//D:propstat[contains(D:status,'507')]/D:prop/Z:big").size(), 1u) << tooBig.status;
  EXPECT_EQ(tooBigReply.all("//D:propstat[contains(D:status,'424')]/D:prop/Z:color").size(), 1u);
  EXPECT_EQ(propfind("/doc.txt", findProps("<Z:color/>")).all("//D:propstat[contains(D:status,'404')]").size(), 1u);

  // Set, then removed later in the same body: document order wins.
  EXPECT_EQ(proppatch("/doc.txt", kUpdateHead + std::string("<D:set><D:prop><Z:color>red</Z:color></D:prop></D:set>"
                                                             "<D:remove><D:prop><Z:color/></D:prop></D:remove></D:propertyupdate>")).status,
            207);
  // The property is absent afterwards; had the removal been done before the set, "red" would still
  // be there.
  EXPECT_EQ(propfind("/doc.txt", findProps("<Z:color/>")).all("//D:propstat[contains(D:status,'404')]").size(), 1u);

  struct Bad {
    const char* what;
    std::string body;
  };
  // The first two are well-formed XML that breaks only the namespace rules, the third is cut off,
  // and the last is good XML with the wrong root element. The label is printed when a case fails.
  std::vector<Bad> bad = {
      {"empty namespace bound to a prefix",
       "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><bar:foo xmlns:bar=\"\">x</bar:foo>"
       "</D:prop></D:set></D:propertyupdate>"},
      {"undeclared prefix",
       "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><Q:foo>x</Q:foo></D:prop></D:set>"
       "</D:propertyupdate>"},
      {"not well-formed", "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\"><D:set>"},
      {"not a propertyupdate", "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"/>"},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(proppatch("/doc.txt", b.body).status, 400) << b.what;
  }
  // The same binding of a prefix to no namespace is refused in a PROPFIND body too.
  EXPECT_EQ(request("PROPFIND", "/doc.txt",
                    {"--data-binary", "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><bar:foo xmlns:bar=\"\"/>"
                                      "</D:prop></D:propfind>"})
                .status,
            400);
  EXPECT_EQ(propfind("/doc.txt", findProps("<Z:foo/>")).all("//D:propstat[contains(D:status,'200')]/D:prop/*").size(), 0u);
}

// Properties go with their resource: copied with a copy, moved with a move (folders with every
// member), gone with a delete; kept when a PUT replaces the content; never shown on another
// file that later takes the name.
TEST_F(WebDAVServerTest, DeadPropertiesFollowTheirResource) {
  fs::create_directories(docs / "f" / "sub");
  webtest::writeFile(docs / "f" / "a.txt", "a");
  webtest::writeFile(docs / "f" / "sub" / "b.txt", "b");
  // Each resource is tagged with the path it has at this moment. After copies and moves the tag
  // therefore still tells where the properties came from.
  for (const char* path : {"/f", "/f/a.txt", "/f/sub", "/f/sub/b.txt"}) {
    ASSERT_EQ(proppatch(path, setProps(std::string("<Z:tag>") + path + "</Z:tag>")).status, 207) << path;
  }
  auto tagOf = [this](const std::string& path) {
    return propfind(path, findProps("<Z:tag/>")).one("//D:propstat[contains(D:status,'200')]/D:prop/Z:tag");
  };

  ASSERT_EQ(request("COPY", "/f", {"-H", "Destination: " + base + "/g"}).status, 201);
  EXPECT_EQ(tagOf("/g"), "/f");
  EXPECT_EQ(tagOf("/g/a.txt"), "/f/a.txt");
  EXPECT_EQ(tagOf("/g/sub/b.txt"), "/f/sub/b.txt");
  // The originals keep their tags: a copy must not take the properties away.
  EXPECT_EQ(tagOf("/f/sub/b.txt"), "/f/sub/b.txt");

  ASSERT_EQ(request("MOVE", "/g", {"-H", "Destination: /h"}).status, 201);
  EXPECT_EQ(tagOf("/h"), "/f");
  EXPECT_EQ(tagOf("/h/sub"), "/f/sub");
  EXPECT_EQ(tagOf("/h/sub/b.txt"), "/f/sub/b.txt");
  // The name g is free again after the move, and a new folder under it must not pick up what the
  // old one had.
  ASSERT_EQ(request("MKCOL", "/g").status, 201);
  EXPECT_EQ(tagOf("/g"), "<none>");

  // A folder copied without its members takes only its own properties.
  ASSERT_EQ(request("COPY", "/h", {"-H", "Destination: /shallow", "-H", "Depth: 0"}).status, 201);
  EXPECT_EQ(tagOf("/shallow"), "/f");
  // The 201 shows that the copy really left sub out; the next check shows that no properties were
  // stored for the member that was not copied.
  ASSERT_EQ(request("MKCOL", "/shallow/sub").status, 201);
  EXPECT_EQ(tagOf("/shallow/sub"), "<none>");

  // A file moved over another brings its own properties, not the replaced one's.
  ASSERT_EQ(request("MOVE", "/h/a.txt", {"-H", "Destination: /f/sub/b.txt"}).status, 204);
  // b.txt had a tag of its own; the value now is that of a.txt from the copied tree, so the old
  // tag was dropped and the moved one took its place.
  EXPECT_EQ(tagOf("/f/sub/b.txt"), "/f/a.txt");

  // The same tree is built again under the same names after the delete, so any property left
  // behind would show on the new folder or file.
  ASSERT_EQ(request("DELETE", "/h").status, 204);
  ASSERT_EQ(request("MKCOL", "/h").status, 201);
  ASSERT_EQ(request("MKCOL", "/h/sub").status, 201);
  ASSERT_EQ(put("/h/sub/b.txt", "new"), 201);
  EXPECT_EQ(tagOf("/h"), "<none>");
  EXPECT_EQ(tagOf("/h/sub/b.txt"), "<none>");

  // A PUT replaces the content, not the resource.
  ASSERT_EQ(put("/f/a.txt", "changed"), 204);
  EXPECT_EQ(tagOf("/f/a.txt"), "/f/a.txt");

  // Another program deletes the file and makes a new one of that name: the old file's
  // properties are not the new file's, now or after a restart.
  fs::remove(docs / "f" / "a.txt");
  // The server is told nothing of this change, so it has to see from the file itself that the
  // stored properties belong to another one.
  webtest::writeFile(docs / "f" / "a.txt", "other program");
  EXPECT_EQ(tagOf("/f/a.txt"), "<none>");
  // Here the old file lives on as c.txt and a restart comes between, so the answer cannot rest on
  // what the running server remembered.
  fs::rename(docs / "f" / "sub" / "b.txt", docs / "f" / "sub" / "c.txt");
  webtest::writeFile(docs / "f" / "sub" / "b.txt", "other program");
  dav->stop();
  startServer();
  EXPECT_EQ(tagOf("/f/sub/b.txt"), "<none>");
  // The folder itself was not replaced, only members in it, so its own tag stays.
  EXPECT_EQ(tagOf("/f"), "/f");
}

// If headers: a condition that does not hold is 412; a locked resource opens only to a request
// that submits the lock's token in a list that holds.
TEST_F(WebDAVServerTest, ConditionalPuts) {
  ASSERT_EQ(put("/doc.txt", "v0"), 201);
  webtest::writeFile(docs / "other.txt", "other");
  HttpResult got = request("GET", "/doc.txt");
  std::string etag = got.header("ETag");
  ASSERT_FALSE(etag.empty());
  // GET, HEAD and PROPFIND must give the same tag, because a client may take it from one and use
  // it in a condition on another request.
  EXPECT_EQ(request("HEAD", "/doc.txt").header("ETag"), etag);
  EXPECT_EQ(propfind("/doc.txt", findProps("<D:getetag/>")).one("//D:getetag"), etag);
  std::string otherTag = request("GET", "/other.txt").header("ETag");
  // The cases below need the two tags to differ, or a condition on the wrong file would hold by
  // accident.
  ASSERT_NE(otherTag, etag);

  struct Case {
    // The word ETAG in the text stands for the file's tag and is filled in just before the request
    // is sent.
    std::string ifHeader;
    int status;
  };
  int version = 0;
  // Each case PUTs new content; the file changes exactly when the PUT succeeds, and the
  // entity tag then changes with it.
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Asked for again in each case, since every PUT that succeeded before has changed the tag.
      std::string current = request("GET", "/doc.txt").header("ETag");
      std::string ifValue = std::regex_replace(c.ifHeader, std::regex("ETAG"), current);
      std::string before = webtest::readFile(docs / "doc.txt");
      // A running number makes each body new, so unchanged content can only mean that nothing was
      // written.
      std::string text = "v" + std::to_string(++version);
      int status = put("/doc.txt", text, {"-H", "If: " + ifValue});
      EXPECT_EQ(status, c.status) << ifValue;
      EXPECT_EQ(webtest::readFile(docs / "doc.txt"), status < 300 ? text : before) << ifValue;
      if (status < 300) {
        EXPECT_NE(request("GET", "/doc.txt").header("ETag"), current);
      }
    }
  };
  // One true list is enough, but within a list every condition must hold. In (["nope"]) (Not
  // <DAV:no-lock>) the first list is false and the second true, so the PUT passes. A list after a
  // URL is about that resource, so the tag of doc.txt fails on other.txt, and on another server
  // nothing holds. A header that cannot be parsed, or that mixes lists with and without a URL, is
  // 400 and not 412.
  check({
      {"([ETAG])", 204},
      {"(<opaquelocktoken:bogus>)", 412},
      {"([\"nope\"])", 412},
      {"(Not [ETAG])", 412},
      {"(not [\"nope\"])", 204},
      {"([\"nope\"]) (Not <DAV:no-lock>)", 204},
      {"([W/ETAG])", 204},
      {"( [ ETAG ] )", 204},
      {"<" + base + "/doc.txt> ([ETAG])", 204},
      {"</doc.txt> ([ETAG])", 204},
      {"</other.txt> ([ETAG])", 412},
      {"</other.txt> ([" + otherTag + "])", 204},
      {"<http://elsewhere.example/doc.txt> ([ETAG])", 412},
      {"([ETAG]", 400},
      {"([ETAG]) </doc.txt> ([ETAG])", 400},
      {"()", 400},
      {"garbage", 400},
  });

  std::string lockinfo =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:locktype><D:write/></D:locktype></D:lockinfo>";
  HttpResult locked = request("LOCK", "/doc.txt", {"-H", "Depth: 0", "--data-binary", lockinfo});
  ASSERT_EQ(locked.status, 200);
  std::string token = locked.header("Lock-Token");  // with its angle brackets
  EXPECT_EQ(put("/doc.txt", "no token"), 423);
  // Two questions are asked in turn. If no list holds, the answer is 412. If one holds but the
  // token is not submitted in a true list, it is 423: ([ETAG]) is true yet names no token, and in
  // (["nope"] token) (Not <DAV:no-lock>) the token stands in the false list. The case with substr
  // drops the token's last character, so a near match must not count.
  check({
      {"(<opaquelocktoken:bogus>)", 412},
      {"(<opaquelocktoken:bogus>) (Not <DAV:no-lock>)", 423},
      {"(" + token.substr(0, token.size() - 2) + ">)", 412},
      {"([ETAG])", 423},
      {"(Not " + token + ")", 412},
      {"(" + token + " [\"nope\"])", 412},
      {"(" + token + ")", 204},
      {"(" + token + " [ETAG])", 204},
      {"(" + token + ") (Not <DAV:no-lock>)", 204},
      {"([\"nope\"] " + token + ") (Not <DAV:no-lock>)", 423},
      {"<" + base + "/doc.txt> (" + token + ")", 204},
      {"<http://elsewhere.example/doc.txt> (" + token + ")", 412},
      {"</other.txt> (" + token + ")", 412},
  });
  // The rule is not special to PUT: a header that is true but brings no valid token does not open
  // the file to a DELETE either.
  EXPECT_EQ(request("DELETE", "/doc.txt", {"-H", "If: (<opaquelocktoken:bogus>) (Not <DAV:no-lock>)"}).status, 423);

  // A folder locked with depth 0 guards its members' names, not their content.
  fs::create_directories(docs / "box");
  webtest::writeFile(docs / "box" / "in.txt", "in");
  HttpResult boxLock = request("LOCK", "/box", {"-H", "Depth: 0", "--data-binary", lockinfo});
  ASSERT_EQ(boxLock.status, 200);
  // Changing the content of an existing member passes, while adding, removing or moving one in is
  // 423, because that changes the folder's list of names.
  EXPECT_EQ(put("/box/in.txt", "changed"), 204);
  EXPECT_EQ(put("/box/new.txt", "new"), 423);
  EXPECT_EQ(request("MKCOL", "/box/sub").status, 423);
  EXPECT_EQ(request("DELETE", "/box/in.txt").status, 423);
  EXPECT_EQ(request("MOVE", "/other.txt", {"-H", "Destination: /box/other.txt"}).status, 423);
  // The list is tagged with /box because the lock belongs to the folder; the new file has no lock
  // of its own that an untagged list could match.
  EXPECT_EQ(put("/box/new.txt", "new", {"-H", "If: </box> (" + boxLock.header("Lock-Token") + ")"}), 201);
  EXPECT_FALSE(fs::exists(docs / "box" / "sub"));
  EXPECT_TRUE(fs::exists(docs / "other.txt"));
}

// A name that a write would make must be clean; a destination on another server is 502.
// HTTP's own conditions hold on every method: a write whose condition is false changes
// nothing (412), a read of what the client already holds is 304. They are asked only of a
// request that would otherwise succeed.
TEST_F(WebDAVServerTest, HttpConditionsHoldOnEveryMethod) {
  ASSERT_EQ(put("/doc.txt", "0123456789"), 201);
  const HttpResult got = request("GET", "/doc.txt");
  const std::string tag = got.header("ETag");
  const std::string modified = got.header("Last-Modified");
  ASSERT_FALSE(tag.empty());
  ASSERT_FALSE(modified.empty());
  // The file was written a moment ago, so "not modified since 2000" is false and every write
  // carrying this header must stop.
  const std::string past = "If-Unmodified-Since: Sat, 01 Jan 2000 00:00:00 GMT";
  const std::string copyTo = "Destination: /copy.txt";
  struct Case {
    std::string method;
    std::string path;
    std::vector<std::string> extra;
    int status;
  };
  // "If-None-Match: *" fails where something exists, "If-Match: *" where nothing does, as for
  // new.txt and the folder. A matching If-None-Match is 304 for GET but 412 for the other methods,
  // PROPFIND included. For that header a weak tag, W/ in front, matches as well.
  const std::vector<Case> cases = {
      {"PUT", "/doc.txt", {"-H", "If-Match: \"nope\"", "--data-binary", "AB"}, 412},
      {"PUT", "/doc.txt", {"-H", "If-None-Match: *", "--data-binary", "AB"}, 412},
      {"PUT", "/doc.txt", {"-H", past, "--data-binary", "AB"}, 412},
      {"PUT", "/doc.txt", {"-H", "If-None-Match: " + tag, "--data-binary", "AB"}, 412},
      // A piece of the file would become the whole file.
      {"PUT", "/doc.txt", {"-H", "Content-Range: bytes 0-1/10", "--data-binary", "AB"}, 400},
      {"PUT", "/new.txt", {"-H", "If-Match: *", "--data-binary", "AB"}, 412},
      {"DELETE", "/doc.txt", {"-H", "If-Match: \"nope\""}, 412},
      {"DELETE", "/doc.txt", {"-H", past}, 412},
      {"MOVE", "/doc.txt", {"-H", "Destination: /moved.txt", "-H", "If-Match: \"nope\""}, 412},
      {"COPY", "/doc.txt", {"-H", copyTo, "-H", "If-None-Match: " + tag}, 412},
      {"PROPPATCH",
       "/doc.txt",
       {"-H", "If-Match: \"nope\"", "--data-binary",
        "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><x xmlns=\"u:\">1"
        "</x></D:prop></D:set></D:propertyupdate>"},
       412},
      {"LOCK",
       "/doc.txt",
       {"-H", "If-Match: \"nope\"", "--data-binary",
        "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
        "<D:locktype><D:write/></D:locktype></D:lockinfo>"},
       412},
      {"MKCOL", "/folder", {"-H", "If-Match: *"}, 412},
      {"PROPFIND", "/doc.txt", {"-H", "Depth: 0", "-H", "If-None-Match: " + tag}, 412},
      {"GET", "/doc.txt", {"-H", "If-None-Match: " + tag}, 304},
      {"GET", "/doc.txt", {"-H", "If-None-Match: W/" + tag}, 304},
      {"GET", "/doc.txt", {"-H", "If-Modified-Since: " + modified}, 304},
      {"GET", "/doc.txt", {"-H", "If-Match: \"nope\""}, 412},
      {"GET", "/doc.txt", {"-H", "If-None-Match: \"other\""}, 200},
      {"GET", "/", {"-H", "If-None-Match: *"}, 304},
      // A request that fails anyway is answered its failure.
      {"DELETE", "/missing.txt", {"-H", "If-Match: \"nope\""}, 404},
  };
  for (const Case& c : cases) {
    const HttpResult r = request(c.method, c.path, c.extra);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " "
                                  << ::testing::PrintToString(c.extra);
    // Checked after every case, so a write that slipped through is blamed on the right request,
    // and the next case starts from the same content.
    EXPECT_EQ(webtest::readFile(docs / "doc.txt"), "0123456789") << c.method;
  }
  // The only name left must be doc.txt: new.txt, moved.txt, copy.txt and the folder would each
  // show up here had a refused request made them.
  EXPECT_EQ(std::vector<std::string>{"doc.txt"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename());
    return names;
  }());
  HttpResult notModified = request("GET", "/doc.txt", {"-H", "If-None-Match: " + tag});
  // A 304 still names the tag the client's copy matches, but sends no content.
  EXPECT_EQ(notModified.header("ETag"), tag);
  EXPECT_TRUE(notModified.body.empty());
  // True conditions let the writes through.
  EXPECT_EQ(put("/doc.txt", "AB", {"-H", "If-Match: " + tag}), 204);
  EXPECT_EQ(webtest::readFile(docs / "doc.txt"), "AB");
  EXPECT_EQ(put("/new.txt", "new", {"-H", "If-None-Match: *"}), 201);
  // An hour ahead of now, so the file just made is certainly older than the date and the condition
  // is true.
  EXPECT_EQ(
      request("DELETE", "/new.txt",
              {"-H", "If-Unmodified-Since: " + platform::http::httpDate(std::time(nullptr) + 3600)})
          .status,
      204);
}

// Destinations out of the folder are forbidden, not another server's; a Depth is one of
// the three values, and only those its method takes.
TEST_F(WebDAVServerTest, DestinationsOutsideAndBadDepthsAreClientErrors) {
  ASSERT_EQ(put("/doc.txt", "doc"), 201);
  fs::create_directories(docs / "dir");
  // A link inside the folder that leads out of it, so /out/doc.txt looks harmless as text and is
  // outside only once the link is followed.
  fs::create_symlink(outside, docs / "out");
  struct Case {
    std::string method;
    std::string path;
    std::vector<std::string> extra;
    int status;
  };
  // The first three destinations leave the folder, by a link, by "..", and by a full URL through
  // the link: 403. Another host is 502. Of the depths, 7 and "one" are no values at all, while 0
  // and 1 are real values used with methods that do not take them: COPY and LOCK refuse 1, MOVE
  // and DELETE of a folder refuse 0.
  const std::vector<Case> cases = {
      {"MOVE", "/doc.txt", {"-H", "Destination: /out/doc.txt"}, 403},
      {"COPY", "/doc.txt", {"-H", "Destination: /../../x"}, 403},
      {"COPY", "/doc.txt", {"-H", "Destination: " + base + "/out/x"}, 403},
      {"COPY", "/doc.txt", {"-H", "Destination: http://elsewhere.example/x"}, 502},
      {"PROPFIND", "/", {"-H", "Depth: 7"}, 400},
      {"PROPFIND", "/", {"-H", "Depth: one"}, 400},
      {"COPY", "/dir", {"-H", "Destination: /dir2", "-H", "Depth: 1"}, 400},
      {"MOVE", "/dir", {"-H", "Destination: /dir2", "-H", "Depth: 0"}, 400},
      {"DELETE", "/dir", {"-H", "Depth: 0"}, 400},
      {"LOCK",
       "/doc.txt",
       {"-H", "Depth: 1", "--data-binary",
        "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
        "<D:locktype><D:write/></D:locktype></D:lockinfo>"},
       400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request(c.method, c.path, c.extra).status, c.status)
        << c.method << " " << c.path << " " << ::testing::PrintToString(c.extra);
  }
  EXPECT_TRUE(fs::exists(docs / "doc.txt"));
  EXPECT_TRUE(fs::exists(docs / "dir"));
  // Nothing may have been written through the link: the folder outside still holds just its one
  // file.
  EXPECT_EQ(std::vector<std::string>{"secret.txt"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename());
    return names;
  }());
  // The value in any case (a folder's whole tree is refused as such, not as a bad Depth).
  EXPECT_EQ(request("PROPFIND", "/doc.txt", {"-H", "Depth: Infinity"}).status, 207);
  // The destination is the one from the refused COPY with Depth 1. The 201 says the name was still
  // free, so that attempt left nothing behind.
  EXPECT_EQ(request("COPY", "/dir", {"-H", "Destination: /dir2", "-H", "Depth: 0"}).status, 201);
}

TEST_F(WebDAVServerTest, WritesRefuseUncleanNames) {
  webtest::writeFile(docs / "src.txt", "src");
  // (A NUL in the request path itself is refused where the server decodes paths.)
  std::vector<std::string> names = {"esc%1B%5B2J.txt", "%E2%80%AEexe.txt", "bad%FF%FE.txt",
                                    "tab%09.txt", "c1%C2%85.txt", "del%7F.txt", "iso%E2%81%A6.txt"};
  std::string lockinfo =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:locktype><D:write/></D:locktype></D:lockinfo>";
  // The names hold, in order, an escape character, a right-to-left override, bytes that are not
  // UTF-8, a tab, a C1 control, a delete character and a bidi isolate. Each is tried with every
  // method here that could make a new name, in the request path or in the Destination header.
  for (const std::string& name : names) {
    EXPECT_EQ(put("/" + name, "x"), 400) << name;
    EXPECT_EQ(request("MKCOL", "/" + name).status, 400) << name;
    EXPECT_EQ(request("LOCK", "/" + name, {"--data-binary", lockinfo}).status, 400) << name;
    EXPECT_EQ(request("COPY", "/src.txt", {"-H", "Destination: /" + name}).status, 400) << name;
    EXPECT_EQ(request("MOVE", "/src.txt", {"-H", "Destination: " + base + "/" + name}).status, 400) << name;
  }
  // The Destination is decoded apart from the request path, so a NUL in it needs a refusal of its
  // own, at the end of a name as well as in a folder's part.
  EXPECT_EQ(request("COPY", "/src.txt", {"-H", "Destination: /a.txt%00.jpg"}).status, 400);
  EXPECT_EQ(request("COPY", "/src.txt", {"-H", "Destination: /a%00/b.txt"}).status, 400);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(docs)) left.insert(e.path().filename().native());
  EXPECT_EQ(left, std::set<std::string>{"src.txt"});
  // Accents, a space and a check mark are ordinary characters and must pass; the rule is about
  // controls and broken UTF-8, not about everything beyond ASCII.
  EXPECT_EQ(put("/caf%C3%A9%20%E2%9C%93.txt", "fine"), 201);

  EXPECT_EQ(request("COPY", "/src.txt", {"-H", "Destination: http://elsewhere.example/src2.txt"}).status, 502);
  // Same address and port but another scheme, which makes it another server. In the next line the
  // scheme differs only in case, and that is the same server.
  EXPECT_EQ(request("MOVE", "/src.txt", {"-H", "Destination: https://127.0.0.1:" + std::to_string(dav->port()) + "/x"}).status, 502);
  EXPECT_EQ(request("MOVE", "/src.txt", {"-H", "Destination: HTTP://127.0.0.1:" + std::to_string(dav->port()) + "/x.txt"}).status, 201);
  EXPECT_TRUE(fs::exists(docs / "x.txt"));
}

// Names that other programs put in the folder (controls, bidi controls, invalid UTF-8,
// characters XML cannot carry) leave PROPFIND well-formed: hrefs percent-encoded, names shown
// escaped.
TEST_F(WebDAVServerTest, PropfindStaysWellFormedOverHostileNames) {
  // Written straight to disk, since the server itself would refuse to make most of them. One
  // literal is split before "exe" because a hex escape runs on over every hex digit, and the "e"
  // would be read as part of it.
  std::vector<std::string> names = {"esc\x1b[2J.txt", "bad\xff\xfe.txt", "\xe2\x80\xae" "exe.txt", "ctl\x01\x7f.txt",
                                    "nonchar\xef\xbf\xbf.txt", "amp&<>\"'.txt", "nl\nx.txt", "c1\xc2\x85.txt", "ok.txt"};
  for (const std::string& name : names) webtest::writeFile(docs / name, "x");
  fs::create_directories(docs / "dir\x1b");
  // The check for clean names concerns names being made; an existing file with such a name can
  // still be addressed and given properties.
  ASSERT_EQ(proppatch("/esc%1B%5B2J.txt", setProps("<Z:color>red</Z:color>")).status, 207);

  // An empty body asks for the values and the second body for the names alone, so both ways of
  // writing the reply are checked.
  for (const char* body : {"", "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:propname/></D:propfind>"}) {
    std::vector<std::string> extra = {"-H", "Depth: 1"};
    if (*body) extra.insert(extra.end(), {"--data-binary", body});
    HttpResult listing = request("PROPFIND", "/", extra);
    ASSERT_EQ(listing.status, 207);
    Xml x(listing.body);
    // Has to come before the queries, which would select nothing from a reply that did not parse.
    ASSERT_TRUE(x.ok()) << listing.body;
    std::set<std::string> hrefs;
    for (const std::string& href : x.all("//D:response/D:href")) hrefs.insert(decodeHref(href));
    // Folders end with a slash in the href. The decoded hrefs are compared byte for byte with the
    // names on disk, so a client can get back to each file whatever its name holds.
    std::set<std::string> expected = {"/", "/dir\x1b/"};
    for (const std::string& name : names) expected.insert("/" + name);
    EXPECT_EQ(hrefs, expected);
  }
  Xml x(request("PROPFIND", "/", {"-H", "Depth: 1"}).body);
  for (const std::string& shown : x.all("//D:displayname")) {
    // Read as unsigned, or the bytes of UTF-8 characters from 0x80 up could be negative and fail
    // the comparison with 0x20.
    for (unsigned char c : shown) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << shown;
    EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_EQ(shown.find("\xc2\x85"), std::string::npos);
  }
  // The property is found under the percent-encoded href, so what was set through the escaped path
  // is listed with the right file.
  EXPECT_EQ(x.all("//D:response[D:href='/esc%1B%5B2J.txt']//Z:color").size(), 1u);
  // A GET on the folder gives a page that shows the names too, and neither the raw escape
  // character nor a broken byte may get into it.
  std::string page = request("GET", "/").body;
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_EQ(page.find("\xff"), std::string::npos);
}

}  // namespace
