#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "app/adapters/BWFileDownloader.h"
#include "app/service/TestHttpServer.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/share/ShareCollection.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/tasks/DownloadManager.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/TaskFixtures.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "fixtures/TmpfsMount.h"

using namespace sdk::channel;
using namespace sdk::content;
using namespace sdk::tasks;
using brindlow::tasktest::makeItem;
using brindlow::tasktest::receivedCollection;
using brindlow::tasktest::receivedRecord;
using brindlow::test::HttpReply;
using brindlow::test::serveContent;
using brindlow::test::TestHttpServer;
namespace fs = std::filesystem;

namespace {

const char* const kQuery = "?metadatatype=file&metadataid=%66&filetype=raw&msgid=s&deviceid=d";

std::string randomBytes(std::size_t n) {
  std::mt19937 gen(1234);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// What a file without a name holds (its descriptor is open for writing only).
std::string namelessContent(int file) {
  return testing_support::readText("/proc/self/fd/" + std::to_string(file));
}

struct Outcome {
  int result;
  int64_t taskComplete;
  int64_t delta;
};

struct Downloader : ::testing::Test {
  Downloader() {
    // Patient enough for a test server on a loaded machine; the time-out test sets its own.
    BWFileDownloader::Timeouts t;
    t.connect = std::chrono::milliseconds(10000);
    t.read = std::chrono::milliseconds(10000);
    t.write = std::chrono::milliseconds(10000);
    t.cancelPoll = std::chrono::milliseconds(10);
    BWFileDownloader::setDefaultTimeouts(t);
    BWFileDownloader::installAsCoreDownloader();
  }
  ~Downloader() override {
    BWFileDownloader::setDefaultTimeouts(BWFileDownloader::Timeouts{});
    setFileDownloaderFactory(nullptr);
  }

  DownloadTaskPtr task(int64_t size, bool thumbnail = false, ContentType type = CONTENT_TYPE_FILE) {
    return std::make_shared<DownloadTask>(thumbnail,
                                          receivedRecord(makeItem(type, "f", L"f", L"f", size)));
  }

  // `next`: the walk's next member, asked for ahead (sendNextAhead).
  Outcome fetch(const std::string& url, int64_t offset, const fs::path& file,
                const DownloadTaskPtr& t, int64_t completed = -1, const std::string& next = {}) {
    BWFileDownloader d;
    const int64_t start = completed >= 0 ? completed : offset;
    const int64_t zero = 0;
    const std::wstring path = file.wstring();
    int r = d.prepareDownload(url, offset, &start, &path, t, &zero, nullptr);
    if (r != -1) return {r, 0, 0};
    if (!next.empty()) d.sendNextAhead(next);
    d.startDownload();
    r = d.waitingDownloadComplete();
    return {r, d.taskComplete(), d.deltaSize()};
  }

  fs::path out() const { return dir.path() / "out.tmp"; }
  std::string content() const { return testing_support::readText(out()); }

  testing_support::TempDir dir;
};

TEST_F(Downloader, RequestBytesAreExact) {
  TestHttpServer server([](const std::string& r) { return serveContent(r, "hello world"); });
  const std::string url = server.baseUrl() + kQuery;
  EXPECT_EQ(fetch(url, 0, out(), task(11)).result, -1);
  EXPECT_EQ(server.lastRequest(), std::string("GET /download") + kQuery +
                                      " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                      "Accept: */*\r\nConnection: Close\r\n\r\n");
  testing_support::writeText(out(), "hello");
  EXPECT_EQ(fetch(url, 5, out(), task(11)).result, -1);
  EXPECT_EQ(server.lastRequest(), std::string("GET /download") + kQuery +
                                      " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                      "Accept-Ranges: bytes\r\nRange: bytes=5-\r\n"
                                      "Accept: */*\r\nConnection: Close\r\n\r\n");
  EXPECT_EQ(content(), "hello world");
}

TEST_F(Downloader, MalformedUrlsGive102WithoutRequest) {
  TestHttpServer server([](const std::string& r) { return serveContent(r, "x"); });
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {std::string(""), std::string("http://"),
                                 "http://127.0.0.1:" + port, "http://:" + port + "/download",
                                 std::string("http://127.0.0.1:/download"),
                                 "http://127.0.0.1/download:" + port}) {
    EXPECT_EQ(fetch(url, 0, out(), task(1)).result, ERROR_CODE_URL_FORMAT_ERROR) << url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Downloader, RepliesAreJudgedByTheirStatusCode) {
  struct Case {
    std::string reply;
    int64_t offset;
    int result;
    int64_t total;  // the task's total afterwards
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", 0, -1, 5},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nabcde", 0, -1, 5},
      {"HTTP 200 OK\r\nContent-Length: 5\r\n\r\nabcde", 0, -1, 5},
      {"HTTP/1.1 206 partial content\r\nContent-Range: bytes 0-4/5\r\n\r\nabcde", 0, -1, 5},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0, ERROR_CODE_FILE_NOT_FOUND, 9},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\n", 0, ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Length: 14045\r\n\r\n", 0,
       ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 2000 OK\r\nContent-Length: 5\r\n\r\nabcde", 0, ERROR_CODE_NETWORK_ERROR, 9},
      {"FTP 200 OK\r\n\r\nabcde", 0, ERROR_CODE_NETWORK_ERROR, 9},
      {"\r\n\r\nabcde", 0, ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabcde", 0, ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabcde", 0, ERROR_CODE_NETWORK_ERROR, 9},
      // No Content-Length: the item's size is the body length.
      {"HTTP/1.1 200 OK\r\n\r\nabcdefghi", 0, -1, 9},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, -1, 0},
      // A resumed download.
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-8/9\r\nContent-Length: 6\r\n\r\n"
       "defghi", 3, -1, 9},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-8\r\n\r\ndefghi", 3,
       ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-8/9\r\n\r\nabcdefghi", 3,
       ERROR_CODE_NETWORK_ERROR, 9},
      // A range that stops before the end: the file would stay short.
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-5/9\r\n\r\ndef", 3,
       ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 206 Partial Content\r\nContent-Length: 6\r\n\r\ndefghi", 3,
       ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-8/9\r\nContent-Length: 5\r\n\r\n"
       "defgh", 3, ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ndefghi", 3, -1, 9},
      // The partial file is longer than the whole item: dropped.
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", 3, ERROR_CODE_BAD_FILE, 9},
      // A range from the item's end: the partial file is the whole item already.
      {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */9\r\n\r\n", 9, -1, 9},
      {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */12\r\n\r\n", 9,
       ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */x\r\n\r\n", 9,
       ERROR_CODE_NETWORK_ERROR, 9},
      {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */2\r\n\r\n", 3,
       ERROR_CODE_BAD_FILE, 9},
  };
  // (A song: what it is read from may have another length than its offer said.)
  for (const auto& c : cases) {
    TestHttpServer server([&](const std::string&) { return HttpReply({c.reply}); });
    testing_support::writeText(out(), std::string("abcdefghi").substr(0, static_cast<std::size_t>(c.offset)));
    auto t = task(9, false, CONTENT_TYPE_MUSIC);
    const Outcome o = fetch(server.baseUrl() + kQuery, c.offset, out(), t);
    EXPECT_EQ(o.result, c.result) << c.reply;
    EXPECT_EQ(t->mTotalSize, c.total) << c.reply;
    if (c.result == -1) {
      EXPECT_EQ(content(), std::string("abcdefghi").substr(0, c.total)) << c.reply;
    }
  }
}

