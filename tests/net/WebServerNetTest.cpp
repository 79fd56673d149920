// The web server as a machine on the same link sees it: the sender's server while a send
// waits, `serve` with the browser page and with WebDAV, each probed from a hostile address
// of its own namespace, and many slow clients against it while a page request and a peer's
// download go through.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CliRuns.h"
#include "NetHttp.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "fixtures/TempDir.h"
#include "fixtures/TmpfsMount.h"

using brindlow::test::ChildChannel;
using brindlow::test::exchange;
using brindlow::test::fileBytes;
using brindlow::test::fileTree;
using brindlow::test::headerOf;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using brindlow::test::runIp;
using brindlow::test::statusOf;
using brindlow::test::waitForEvent;
using brindlow::test::writeRandom;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";
constexpr int kPort = 8123;
constexpr auto kRunWait = std::chrono::milliseconds(90s);

// One request of a probe: its text (with "{HOST}" for the server's host and "{ETAG}" for the
// entity tag a first GET of the probe's `tagOf` path found).
struct Probe {
  std::string label;
  std::string request;
};

// What a probe saw of one reply, as the line the child sends back.
struct Seen {
  int status = -1;
  bool closed = false;    // the server closed the connection after it
  int replies = 0;        // status lines read on the connection
  bool openHint = false;  // the body says how to open the page
};

Seen parseSeen(const std::string& line) {
  Seen seen;
  int closed = 0;
  int hint = 0;
  std::sscanf(line.c_str(), "%d %d %d %d", &seen.status, &closed, &seen.replies, &hint);
  seen.closed = closed != 0;
  seen.openHint = hint != 0;
  return seen;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

int countOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// A multipart upload of one file into the folder.
std::string uploadRequest(const std::string& folder, const std::string& name,
                          const std::string& data) {
  const std::string boundary = "----brindlowtest";
  const std::string body =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n" + folder +
      "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" +
      name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" + boundary +
      "--\r\n";
  return "POST /upload HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: multipart/form-data; boundary=" +
         boundary + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string formPost(const std::string& route, const std::string& form,
                     const std::string& extra = "") {
  return "POST " + route +
         " HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(form.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + form;
}

std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: {HOST}\r\n" + extra + "Connection: close\r\n\r\n";
}

class WebServerNetTest : public brindlow::test::NetNsTest {
 protected:
  // `count` namespaces: 0 the peer, 1 the server, 2 the hostile address, 3 a bystander.
  void makeNetwork(int count) {
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(count));
    for (int i = 0; i < count; ++i) mHomes.push_back(std::make_unique<testing_support::TempDir>());
    for (int i = 0; i < count; ++i) ASSERT_NO_FATAL_FAILURE(nameTheNetwork(home(i), i));
  }

  fs::path home(int i) const { return mHomes.at(static_cast<std::size_t>(i))->path(); }
  fs::path documents(int i) const { return home(i) / "Documents"; }
  std::string host() const { return mNs->address(1) + ":" + std::to_string(kPort); }

  std::vector<std::string> args(int i, const std::string& name,
                                const std::vector<std::string>& command) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(), "--name", name, "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // `serve` in namespace 1, once it serves.
  NsChild serve(bool webdav) {
    std::vector<std::string> command{"--http-port", std::to_string(kPort), "serve"};
    if (webdav) command.push_back("--webdav");
    NsChild child = mNs->spawn(1, args(1, "Server", command));
    std::vector<std::string> lines;
    EXPECT_TRUE(waitForEvent(child, "serving", &lines, 30s)) << joined(lines);
    return child;
  }

  // A send from namespace 1 to Alice, once its server runs and it looks for her.
  NsChild send(const fs::path& file) {
    NsChild child = mNs->spawn(1, args(1, "Bob",
                                       {"--http-port", std::to_string(kPort), "send", "--to",
                                        "Alice", "--timeout", "90", file.string()}));
    std::vector<std::string> lines;
    EXPECT_TRUE(waitForEvent(child, "ready", &lines, 30s)) << joined(lines);
    return child;
  }

  NsChild receive(int count) {
    return mNs->spawn(
        0, args(0, "Alice",
                {"receive", "--yes", "--count", std::to_string(count), "--timeout", "120"}));
  }

  // The probes from namespace i, one connection each, in order.
  std::map<std::string, Seen> probe(int i, const std::vector<Probe>& probes,
                                    const std::string& tagOf = "") {
    const std::string ip = mNs->address(1);
    const std::string where = host();
    NsChild child = mNs->start(i, [=](const ChildChannel& out) {
      std::string tag;
      if (!tagOf.empty()) {
        tag = headerOf(exchange(ip, kPort, replaceAll(get(tagOf), "{HOST}", where), 5s), "ETag");
      }
      for (const Probe& p : probes) {
        const std::string request =
            replaceAll(replaceAll(p.request, "{HOST}", where), "{ETAG}", tag);
        bool closed = false;
        const std::string reply = exchange(ip, kPort, request, 5s, &closed);
        out.send(std::to_string(statusOf(reply)) + " " + (closed ? "1" : "0") + " " +
                 std::to_string(countOf(reply, "HTTP/1.1 ")) + " " +
                 (reply.find("Connect to computer") != std::string::npos ? "1" : "0"));
      }
      return 0;
    });
    const NsChild::Result result = child.wait(120s);
    std::map<std::string, Seen> seen;
    EXPECT_EQ(result.lines.size(), probes.size()) << joined(result.lines);
    for (std::size_t k = 0; k < probes.size() && k < result.lines.size(); ++k) {
      seen[probes[k].label] = parseSeen(result.lines[k]);
    }
    return seen;
  }

  std::vector<std::unique_ptr<testing_support::TempDir>> mHomes;
};

