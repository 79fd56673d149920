// Helpers of the tests that run the `brindlow` binary: the events a `--json` run writes (one
// JSON object per line, its kind in "event"), runs on a terminal of their own, and the files
// they send.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NetNs.h"
#include "core/common/JsonUtils.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"

namespace brindlow::test {

// The JSON objects among the lines (other lines are skipped).
inline std::vector<Json::Value> events(const std::vector<std::string>& lines) {
  std::vector<Json::Value> out;
  for (const std::string& line : lines) {
    auto json = std::make_shared<Json::Value>();
    if (parseJson(line, json) && json->isObject()) out.push_back(*json);
  }
  return out;
}

// The events of one kind, in order.
inline std::vector<Json::Value> named(const std::vector<Json::Value>& all,
                                      const std::string& name) {
  std::vector<Json::Value> out;
  for (const Json::Value& e : all) {
    if (e["event"].asString() == name) out.push_back(e);
  }
  return out;
}

inline std::vector<Json::Value> named(const std::vector<std::string>& lines,
                                      const std::string& name) {
  return named(events(lines), name);
}

// The lines as one text, for failure messages.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Reads the child's lines until one satisfies the test; every line read is appended. False
// when none did in time.
inline bool waitForLine(NsChild& child, const std::function<bool(const std::string&)>& wanted,
                        std::vector<std::string>* lines, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string line;
  while (std::chrono::steady_clock::now() < end) {
    if (!child.readLine(&line, std::chrono::milliseconds(200))) continue;
    lines->push_back(line);
    if (wanted(line)) return true;
  }
  return false;
}

// Reads the child's lines until one is the event wanted.
inline bool waitForEvent(NsChild& child, const std::string& name, std::vector<std::string>* lines,
                         std::chrono::milliseconds wait) {
  return waitForLine(child, [&](const std::string& line) {
    auto json = std::make_shared<Json::Value>();
    return parseJson(line, json) && (*json)["event"].asString() == name;
  }, lines, wait);
}

// Runs the program in namespace i on a terminal of its own (a pseudo-terminal as its
// standard input, output and error), as a person would. The child's first line is
// "pid <N>", the program's process id (for signals); then every line the program writes
// to the terminal, byte for byte (bars and erasures included, "\r\n" ended as "\n"). An
// open question (a text ending in "[y/N] ") comes as a line of its own, and `answer` (which
// may be empty) gives what to type for it. An answer may wait for something: while `answer`
// returns nothing it is asked again every few milliseconds, and the program's later lines
// keep coming meanwhile (a question answered only once the program has printed something
// else would otherwise hold back that very line). The child's exit code is the program's.
using TerminalAnswer = std::function<std::optional<std::string>(const std::string&)>;
inline NsChild spawnOnTerminal(NetNs& ns, int i, const std::vector<std::string>& argv,
                               TerminalAnswer answer = {}) {
  return ns.start(i, [argv, answer](const ChildChannel& out) {
    int terminal = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) return 97;
    if (pid == 0) {
      std::vector<std::string> copies(argv);
      std::vector<char*> args;
      for (auto& a : copies) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    out.send("pid " + std::to_string(pid));
    std::string pending;
    std::optional<std::string> open;  // a question shown and not answered yet
    char buffer[4096];
    for (;;) {
      if (open) {
        const std::optional<std::string> typed = answer ? answer(*open) : std::string();
        if (typed) {
          open.reset();
          if (!typed->empty() && ::write(terminal, typed->data(), typed->size()) < 0) break;
        }
      }
      if (open) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 10) == 0) continue;
      }
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO once the program has closed the terminal
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.send(line);
        pending.erase(0, end + 1);
      }
      if (pending.size() >= 6 && pending.compare(pending.size() - 6, 6, "[y/N] ") == 0) {
        out.send(pending);
        open = pending;
        pending.clear();
      }
    }
    if (!pending.empty()) out.send(pending);
    ::close(terminal);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 96;
  });
}

// The lines read until one holds the text; false when none did in time.
inline bool waitForText(NsChild& child, const std::string& text, std::vector<std::string>* lines,
                        std::chrono::milliseconds wait) {
  return waitForLine(child, [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }, lines, wait);
}

// The size of a file; 0 when it is missing or cannot be read.
inline std::uintmax_t sizeOf(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

inline bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Waits until the file holds at least `bytes`.
inline bool waitForSize(const std::filesystem::path& path, std::uintmax_t bytes,
                        std::chrono::milliseconds wait) {
  return testing_support::waitUntil([&] { return sizeOf(path) >= bytes; }, wait);
}

// The lines of an instance's log (below its home) that hold the text.
inline std::vector<std::string> logLines(const std::filesystem::path& home,
                                         const std::string& text) {
  std::vector<std::string> out;
  std::ifstream in(home / "Library" / "Caches" / "brindlow.log");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}
// Waits until a line of an instance's log holds the text.
inline bool waitForLogLine(const std::filesystem::path& home, const std::string& text,
                           std::chrono::milliseconds wait) {
  return testing_support::waitUntil([&] { return !logLines(home, text).empty(); }, wait, {},
                                    std::chrono::milliseconds(20));
}
// The command run with the program's log widened to the level ("info", "debug", "trace").
inline std::vector<std::string> withLogLevel(const std::string& level,
                                             const std::vector<std::string>& command) {
  std::vector<std::string> all{"/usr/bin/env", "BRINDLOW_LOG=" + level};
  all.insert(all.end(), command.begin(), command.end());
  return all;
}
inline std::string fileBytes(const std::filesystem::path& path) {
  return testing_support::readText(path);
}

// Relative path -> bytes of every regular file below the folder.
inline std::map<std::string, std::string> fileTree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).string()] = fileBytes(entry.path());
    }
  }
  return files;
}

// A file of pseudo-random bytes, the same for the same seed.
inline void writeRandom(const std::filesystem::path& path, std::size_t size, unsigned seed) {
  std::filesystem::create_directories(path.parent_path());
  std::mt19937_64 random(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(8192);
  std::size_t left = size;
  while (left > 0) {
    for (auto& word : block) word = random();
    const std::size_t n = std::min(left, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace brindlow::test