// A file is as long as its offer said: a reply of another length means the file changed on
// its sender, as does the sender's own "changed" answer; both are a bad file (4), not taken.
TEST_F(Downloader, AFileOfAnotherLengthThanOfferedOrAChangedAnswerIsABadFile) {
  struct Case {
    std::string reply;
    int64_t offset;
    int result;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabcdefghi", 0, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", 0, ERROR_CODE_BAD_FILE},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nabcdefghijkl", 0, ERROR_CODE_BAD_FILE},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-8/9\r\n\r\ndefghi", 3, -1},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-10/11\r\n\r\ndefghijk", 3,
       ERROR_CODE_BAD_FILE},
      {"HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\n\r\n", 0, ERROR_CODE_BAD_FILE},
      {"HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\n\r\n", 3, ERROR_CODE_BAD_FILE},
      // A partial reply from the start that names neither range nor length is read as a whole
      // one: as long as the offer, not to the end of the connection.
      {"HTTP/1.1 206 Partial Content\r\n\r\nabcdefghijkl", 0, -1},
      {"HTTP/1.1 206 Partial Content\r\n\r\nabcde", 0, ERROR_CODE_PEER_DISCONNECTED},
  };
  for (const auto& c : cases) {
    TestHttpServer server([&](const std::string&) { return HttpReply({c.reply}); });
    testing_support::writeText(
        out(), std::string("abcdefghi").substr(0, static_cast<std::size_t>(c.offset)));
    auto t = task(9);
    const Outcome o = fetch(server.baseUrl() + kQuery, c.offset, out(), t);
    EXPECT_EQ(o.result, c.result) << c.reply;
    EXPECT_EQ(t->mTotalSize, 9) << c.reply;
    if (c.result == -1) {
      EXPECT_EQ(content(), "abcdefghi") << c.reply;
    }
  }
}

// A partial file longer than the file offered is none of its bytes, whatever the whole reply
// without a length brings: emptied, a bad file (4).
TEST_F(Downloader, APartialFileLongerThanTheOfferedFileIsDroppedWithoutALength) {
  TestHttpServer server(
      [](const std::string&) { return HttpReply({"HTTP/1.1 200 OK\r\n\r\nxyz"}); });
  testing_support::writeText(out(), "abcdefghijkl");
  EXPECT_EQ(fetch(server.baseUrl() + kQuery, 12, out(), task(9)).result, ERROR_CODE_BAD_FILE);
  EXPECT_EQ(content(), "");
}