// While a send waits for its receiver, its web server answers the peer's download of what
// was offered to it, and nothing else: the hostile address can neither list, fetch, delete
// nor place anything in the sender's Documents, received files included.
TEST_F(WebServerNetTest, WhileASendWaitsItsServerAnswersOnlyThePeersDownloads) {
  ASSERT_NO_FATAL_FAILURE(makeNetwork(3));
  fs::create_directories(documents(1) / "private");
  fs::create_directories(documents(1) / "Received" / "file");
  testing_support::writeText(documents(1) / "private" / "secret.txt", "secret");
  testing_support::writeText(documents(1) / "Received" / "file" / "before.txt", "received before");
  const fs::path offered = documents(1) / "offer.bin";
  writeRandom(offered, 300 * 1024, 39);
  const auto before = fileTree(documents(1));

  NsChild sender = send(offered);
  const std::vector<Probe> probes = {
      {"page", get("/")},
      {"list", get("/list?path=/")},
      {"fetch", get("/download?path=/private/secret.txt")},
      {"fetch received", get("/download?path=/Received/file/before.txt")},
      {"delete", formPost("/delete", "path=/private/secret.txt")},
      {"upload", uploadRequest("/", "evil.txt", "evil")},
      {"create", formPost("/create", "path=/made")},
      {"dav", "PROPFIND / HTTP/1.1\r\nHost: {HOST}\r\nDepth: 1\r\nConnection: close\r\n\r\n"},
  };
  const std::map<std::string, Seen> seen = probe(2, probes);
  for (const Probe& p : probes) {
    auto it = seen.find(p.label);
    ASSERT_NE(it, seen.end()) << p.label;
    EXPECT_EQ(it->second.status, 403) << p.label;
    EXPECT_TRUE(it->second.openHint)
        << p.label << ": the refusal does not say how to open the page";
  }
  EXPECT_EQ(fileTree(documents(1)), before) << "the sender's Documents changed";

  // The peer's download of what was offered goes through.
  NsChild receiver = receive(1);
  const NsChild::Result received = receiver.wait(kRunWait);
  EXPECT_EQ(received.exitCode, 0) << joined(received.lines);
  EXPECT_EQ(fileBytes(documents(0) / "Received" / "file" / "offer.bin"), fileBytes(offered));
  const NsChild::Result sent = sender.wait(kRunWait);
  EXPECT_EQ(sent.exitCode, 0) << joined(sent.lines);
}

