// Helpers of the web service tests: a scratch folder, and curl run as a subprocess.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/RawHttp.h"

namespace webtest {

// What a server's delegate was told, in order, from whichever thread told it.
class EventLog {
 public:
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(mLock);
    return std::exchange(mEvents, {});
  }

 protected:
  void add(std::string e) {
    std::lock_guard<std::mutex> g(mLock);
    mEvents.push_back(std::move(e));
  }

 private:
  std::mutex mLock;
  std::vector<std::string> mEvents;
};

namespace fs = std::filesystem;

struct HttpResult {
  int status = 0;
  std::string headers;
  std::string body;
  std::string header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (std::getline(in, line)) {
      std::string l = line;
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l.rfind(lower + ":", 0) == 0) {
        std::string value = line.substr(name.size() + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        return value;
      }
    }
    return {};
  }
};

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Runs a program with the arguments; answers its exit status and what it wrote to stdout.
inline int run(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::string& input = "") {
  // Everything the child needs is made before the fork: in a process with other threads the
  // child may only make async-signal-safe calls until it execs (an allocation could deadlock).
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Close-on-exec, so children that other threads start at the same time do not hold our
  // pipe ends open.
  int out[2];
  int in[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  size_t written = 0;
  while (written < input.size()) {
    ssize_t n = write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(in[1]);
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// curl against the server; the last arguments are the URL and any options.
class Curl {
 public:
  explicit Curl(fs::path scratch) : mScratch(std::move(scratch)) {}
  HttpResult operator()(std::vector<std::string> args) const {
    fs::path body = mScratch / "curl-body";
    fs::path headers = mScratch / "curl-headers";
    std::vector<std::string> argv = {"curl", "-s",  "-g", "-o", body.native(), "-D",
                                     headers.native(), "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    run(argv, &out);
    HttpResult result;
    result.status = std::atoi(out.c_str());
    result.body = readFile(body);
    result.headers = readFile(headers);
    fs::remove(body);
    fs::remove(headers);
    return result;
  }

 private:
  fs::path mScratch;
};

using testing_support::rawExchange;

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    mPath = fs::temp_directory_path() /
            ("brindlow-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(sCount++));
    fs::remove_all(mPath);
    fs::create_directories(mPath);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(mPath, ec);
  }
  const fs::path& path() const { return mPath; }

 private:
  static inline int sCount = 0;
  fs::path mPath;
};

}  // namespace webtest