TEST_F(Downloader, HeaderIsGatheredAcrossReadsAndBounded) {
  TestHttpServer split([](const std::string&) {
    return HttpReply({"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 5\r\n\r", "\nhel", "lo"});
  });
  EXPECT_EQ(fetch(split.baseUrl() + kQuery, 0, out(), task(5)).result, -1);
  EXPECT_EQ(content(), "hello");

  TestHttpServer endless([](const std::string&) {
    std::string header = "HTTP/1.1 200 OK\r\n";
    while (header.size() < 20000) header += "X-Filler: 0123456789012345678901234567890123\r\n";
    return HttpReply({header + "\r\nhello"});
  });
  EXPECT_EQ(fetch(endless.baseUrl() + kQuery, 0, out(), task(5)).result, ERROR_CODE_NETWORK_ERROR);
}

TEST_F(Downloader, TheStepBeforeTheOutputRunsOnceWhileTheRequestIsAtTheSender) {
  // The step (the temporary name claimed for the offer) overlaps the sender's work: it runs
  // once the request has left, before the output exists, without waiting for the reply.
  std::atomic<int> steps{0};
  std::atomic<bool> ranBeforeReply{false};
  std::atomic<bool> outputAbsent{false};
  TestHttpServer server([&](const std::string& r) {
    // The reply waits for the step: a downloader that ran it only once the reply came would
    // not have run it by the end of the wait (which only bounds that failure).
    ranBeforeReply = testing_support::waitUntil([&] { return steps.load() > 0; });
    return serveContent(r, "hello");
  });
  auto step = [&] {
    outputAbsent = !fs::exists(out());
    ++steps;
  };
  auto run = [&](const std::string& url) {
    BWFileDownloader d;
    const int64_t zero = 0;
    const std::wstring path = out().wstring();
    EXPECT_EQ(d.prepareDownload(url, 0, &zero, &path, task(5), &zero, nullptr), -1);
    EXPECT_TRUE(d.runBeforeOutput(step));
    d.startDownload();
    return d.waitingDownloadComplete();
  };
  EXPECT_EQ(run(server.baseUrl() + kQuery), -1);
  EXPECT_EQ(steps.load(), 1);
  EXPECT_TRUE(ranBeforeReply.load());
  EXPECT_TRUE(outputAbsent.load());
  EXPECT_EQ(content(), "hello");

  // A download that never reaches a sender runs no step and makes no file.
  fs::remove(out());
  steps = 0;
  const int closedPort = [] {
    TestHttpServer gone([](const std::string&) { return HttpReply(); });
    return gone.port();
  }();
  EXPECT_EQ(run("http://127.0.0.1:" + std::to_string(closedPort) + "/download" + kQuery),
            ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(steps.load(), 0);
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(Downloader, ASmallBodyArrivesWithoutANameAndOnlyALongerOneClaimsTheTemporaryFile) {
  // A download that keeps nothing of an earlier one and may use a file without a name: a body
  // within the bound leaves nothing in the folder (no temporary file, no claim) until its
  // caller names it, and nothing at all when it is cut short; a longer body goes to the
  // temporary file, claimed first, so that a later download may resume it.
  const std::string body = randomBytes(100000);
  TestHttpServer whole([&](const std::string& r) { return serveContent(r, body); });
  TestHttpServer cut([](const std::string&) {
    return HttpReply({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"});
  });
  struct Run {
    int result;
    int nameless;
    int claims;
  };
  auto run = [&](const std::string& url, int64_t bound, int64_t size) {
    BWFileDownloader d;
    const int64_t zero = 0;
    const std::wstring path = out().wstring();
    EXPECT_EQ(d.prepareDownload(url, 0, &zero, &path, task(size), &zero, nullptr), -1);
    d.leaveSyncToCaller();
    EXPECT_TRUE(d.allowNamelessOutput(bound));
    int claims = 0;
    EXPECT_TRUE(d.runBeforeOutput([&] { ++claims; }));
    d.startDownload();
    const int result = d.waitingDownloadComplete();
    return Run{result, d.takeNamelessOutput(), claims};
  };
  const auto size = static_cast<int64_t>(body.size());

  const Run small = run(whole.baseUrl() + kQuery, size, size);
  EXPECT_EQ(small.result, -1);
  EXPECT_EQ(small.claims, 0);
  ASSERT_GE(small.nameless, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(namelessContent(small.nameless) == body);
  ::close(small.nameless);
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const Run shortened = run(cut.baseUrl() + kQuery, 100, 10);
  EXPECT_EQ(shortened.result, ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(shortened.nameless, -1);
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const Run large = run(whole.baseUrl() + kQuery, size - 1, size);
  EXPECT_EQ(large.result, -1);
  EXPECT_EQ(large.claims, 1);
  EXPECT_EQ(large.nameless, -1);
  EXPECT_TRUE(content() == body);
}

TEST_F(Downloader, ABodyWithinTheMemoryBoundIsKeptInMemoryAndMakesNoFile) {
  // A body no longer than the memory bound is handed over in memory: no file is made for it
  // (none without a name either), nothing is claimed, and one cut short leaves nothing at all.
  // A longer one goes to a file without a name, as before.
  const std::string body = randomBytes(70000);
  const auto size = static_cast<int64_t>(body.size());
  TestHttpServer whole([&](const std::string& r) { return serveContent(r, body); });
  TestHttpServer cut([](const std::string&) {
    return HttpReply({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"});
  });
  TestHttpServer empty([](const std::string&) {
    return HttpReply({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  });
  // The body read into its place over several reads, whole or cut short after some of them.
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  auto inPieces = [&](std::optional<std::size_t> cutAfter) {
    HttpReply reply({header + body.substr(0, 1000), body.substr(1000, 30000), body.substr(31000)});
    reply.cutAfter = cutAfter;
    return reply;
  };
  TestHttpServer pieces([&](const std::string&) { return inPieces(std::nullopt); });
  TestHttpServer cutInPieces([&](const std::string&) { return inPieces(header.size() + 31000); });
  const struct {
    const char* what;
    const TestHttpServer& server;
    int64_t length;  // the reply's
    int64_t bound;
    int result;
    std::optional<std::string> inMemory;
    bool inFile;
  } cases[] = {
      {"within the bound", whole, size, size, -1, body, false},
      {"empty", empty, 0, size, -1, std::string(), false},
      {"longer than the bound", whole, size, size - 1, -1, std::nullopt, true},
      {"cut short", cut, 10, size, ERROR_CODE_PEER_DISCONNECTED, std::nullopt, false},
      {"in pieces", pieces, size, size, -1, body, false},
      {"cut short after pieces", cutInPieces, size, size, ERROR_CODE_PEER_DISCONNECTED,
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BWFileDownloader d;
    const int64_t zero = 0;
    const std::wstring path = out().wstring();
    ASSERT_EQ(d.prepareDownload(c.server.baseUrl() + kQuery, 0, &zero, &path, task(c.length), &zero,
                                nullptr),
              -1);
    d.leaveSyncToCaller();
    EXPECT_TRUE(d.allowNamelessOutput(1 << 20));
    EXPECT_TRUE(d.allowBufferedOutput(c.bound, std::vector<char>(100, 'z')));
    int claims = 0;
    EXPECT_TRUE(d.runBeforeOutput([&] { ++claims; }));
    d.startDownload();
    EXPECT_EQ(d.waitingDownloadComplete(), c.result);
    EXPECT_EQ(claims, 0);
    const std::optional<std::vector<char>> kept = d.takeBufferedOutput();
    ASSERT_EQ(kept.has_value(), c.inMemory.has_value());
    if (kept) {
      EXPECT_TRUE(std::string(kept->begin(), kept->end()) == *c.inMemory);
    }
    const int file = d.takeNamelessOutput();
    EXPECT_EQ(file >= 0, c.inFile);
    if (file >= 0) {
      EXPECT_TRUE(namelessContent(file) == body);
      ::close(file);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST_F(Downloader, ShortBodiesFail) {
  // The peer closes mid-file.
  TestHttpServer cut([](const std::string&) {
    return HttpReply({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"});
  });
  auto t = task(10);
  Outcome o = fetch(cut.baseUrl() + kQuery, 0, out(), t);
  EXPECT_EQ(o.result, ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(o.taskComplete, 5);
  EXPECT_EQ(o.delta, 5);
  EXPECT_EQ(t->mCompletedSize, 5);
  EXPECT_EQ(content(), "12345");

  // A resume answered with no body.
  TestHttpServer empty([](const std::string&) {
    return HttpReply({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"});
  });
  o = fetch(empty.baseUrl() + kQuery, 5, out(), task(10));
  EXPECT_EQ(o.result, ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(content(), "12345");

  // Closed before the header was whole.
  TestHttpServer headerOnly([](const std::string&) { return HttpReply({"HTTP/1.1 200 OK\r\n"}); });
  EXPECT_EQ(fetch(headerOnly.baseUrl() + kQuery, 5, out(), task(10)).result,
            ERROR_CODE_PEER_DISCONNECTED);

  // A thumbnail with no body.
  TestHttpServer noThumb([](const std::string&) { return HttpReply({"HTTP/1.1 200 OK\r\n\r\n"}); });
  EXPECT_EQ(fetch(noThumb.baseUrl() + kQuery, 0, out(), task(10, true)).result,
            ERROR_CODE_PEER_DISCONNECTED);
}

TEST_F(Downloader, ThumbnailIsReadUntilThePeerClosesAndReportsNoProgress) {
  TestHttpServer server([](const std::string&) {
    return HttpReply({"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\nPNG", "DATA"});
  });
  auto t = task(1000, true);
  BWFileDownloader d;
  const int64_t zero = 0;
  const std::wstring path = out().wstring();
  int reports = 0;
  ASSERT_EQ(d.prepareDownload(server.baseUrl() + kQuery, 0, &zero, &path, t, &zero,
                              [&] { ++reports; }),
            -1);
  d.startDownload();
  EXPECT_EQ(d.waitingDownloadComplete(), -1);
  EXPECT_EQ(content(), "PNGDATA");
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(t->mTotalSize, 1000);  // a thumbnail leaves the item's size alone
}

TEST_F(Downloader, LargeLengthsAre64Bit) {
  TestHttpServer server([](const std::string&) {
    return HttpReply({"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5000000000-5999999999/"
                      "6000000000\r\nContent-Length: 1000000000\r\n\r\nabc"});
  });
  testing_support::writeText(out(), "");
  fs::resize_file(out(), 5000000000ULL);
  auto t = task(6000000000LL);
  const Outcome o = fetch(server.baseUrl() + kQuery, 5000000000LL, out(), t);
  EXPECT_EQ(o.result, ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(o.taskComplete, 5000000003LL);
  EXPECT_EQ(t->mTotalSize, 6000000000LL);
  EXPECT_EQ(fs::file_size(out()), 5000000003ULL);
}

TEST_F(Downloader, TimeOutsRefusalAndCancel) {
  BWFileDownloader::Timeouts quick = BWFileDownloader::defaultTimeouts();
  const auto usualRead = quick.read;
  quick.read = std::chrono::milliseconds(300);
  BWFileDownloader::setDefaultTimeouts(quick);
  TestHttpServer silent([](const std::string&) { return HttpReply::silence(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(silent.baseUrl() + kQuery, 0, out(), task(5)).result, ERROR_CODE_NETWORK_ERROR);
  // Given up after the read time-out set, not the usual one (a hundred times longer).
  EXPECT_LT(std::chrono::steady_clock::now() - start, usualRead / 3);

  // Nothing listens on the port.
  int port = 0;
  {
    TestHttpServer gone([](const std::string&) { return HttpReply{}; });
    port = gone.port();
  }
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(port) + "/download" + kQuery, 0, out(),
                  task(5))
                .result,
            ERROR_CODE_PEER_DISCONNECTED);

  // Cancelled while the peer holds the connection open mid-body.
  TestHttpServer slow([](const std::string&) {
    HttpReply reply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}};
    reply.keepOpen = true;
    return reply;
  });
  BWFileDownloader::Timeouts longRead = BWFileDownloader::defaultTimeouts();
  longRead.read = std::chrono::seconds(20);
  BWFileDownloader::setDefaultTimeouts(longRead);
  auto t = task(100);
  // Cancelled once the ten bytes sent have arrived (however long a loaded machine takes).
  std::atomic<bool> ended{false};
  std::thread canceller([t, &ended] {
    testing_support::waitUntil([&] { return ended || t->mCompletedSize >= 10; });
    t->cancel();
  });
  const Outcome o = fetch(slow.baseUrl() + kQuery, 0, out(), t);
  ended = true;
  canceller.join();
  EXPECT_EQ(o.result, ERROR_CODE_CANCELED);
  EXPECT_EQ(content(), "0123456789");
}

TEST_F(Downloader, WriteFailureIsNotEnoughSpace) {
  // A file system that is really full: the partial file is opened and the write fails.
  testing_support::TmpfsMount disk(dir.path(), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system: " << disk.error();
  ASSERT_TRUE(disk.fill("filler"));
  TestHttpServer server(
      [](const std::string& r) { return serveContent(r, std::string(8192, 'h')); });
  EXPECT_EQ(fetch(server.baseUrl() + kQuery, 0, out(), task(8192)).result,
            ERROR_CODE_NOT_ENOUGH_SPACE);
}

TEST_F(Downloader, ALinkInThePartialFilesPlaceIsNeverWrittenThrough) {
  // Whatever a link at the partial file's name leads to (a file outside, a missing one that
  // opening would create, a device), the download opens nothing through it.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* what;
    fs::path leadsTo;
    bool exists;  // the link's target exists (and must keep its bytes)
  };
  const Case cases[] = {
      {"a file outside", outside / "kept.txt", true},
      {"a missing file", outside / "made.txt", false},
      {"the full device", "/dev/full", true},
  };
  TestHttpServer server([](const std::string& r) { return serveContent(r, "hello"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.leadsTo.parent_path() == outside && c.exists)
      testing_support::writeText(c.leadsTo, "mine");
    if (c.exists && !fs::exists(c.leadsTo)) continue;  // no full device here
    fs::create_symlink(c.leadsTo, out());
    EXPECT_EQ(fetch(server.baseUrl() + kQuery, 0, out(), task(5)).result,
              ERROR_CODE_CANNOT_CREATE_FILE);
    EXPECT_TRUE(fs::is_symlink(out()));
    if (c.leadsTo.parent_path() == outside) {
      if (c.exists) {
        EXPECT_EQ(testing_support::readText(c.leadsTo), "mine");
      } else {
        EXPECT_FALSE(fs::exists(c.leadsTo));
      }
    }
    fs::remove(out());
  }
}

// --- the whole path through the download manager ---

struct ItemDownload : Downloader {
  ItemDownload() { RemoteFileStore::setRemoteFileStore(&store); }
  ~ItemDownload() override { RemoteFileStore::setRemoteFileStore(nullptr); }

  DownloadTaskPtr itemTask(const std::string& base, int64_t size) {
    auto t = std::make_shared<DownloadTask>(
        false, receivedRecord(makeItem(CONTENT_TYPE_VIDEO, "v1", L"Clip", L"Clip.mp4", size)));
    t->prepare(base);
    return t;
  }

  brindlow::tasktest::FolderStore store{dir.path() / "store"};
  DownloadManager manager{nullptr};
};

TEST_F(ItemDownload, CutAtAnyByteResumesAndEndsByteIdentical) {
  const std::string data = randomBytes(200000);
  const std::string header200 = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Length: 200000\r\n\r\n";
  const std::size_t cuts[] = {0, 1, 65535, 65536, 65537, 131072, 199999};
  for (bool partial : {false, true}) {
    for (std::size_t cut : cuts) {
      SCOPED_TRACE("cut " + std::to_string(cut) + (partial ? " (206)" : " (200)"));
      int served = 0;
      TestHttpServer server([&](const std::string& request) {
        HttpReply reply = serveContent(request, data, partial);
        if (served++ == 0) reply.cutAfter = header200.size() + cut;
        return reply;
      });
      auto t = itemTask(server.baseUrl(), static_cast<int64_t>(data.size()));
      const fs::path target = t->getFile();
      int64_t delta = 0;
      EXPECT_EQ(manager.executeDownload(t->getUrl(), t, L"", &delta), ERROR_CODE_PEER_DISCONNECTED);
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(fs::file_size(target.string() + ".tmp"), cut);
      EXPECT_EQ(t->mCompletedSize, static_cast<int64_t>(cut));

      EXPECT_EQ(manager.executeDownload(t->getUrl(), t, L"", &delta), -1);
      const std::string second = server.requests().back();
      if (cut > 0) {
        EXPECT_NE(second.find("\r\nRange: bytes=" + std::to_string(cut) + "-\r\n"), std::string::npos);
      } else {
        EXPECT_EQ(second.find("Range:"), std::string::npos);
      }
      EXPECT_EQ(delta, static_cast<int64_t>(data.size() - cut));
      EXPECT_TRUE(testing_support::readText(target) == data);
      EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
      fs::remove(target);
      t->mCompletedSize = 0;
    }
  }
}

TEST_F(ItemDownload, CutInsideTheHeaderStartsOver) {
  const std::string data = randomBytes(1000);
  int served = 0;
  TestHttpServer server([&](const std::string& request) {
    HttpReply reply = serveContent(request, data);
    if (served++ == 0) reply.cutAfter = 20;
    return reply;
  });
  auto t = itemTask(server.baseUrl(), 1000);
  int64_t delta = 0;
  EXPECT_EQ(manager.executeDownload(t->getUrl(), t, L"", &delta), ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(manager.executeDownload(t->getUrl(), t, L"", &delta), -1);
  EXPECT_EQ(server.requests().back().find("Range:"), std::string::npos);
  EXPECT_TRUE(testing_support::readText(t->getFile()) == data);
}

TEST_F(ItemDownload, DiskFullKeepsTheTemporaryFileAndPublishesNothing) {
  const std::string data = randomBytes(200000);
  TestHttpServer server([&](const std::string& r) { return serveContent(r, data); });
  auto t = itemTask(server.baseUrl(), static_cast<int64_t>(data.size()));
  const fs::path target = t->getFile();
  const fs::path temp = target.string() + ".tmp";
  // The item's folder on a small file system that fills up part way through the item.
  fs::create_directories(target.parent_path());
  testing_support::TmpfsMount disk(target.parent_path(), "128k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system: " << disk.error();
  int64_t delta = 0;
  EXPECT_EQ(manager.executeDownload(t->getUrl(), t, L"", &delta), ERROR_CODE_NOT_ENOUGH_SPACE);
  EXPECT_FALSE(fs::exists(target));
  // What arrived stays for a resume once there is room.
  ASSERT_TRUE(fs::is_regular_file(temp));
  EXPECT_GT(fs::file_size(temp), 0u);
  EXPECT_LT(fs::file_size(temp), data.size());
}

}  // namespace

namespace {

// A listening socket on loopback whose connections the test accepts by hand.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd); }
  // The next connection, or -1 when none comes within the time.
  int accept(std::chrono::milliseconds within) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  int fd = -1;
  int port = 0;
};

std::string readRequest(int fd) {
  std::string request;
  char buf[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  return request;
}

void sendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string okHeader(std::size_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

TEST_F(Downloader, AFolderMemberOpensTheNextMembersConnectionWhileItIsAnswered) {
  // The next member's download takes the connection opened ahead first; one the server
  // dropped meanwhile (as a server ends idle connections) costs a new connection, not the
  // member. A walking thread keeps at most two connections ahead.
  for (const bool serverDropsIt : {false, true}) {
    SCOPED_TRACE(serverDropsIt ? "dropped by the server" : "kept");
    Listener server;
    auto folder = std::make_shared<FolderCollection>("fold", "v", L"Docs");
    auto walk = std::make_shared<DownloadTask>(false, receivedCollection(folder));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/download" + kQuery;
    const std::string first = randomBytes(300000);
    int ahead = -1;
    bool askedOnAhead = false;
    int acceptedAfterFirst = 0;
    std::thread peer([&] {
      const int c1 = server.accept(std::chrono::seconds(5));
      ASSERT_GE(c1, 0);
      readRequest(c1);
      // The request has gone out: the next connection comes while the reply is still due.
      ahead = server.accept(std::chrono::seconds(5));
      sendAll(c1, okHeader(first.size()));
      sendAll(c1, first);
      ::close(c1);
      // The connection opened ahead, while it is open (once closed, its descriptor's number
      // may come back with a connection accepted later).
      int aheadOpen = ahead;
      if (ahead >= 0 && serverDropsIt) {
        ::close(ahead);
        aheadOpen = -1;
      }
      // The second member's request is answered on whichever connection it comes (one that
      // member opens ahead for a next one, and may close again, can be accepted first).
      std::vector<int> open;
      if (aheadOpen >= 0) open.push_back(aheadOpen);
      int c2 = -1;
      while (c2 < 0) {
        std::vector<pollfd> waits{{server.fd, POLLIN, 0}};
        for (const int fd : open) waits.push_back({fd, POLLIN, 0});
        if (::poll(waits.data(), waits.size(), 5000) <= 0) break;
        for (std::size_t i = 1; i < waits.size() && c2 < 0; ++i) {
          if (waits[i].revents == 0) continue;
          if (readRequest(waits[i].fd).empty()) {
            std::erase(open, waits[i].fd);  // closed without a request
            if (waits[i].fd == aheadOpen) aheadOpen = -1;
            ::close(waits[i].fd);
          } else {
            c2 = waits[i].fd;
          }
        }
        if (c2 < 0 && waits[0].revents != 0) {
          open.push_back(server.accept(std::chrono::seconds(5)));
          ++acceptedAfterFirst;
        }
      }
      if (c2 < 0) return;
      askedOnAhead = aheadOpen >= 0 && c2 == aheadOpen;
      sendAll(c2, okHeader(5) + "hello");
      for (const int fd : open) ::close(fd);
      // The connections kept ahead come (see below), unused; nothing else connects.
      for (const int expected = serverDropsIt ? 3 : 2; acceptedAfterFirst < expected;) {
        const int extra = server.accept(std::chrono::seconds(5));
        if (extra < 0) break;
        ++acceptedAfterFirst;
        ::close(extra);
      }
      if (const int extra = server.accept(std::chrono::milliseconds(100)); extra >= 0) {
        ++acceptedAfterFirst;
        ::close(extra);
      }
    });
    EXPECT_EQ(fetch(url, 0, dir.path() / "one.tmp", walk).result, -1);
    EXPECT_EQ(fetch(url, 0, dir.path() / "two.tmp", walk).result, -1);
    peer.join();
    EXPECT_GE(ahead, 0) << "no connection was opened ahead";
    EXPECT_EQ(testing_support::readText(dir.path() / "one.tmp"), first);
    EXPECT_EQ(testing_support::readText(dir.path() / "two.tmp"), "hello");
    // The second member asks on the first connection opened ahead, unless the server dropped
    // it: then on a connection of its own. The others accepted after the first are the ones
    // kept ahead: the second one the first member opened, and one more for each connection the
    // second member took (its own connect takes none).
    EXPECT_EQ(askedOnAhead, !serverDropsIt);
    EXPECT_EQ(acceptedAfterFirst, serverDropsIt ? 3 : 2);
  }
}

TEST_F(Downloader, AWalksNextRequestGoesOutOnceTheMemberBeforeIsWholeAndServesOnlyThatRequest) {
  // Once a member has arrived whole, the next member's request (at the position the member
  // ends at) goes out on the connection opened ahead, before the next download starts; that
  // download reads its reply without asking again. A next download that asks for anything
  // else finds that connection closed, unread, and asks on a connection of its own.
  for (const bool asExpected : {true, false}) {
    SCOPED_TRACE(asExpected ? "the walk goes as expected" : "the walk goes otherwise");
    Listener server;
    auto folder = std::make_shared<FolderCollection>("fold", "v", L"Docs");
    auto walk = std::make_shared<DownloadTask>(false, receivedCollection(folder));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/download";
    const std::string nextMember = base + "?metadatatype=file&metadataid=n&filetype=raw&msgid=s";
    const std::string first = randomBytes(70000);
    const int64_t before = 1000;  // the walk's bytes before the first member
    const std::string expected = DownloadManager::positionedUrl(nextMember, before + 70000);
    const std::string asked =
        asExpected ? expected : DownloadManager::positionedUrl(nextMember, before + 69999);
    std::string target;
    ASSERT_EQ(BWFileDownloader::getUrlParameter(expected, nullptr, nullptr, &target), -1);
    std::string sentAhead;
    std::string askedAfter;
    bool aheadClosed = false;
    std::thread peer([&] {
      const int c1 = server.accept(std::chrono::seconds(5));
      ASSERT_GE(c1, 0);
      readRequest(c1);
      const int ahead = server.accept(std::chrono::seconds(5));
      ASSERT_GE(ahead, 0);
      sendAll(c1, okHeader(first.size()) + first);
      ::close(c1);
      sentAhead = readRequest(ahead);
      sendAll(ahead, okHeader(5) + "ahead");
      if (asExpected) {
        ::close(ahead);
        return;
      }
      // Closed by the next download, unread: it ends in a reset or an end of stream.
      char byte = 0;
      pollfd p{ahead, POLLIN, 0};
      aheadClosed = ::poll(&p, 1, 10000) == 1 && ::recv(ahead, &byte, 1, 0) <= 0;
      ::close(ahead);
      const int c2 = server.accept(std::chrono::seconds(5));
      ASSERT_GE(c2, 0);
      askedAfter = readRequest(c2);
      sendAll(c2, okHeader(4) + "own!");
      ::close(c2);
    });
    EXPECT_EQ(fetch(base + kQuery, 0, dir.path() / "one.tmp", walk, before, nextMember).result, -1);
    const Outcome second = fetch(asked, 0, dir.path() / "two.tmp", walk, before + 70000);
    peer.join();
    EXPECT_EQ(second.result, -1);
    EXPECT_EQ(sentAhead, BWFileDownloader::buildRequest(target, "127.0.0.1", 0));
    EXPECT_EQ(testing_support::readText(dir.path() / "one.tmp"), first);
    if (asExpected) {
      EXPECT_EQ(testing_support::readText(dir.path() / "two.tmp"), "ahead");
    } else {
      EXPECT_TRUE(aheadClosed);
      std::string ownTarget;
      BWFileDownloader::getUrlParameter(asked, nullptr, nullptr, &ownTarget);
      EXPECT_EQ(askedAfter, BWFileDownloader::buildRequest(ownTarget, "127.0.0.1", 0));
      EXPECT_EQ(testing_support::readText(dir.path() / "two.tmp"), "own!");
    }
  }
}

TEST_F(Downloader, MembersOfAWalkArriveInFilesWithoutANameMadeAheadInTheirFolder) {
  // Each member's file is made in its folder while the member before arrives (the next one in
  // the same folder is the usual case); a member in another folder does without. No folder
  // shows anything until the caller names the files, and each file holds its member only.
  std::mutex lock;
  std::string current;
  TestHttpServer server([&](const std::string& r) {
    std::lock_guard guard(lock);
    return serveContent(r, current);
  });
  auto folder = std::make_shared<FolderCollection>("fold", "v", L"Docs");
  auto walk = std::make_shared<DownloadTask>(false, receivedCollection(folder));
  const struct {
    const char* folder;
    std::size_t size;
  } members[] = {{"a", 200000}, {"a", 5}, {"a", 70000}, {"b", 1000}, {"a", 3}};
  int n = 0;
  for (const auto& member : members) {
    SCOPED_TRACE(std::to_string(++n));
    const fs::path in = dir.path() / member.folder;
    fs::create_directories(in);
    const std::string body = randomBytes(member.size + static_cast<std::size_t>(n));
    {
      std::lock_guard guard(lock);
      current = body;
    }
    BWFileDownloader d;
    const int64_t zero = 0;
    const std::wstring path = (in / "member.tmp").wstring();
    ASSERT_EQ(d.prepareDownload(server.baseUrl() + kQuery, 0, &zero, &path, walk, &zero, nullptr),
              -1);
    d.leaveSyncToCaller();
    EXPECT_TRUE(d.allowNamelessOutput(1 << 20));
    d.startDownload();
    EXPECT_EQ(d.waitingDownloadComplete(), -1);
    const int file = d.takeNamelessOutput();
    ASSERT_GE(file, 0);
    EXPECT_TRUE(namelessContent(file) == body);
    ::close(file);
    EXPECT_TRUE(fs::is_empty(in));
  }
}