// A request whose end could be read two ways is answered 400 (or 501 for a coding this
// server does not know) and its connection closed: a request hidden in its body never runs.
// An upload larger than the free space is 507 and leaves nothing.
TEST_F(WebServerNetTest, SmuggledRequestsNeverRunAndAFullDiskIs507) {
  ASSERT_NO_FATAL_FAILURE(makeNetwork(3));
  fs::create_directories(documents(1) / "small");
  testing_support::TmpfsMount disk(documents(1) / "small", "256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
  testing_support::writeText(documents(1) / "victim1.txt", "one");
  testing_support::writeText(documents(1) / "victim2.txt", "two");
  NsChild server = serve(false);

  const std::string hidden = formPost("/delete", "path=/victim1.txt");
  const std::vector<Probe> probes = {
      {"both lengths",
       "POST /list HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: 5\r\nTransfer-Encoding: "
       "chunked\r\n\r\n"
       "0\r\n\r\n" +
           hidden},
      {"differing lengths",
       "POST /list HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: 3\r\nContent-Length: " +
           std::to_string(3 + hidden.size()) + "\r\n\r\nabc" + hidden},
      {"unknown coding",
       "POST /list HTTP/1.1\r\nHost: {HOST}\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n" +
           hidden},
      {"folded", "POST /list HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: 0\r\n " +
                     std::to_string(hidden.size()) + "\r\n\r\n" + hidden},
      {"full disk", uploadRequest("/small", "big.bin", std::string(1 << 20, 'b'))},
      {"plain delete", formPost("/delete", "path=/victim2.txt")},
  };
  const std::map<std::string, Seen> seen = probe(2, probes);
  for (const char* label : {"both lengths", "differing lengths", "folded"}) {
    EXPECT_EQ(seen.at(label).status, 400) << label;
  }
  EXPECT_EQ(seen.at("unknown coding").status, 501);
  for (const char* label : {"both lengths", "differing lengths", "unknown coding", "folded"}) {
    EXPECT_TRUE(seen.at(label).closed) << label << ": the connection was kept";
    EXPECT_EQ(seen.at(label).replies, 1) << label << ": the hidden request was answered";
  }
  EXPECT_EQ(fileBytes(documents(1) / "victim1.txt"), "one") << "the hidden request ran";
  EXPECT_EQ(seen.at("full disk").status, 507);
  EXPECT_TRUE(fs::is_empty(documents(1) / "small"));
  // The route the hidden request names works when asked plainly.
  EXPECT_EQ(seen.at("plain delete").status, 200);
  EXPECT_FALSE(fs::exists(documents(1) / "victim2.txt"));
}

// WebDAV honours HTTP's conditions: a write whose condition is false changes nothing (412),
// a read of what the client holds is 304; a PUT of a range, a destination outside the folder
// and a Depth that is none of the three are client errors.
TEST_F(WebServerNetTest, WebDAVHonoursConditionsAndRefusesWhatItCannotDo) {
  ASSERT_NO_FATAL_FAILURE(makeNetwork(3));
  fs::create_directories(documents(1));
  fs::create_directories(home(1) / "outside");
  testing_support::writeText(documents(1) / "doc.txt", "0123456789");
  fs::create_symlink(home(1) / "outside", documents(1) / "linked");
  NsChild server = serve(true);

  auto dav = [](const std::string& method, const std::string& path, const std::string& extra,
                const std::string& body = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: {HOST}\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  };
  const std::vector<Probe> probes = {
      {"put if-match", dav("PUT", "/doc.txt", "If-Match: \"nope\"\r\n", "AB")},
      {"put if-none-match", dav("PUT", "/doc.txt", "If-None-Match: *\r\n", "AB")},
      {"put unmodified-since",
       dav("PUT", "/doc.txt", "If-Unmodified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n", "AB")},
      {"delete if-match", dav("DELETE", "/doc.txt", "If-Match: \"nope\"\r\n")},
      {"get if-none-match", dav("GET", "/doc.txt", "If-None-Match: {ETAG}\r\n")},
      {"put range", dav("PUT", "/doc.txt", "Content-Range: bytes 0-1/10\r\n", "AB")},
      {"move into link", dav("MOVE", "/doc.txt", "Destination: /linked/doc.txt\r\n")},
      {"copy out", dav("COPY", "/doc.txt", "Destination: /../../x\r\n")},
      {"depth 7", dav("PROPFIND", "/", "Depth: 7\r\n")},
      {"get", dav("GET", "/doc.txt", "")},
  };
  const std::map<std::string, Seen> seen = probe(2, probes, "/doc.txt");
  const std::map<std::string, int> expected = {
      {"put if-match", 412},
      {"put if-none-match", 412},
      {"put unmodified-since", 412},
      {"delete if-match", 412},
      {"get if-none-match", 304},
      {"put range", 400},
      {"move into link", 403},
      {"copy out", 403},
      {"depth 7", 400},
      {"get", 200},
  };
  for (const auto& [label, status] : expected) EXPECT_EQ(seen.at(label).status, status) << label;
  EXPECT_EQ(fileBytes(documents(1) / "doc.txt"), "0123456789");
  EXPECT_TRUE(fs::is_empty(home(1) / "outside"));
  EXPECT_FALSE(fs::exists(home(1) / "x"));
}

// ---------------------------------------------------------------------------------------
// Many slow clients: 32 addresses of the hostile namespace, 64 connections each (more than
// the server holds at once, its reserve and its room for newcomers included), every one a
// POST /upload announcing 100 MB and sending a byte every 2 s, each connection the server
// ends made again half a second later. The attacker says "ready" once every connection was made and
// sent its request; a page request and a peer's download then go through within 2 s each.

constexpr int kAttackAddresses = 32;
constexpr int kConnectionsPerAddress = 64;

std::string attackAddress(int k) { return "10.231.0." + std::to_string(200 + k); }

int attack(const ChildChannel& out, const std::string& ip, const std::string& host) {
  struct Slot {
    int fd = -1;
    bool connecting = false;
    bool made = false;      // made and sent its request at least once
    Clock::time_point due;  // the next byte, or the next connection attempt
    std::string source;
  };
  const std::string head = "POST /upload HTTP/1.1\r\nHost: " + host +
                           "\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                           "Content-Length: 100000000\r\n\r\n-";
  std::vector<Slot> slots(kAttackAddresses * kConnectionsPerAddress);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    slots[k].source = attackAddress(static_cast<int>(k) / kConnectionsPerAddress);
    slots[k].due = Clock::now();
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(kPort);
  ::inet_pton(AF_INET, ip.c_str(), &server.sin_addr);
  auto drop = [](Slot& s) {
    ::close(s.fd);
    s.fd = -1;
    s.connecting = false;
    // Made again soon, as a client that wants the server does (a flood of connections is
    // another attack, one for the link's own defences).
    s.due = Clock::now() + 500ms;
  };
  int made = 0;
  bool ready = false;
  for (;;) {
    const auto now = Clock::now();
    std::vector<pollfd> polls;
    std::vector<std::size_t> index;
    for (std::size_t k = 0; k < slots.size(); ++k) {
      Slot& s = slots[k];
      if (s.fd < 0 && s.due <= now) {
        s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, s.source.c_str(), &local.sin_addr);
        ::bind(s.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        const int rc = ::connect(s.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        if (rc != 0 && errno != EINPROGRESS) {
          drop(s);
          continue;
        }
        s.connecting = true;
      }
      if (s.fd >= 0 && !s.connecting && s.due <= now) {
        if (::send(s.fd, "-", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
          drop(s);
          continue;
        }
        s.due = now + 2s;
      }
      if (s.fd >= 0) {
        polls.push_back({s.fd, static_cast<short>(s.connecting ? POLLOUT : POLLIN), 0});
        index.push_back(k);
      }
    }
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (std::size_t p = 0; p < polls.size(); ++p) {
      if (polls[p].revents == 0) continue;
      Slot& s = slots[index[p]];
      if (s.connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0 || ::send(s.fd, head.data(), head.size(), MSG_NOSIGNAL) !=
                              static_cast<ssize_t>(head.size())) {
          drop(s);
          continue;
        }
        s.connecting = false;
        s.due = Clock::now() + 2s;
        if (!s.made) {
          s.made = true;
          if (++made == static_cast<int>(slots.size()) && !ready) {
            ready = true;
            out.send("ready");
          }
        }
        continue;
      }
      // Anything from the server (a reply, the end, a reset) ends this connection.
      drop(s);
    }
  }
}

class SlowClientNetTest : public WebServerNetTest {
 protected:
  // The attacker's addresses on the hostile namespace's link, then the attack, once ready.
  NsChild startAttack() {
    for (int k = 0; k < kAttackAddresses; ++k) {
      std::string error;
      EXPECT_TRUE(runIp(
          {"-n", mNs->name(2), "addr", "add", attackAddress(k) + "/24", "dev", NetNs::kInterface},
          &error))
          << error;
    }
    const std::string ip = mNs->address(1);
    const std::string where = host();
    NsChild attacker =
        mNs->start(2, [=](const ChildChannel& out) { return attack(out, ip, where); });
    std::string line;
    const auto end = Clock::now() + 120s;
    bool ready = false;
    while (!ready && Clock::now() < end) ready = attacker.readLine(&line, 1s) && line == "ready";
    EXPECT_TRUE(ready) << "the attack never had all its connections";
    return attacker;
  }

  // GET / from namespace 3 (a fourth address), three times: status and milliseconds each. A
  // connection the server closes unanswered (it took the request, its header not yet read,
  // for one of the slow clients when it made room) is asked again, as a browser does, up to
  // five times; a locked server answers none of them.
  std::vector<std::pair<int, long>> pageRequests() {
    const std::string ip = mNs->address(1);
    const std::string request = replaceAll(get("/"), "{HOST}", host());
    NsChild child = mNs->start(3, [=](const ChildChannel& out) {
      for (int k = 0; k < 3; ++k) {
        const auto start = Clock::now();
        int status = -1;
        for (int attempt = 0; attempt < 5 && status == -1; ++attempt) {
          status = statusOf(exchange(ip, kPort, request, 10s));
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        out.send(std::to_string(status) + " " + std::to_string(ms.count()));
      }
      return 0;
    });
    const NsChild::Result result = child.wait(120s);
    std::vector<std::pair<int, long>> out;
    for (const std::string& line : result.lines) {
      int status = -1;
      long ms = -1;
      std::sscanf(line.c_str(), "%d %ld", &status, &ms);
      out.emplace_back(status, ms);
    }
    return out;
  }
};

TEST_F(SlowClientNetTest, ThePageIsAnsweredDuringTheAttack) {
  ASSERT_NO_FATAL_FAILURE(makeNetwork(4));
  fs::create_directories(documents(1));
  NsChild server = serve(false);
  NsChild attacker = startAttack();
  const std::vector<std::pair<int, long>> answers = pageRequests();
  ASSERT_EQ(answers.size(), 3u);
  // A locked server answers none of them (each attempt gives up after 10 s). How fast is the
  // benchmark's concern: each figure is printed, never judged here.
  for (const auto& [status, ms] : answers) {
    std::printf("page request during the attack: %d in %ld ms\n", status, ms);
    EXPECT_EQ(200, status) << "a page request during the attack";
  }
  // Nothing of the attack's uploads stays.
  attacker = NsChild(-1, -1);
  EXPECT_TRUE(fs::is_empty(documents(1)));
}

TEST_F(SlowClientNetTest, APeersDownloadFinishesDuringTheAttack) {
  ASSERT_NO_FATAL_FAILURE(makeNetwork(4));
  const fs::path offered = home(1) / "outbox" / "offer.bin";
  writeRandom(offered, 256 * 1024, 40);
  NsChild sender = send(offered);
  NsChild attacker = startAttack();

  // The receiver finds the sender, is offered the file and downloads it: from the offer to
  // the item's result.
  NsChild receiver = receive(1);
  std::vector<std::string> lines;
  Clock::time_point offeredAt{};
  Clock::time_point resultAt{};
  std::string line;
  const auto end = Clock::now() + kRunWait;
  while (resultAt == Clock::time_point{} && Clock::now() < end) {
    if (!receiver.readLine(&line, 200ms)) continue;
    lines.push_back(line);
    const std::vector<Json::Value> seen = named(std::vector<std::string>{line}, "offer");
    if (!seen.empty() && offeredAt == Clock::time_point{}) offeredAt = Clock::now();
    for (const Json::Value& r : named(std::vector<std::string>{line}, "result")) {
      EXPECT_TRUE(r["success"].asBool()) << line;
      resultAt = Clock::now();
    }
  }
  ASSERT_NE(offeredAt, Clock::time_point{}) << joined(lines);
  ASSERT_NE(resultAt, Clock::time_point{}) << joined(lines);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(resultAt - offeredAt);
  std::printf("peer's download during the attack: %lld ms from offer to result\n",
              static_cast<long long>(took.count()));
  const NsChild::Result received = receiver.wait(kRunWait);
  EXPECT_EQ(received.exitCode, 0) << joined(received.lines);
  EXPECT_EQ(fileBytes(documents(0) / "Received" / "file" / "offer.bin"), fileBytes(offered));
  attacker = NsChild(-1, -1);
}

}  // namespace
