/*
 * Exercises the local socket through which a second start of the program reaches the one already
 * running for the same home folder. The parsing test passes single JSON lines to parseRequest and
 * sends encodeRequest's output back through it, while the other tests bind real sockets inside
 * temporary folders. claim() comes first on each object and settles its role: Listening takes
 * requests through the handler, Running means another instance answers and send() can reach it,
 * Failed means neither.
 */
#include "app/shell/BWInstanceSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "fixtures/TempDir.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using Request = BWInstanceSocket::Request;

namespace {

TEST(InstanceSocket, RequestsAreCheckedBeforeAnythingHappens) {
  struct Case {
    std::string line;
    bool accepted;
  };
  // The last case is well-formed JSON with an absolute path, so length alone refuses it: the
  // filler is already kMaxRequest bytes before the text around it is counted.
  const Case cases[] = {
      {R"({"cmd":"open","files":["/a/b.jpg","/c d.pdf"]})", true},
      {R"({"cmd":"show"})", true},
      {R"({"cmd":"open","files":[]})", false},
      {R"({"cmd":"open","files":["relative.txt"]})", false},
      {R"({"cmd":"open","files":[""]})", false},
      {R"({"cmd":"open","files":[1]})", false},
      {R"({"cmd":"open","files":"/a"})", false},
      {R"({"cmd":"delete","files":["/a"]})", false},
      {R"({"files":["/a"]})", false},
      {R"(["open"])", false},
      {"not json", false},
      {R"({"cmd":"open","files":["/a")", false},
      // Nested past the reader's limit: refused, not thrown.
      {R"({"cmd":"open","files":)" + std::string(20, '[') + std::string(20, ']') + "}", false},
      {std::string(R"({"cmd":"open","files":["/a)") +
           std::string(BWInstanceSocket::kMaxRequest, 'x') + "\"]}",
       false},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that a message left by one refused line cannot satisfy the check
    // for the next.
    std::string error;
    auto r = BWInstanceSocket::parseRequest(c.line, &error);
    EXPECT_EQ(r.has_value(), c.accepted) << c.line.substr(0, 80);
    if (!c.accepted) {
      EXPECT_FALSE(error.empty());
    }
  }
  std::string tooMany = R"({"cmd":"open","files":[)";
  // The bound is inclusive, so the list holds kMaxFiles + 1 entries. They are short enough that
  // the count is what refuses the line, not its length.
  for (std::size_t i = 0; i <= BWInstanceSocket::kMaxFiles; ++i) tooMany += (i ? ",\"/f\"" : "\"/f\"");
  EXPECT_FALSE(BWInstanceSocket::parseRequest(tooMany + "]}", nullptr));
  // As many files as one request may name, in folders as deep as a user's, fit in its length.
  Request most{Request::Kind::Open, {}};
  for (std::size_t i = 0; i < BWInstanceSocket::kMaxFiles; ++i) {
    // Each file name stays within 255 bytes while nearly filling it: for i = 0 it is 240 + 1 + 1 +
    // 4 = 246. The index makes every path distinct, so the later comparison also catches a changed
    // order.
    most.files.push_back("/home/someone/Documents/Holidays 2025/Day " + std::to_string(i % 30) +
                         "/" + std::string(240, 'n') + "-" + std::to_string(i) + ".jpg");
  }
  const std::string mostLine = BWInstanceSocket::encodeRequest(most);
  EXPECT_LE(mostLine.size(), BWInstanceSocket::kMaxRequest);
  auto mostBack = BWInstanceSocket::parseRequest(mostLine, nullptr);
  ASSERT_TRUE(mostBack);
  EXPECT_EQ(mostBack->files, most.files);
  // A name in another encoding travels as its bytes.
  Request r{Request::Kind::Open, {"/x/caf\xe9.txt", "/y/\xe4\xb8\xad.txt"}};
  // The lone \xe9 is not valid UTF-8 while \xe4\xb8\xad is, and both must come back byte for byte.
  auto back = BWInstanceSocket::parseRequest(BWInstanceSocket::encodeRequest(r), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files, r.files);
}

// The first claim listens; a second one for the same home finds it and hands over its files.
TEST(InstanceSocket, ASecondStartHandsItsFilesToTheFirst) {
  TempDir home;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Request> got;
  // Declared after the mutex, condition variable and vector its handler captures by reference, so
  // it is destroyed before them, even when an assertion returns early.
  BWInstanceSocket first(home.path());
  ASSERT_EQ(first.claim([&](const Request& r) {
    std::lock_guard<std::mutex> lock(m);
    got.push_back(r);
    cv.notify_all();
  }), BWInstanceSocket::Claim::Listening) << first.error();
  struct stat st {};
  ASSERT_EQ(::lstat(first.socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Masking with 0777 drops the file type bits; 0600 leaves reading and writing to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  BWInstanceSocket second(home.path());
  ASSERT_EQ(second.claim(nullptr), BWInstanceSocket::Claim::Running);
  EXPECT_TRUE(second.send({Request::Kind::Open, {"/tmp/a.jpg", "/tmp/b.pdf"}})) << second.error();
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate also covers a request that arrived before the wait began, when the
    // notification has already passed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.empty(); }));
    EXPECT_EQ(got[0].files, (std::vector<std::string>{"/tmp/a.jpg", "/tmp/b.pdf"}));
  }
  first.stop();
  EXPECT_FALSE(fs::exists(first.socketPath()));
  // With the first gone, the next start listens itself.
  BWInstanceSocket third(home.path());
  EXPECT_EQ(third.claim(nullptr), BWInstanceSocket::Claim::Listening);
}

TEST(InstanceSocket, MalformedOrOversizedRequestsAreRefused) {
  TempDir home;
  int handled = 0;
  BWInstanceSocket server(home.path());
  ASSERT_EQ(server.claim([&](const Request&) { ++handled; }), BWInstanceSocket::Claim::Listening);
  // Writes raw bytes instead of using send(), which could not produce a malformed line, and
  // returns whatever the server answers before it closes.
  auto exchange = [&](const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, server.socketPath().c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
      // end the test process.
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server may close once the line is too long
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Only the sending half is closed by now, so the server sees the end of the input while its
    // answer can still be read.
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
  };
  EXPECT_NE(exchange("garbage\n").find("\"ok\":false"), std::string::npos);
  EXPECT_NE(exchange(std::string(BWInstanceSocket::kMaxRequest + 10, 'x')).find("\"ok\":false"),
            std::string::npos);
  EXPECT_NE(exchange(R"({"cmd":"open","files":["/a"]})").find("\"ok\":false"), std::string::npos)
      << "no newline: cut short";
  EXPECT_NE(exchange("{\"cmd\":\"show\"}\n").find("\"ok\":true"), std::string::npos);
  server.stop();
  // Of the four exchanges only the "show" line reaches the handler. The count is read after
  // stop().
  EXPECT_EQ(handled, 1);
}

TEST(InstanceSocket, LeftoversAndStrangersAtTheSocketsName) {
  TempDir home;
  // A socket file of a program that died: replaced.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (home.path() / BWInstanceSocket::kSocketName).string();
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // bind creates the file and closing the descriptor does not remove it, which leaves the stale
    // name behind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);  // never listened: nothing answers
  }
  {
    // The inner block ends this listener before a plain file is created under the same name.
    BWInstanceSocket s(home.path());
    EXPECT_EQ(s.claim(nullptr), BWInstanceSocket::Claim::Listening) << s.error();
  }
  // A user's file there is not removed.
  std::ofstream(home.path() / BWInstanceSocket::kSocketName) << "mine";
  BWInstanceSocket s(home.path());
  EXPECT_EQ(s.claim(nullptr), BWInstanceSocket::Claim::Failed);
  EXPECT_TRUE(fs::is_regular_file(home.path() / BWInstanceSocket::kSocketName));
}

// A home whose path is longer than a socket address holds still gets its socket.
TEST(InstanceSocket, LongHomePaths) {
  TempDir base;
  // Each round adds 26 bytes, the slash included: a base of 20 bytes reaches 150 after five
  // folders.
  fs::path home = base.path();
  while (home.string().size() < 150) home /= "a-rather-long-folder-name";
  fs::create_directories(home);
  BWInstanceSocket first(home);
  ASSERT_EQ(first.claim(nullptr), BWInstanceSocket::Claim::Listening) << first.error();
  BWInstanceSocket second(home);
  // Running shows that both objects derive the same socket from the long path; otherwise the
  // second would listen too.
  EXPECT_EQ(second.claim(nullptr), BWInstanceSocket::Claim::Running);
  EXPECT_TRUE(second.send({Request::Kind::Show, {}}));
}

}  // namespace
