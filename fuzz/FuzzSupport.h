// What the fuzz targets share: invariant checks that end the run with the invariant's name,
// quiet logs, a scratch folder per process for the readers that work on files, the
// exchange of bytes over a connection handed to what is fuzzed, and peers in the registry.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/channel/discovery/UserManager.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/DisplayText.h"
#include "platform/log/PlatformLog.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* invariant) {
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", invariant);
  std::abort();
}

inline void check(bool holds, const char* invariant) {
  if (!holds) fail(invariant);
}

// The same, showing what the invariant was checked on (escaped) when it does not hold.
inline void check(bool holds, const char* invariant, std::string_view subject) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: on \"%s\"\n", sdk::common::escapeForDisplay(subject).c_str());
  fail(invariant);
}

// Text that came from the input and is meant for a person is shown through
// escapeForDisplay: what comes out is valid UTF-8 without a control or bidi character.
inline void checkDisplayable(std::string_view text) {
  const std::string shown = sdk::common::escapeForDisplay(text);
  check(sdk::common::isCleanText(shown), "escaped text holds no control, bidi or bad byte");
}

// Once per process, before the first input: the platform's warnings are dropped (the core's
// log has no sink in a fuzzer). The core's assertions report what a peer sent as well as
// states of the code, and never stop the program: they are not findings by themselves.
inline void quietLogs() {
  platform::setLogSink([](const char*, const std::string&) {});
}

// A folder of the process's own (under BRINDLOW_FUZZ_SCRATCH when set), removed when the
// process ends normally (a crash leaves it for the post-mortem).
class Scratch {
 public:
  static const std::filesystem::path& root() {
    static Scratch scratch;
    return scratch.mPath;
  }

  // A fresh, empty folder of that name under the root.
  static std::filesystem::path fresh(const std::string& name) {
    const std::filesystem::path path = root() / name;
    std::error_code error;
    std::filesystem::remove_all(path, error);
    std::filesystem::create_directories(path, error);
    check(!error, "a scratch folder can be made");
    return path;
  }

  // Empties the folder, leaving it in place.
  static void clear(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      std::filesystem::remove_all(entry.path(), error);
    }
  }

 private:
  // In memory where the machine has a shared-memory folder: the readers sync what they
  // write, which on a disk would make each input cost milliseconds.
  static std::filesystem::path parent() {
    if (const char* chosen = std::getenv("BRINDLOW_FUZZ_SCRATCH"); chosen && *chosen) return chosen;
    std::error_code error;
    if (access("/dev/shm", W_OK) == 0 && std::filesystem::is_directory("/dev/shm", error)) {
      return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
  }

  Scratch() {
    std::string pattern = (parent() / "brindlow-fuzz-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    check(made != nullptr, "a scratch folder can be made");
    mPath = made;
    mOwner = getpid();
  }
  ~Scratch() {
    // A child that libFuzzer forks does not remove its parent's folder.
    if (getpid() != mOwner) return;
    std::error_code error;
    std::filesystem::remove_all(mPath, error);
  }

  std::filesystem::path mPath;
  pid_t mOwner = 0;
};

// An input that stands for a file from elsewhere: its first byte picks the file's name among
// names (the name counts to the readers: its extension says what to expect), the rest is the
// file, written into a fresh scratch folder. The empty input is an empty file of the first name.
struct InputFile {
  std::filesystem::path path;  // folder / name
  std::string name;
  std::string_view bytes;  // the file's bytes, in the input
};

template <std::size_t N>
inline InputFile inputFile(const std::string& folder, const uint8_t* data, std::size_t size,
                           const char* const (&names)[N]) {
  InputFile file;
  file.name = names[size > 0 ? data[0] % N : 0];
  if (size > 0) file.bytes = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
  file.path = Scratch::fresh(folder) / file.name;
  std::ofstream(file.path, std::ios::binary) << file.bytes;
  return file;
}

// Every file below the folder by its relative name, with its bytes (folders with none): what a
// server may not change is compared before and after an input.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string content;
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    files[entry.path().lexically_relative(folder).string()] = content;
  }
  return files;
}

// The folder "outside" beside the served ones, holding a secret that no request may read or
// change; made once, before the first input.
inline void plantOutside() {
  const std::filesystem::path outside = Scratch::root() / "outside";
  std::error_code error;
  std::filesystem::create_directories(outside, error);
  check(!error, "a scratch folder can be made");
  std::ofstream(outside / "secret.txt") << "not served\n";
}

// Sends the bytes on a connected socket while reading what comes back into *received, until
// the other end closes the connection (true) or, once every byte is sent, `enough` holds after
// a read or the descriptor `wake` (-1: none) is readable (false). With endSending the socket's
// sending side is shut once every byte is sent; bytes the other end no longer takes count as
// sent. There is no time limit: an end that neither answers nor closes is a hang, which the
// fuzzer reports.
inline bool converse(int socket, std::string_view bytes, bool endSending, std::string* received,
                     const std::function<bool(const std::string&)>& enough = nullptr,
                     int wake = -1) {
  if (endSending && bytes.empty()) ::shutdown(socket, SHUT_WR);
  std::size_t sent = 0;
  char buffer[65536];
  for (;;) {
    const bool sending = sent < bytes.size();
    pollfd fds[2] = {{socket, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0},
                     {wake, POLLIN, 0}};
    if (::poll(fds, !sending && wake >= 0 ? 2 : 1, -1) <= 0) continue;
    if (!sending && wake >= 0 && (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;  // the fuzzer's own timer signals interrupt
      if (n <= 0) return true;
      received->append(buffer, static_cast<std::size_t>(n));
      if (!sending && enough && enough(*received)) return false;
    } else if (fds[0].revents & POLLOUT) {
      const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0) sent = bytes.size();  // the other end closed its side: nothing more is read
      if (endSending && sent == bytes.size()) ::shutdown(socket, SHUT_WR);
    } else {
      return true;
    }
  }
}

// Puts the device in the user registry, online at the address with its web server on port 80,
// as the presence it broadcasts would.
inline void announcePeer(const std::string& id, const std::string& ip) {
  auto presence = std::make_shared<sdk::channel::UserPresenceMessage>();
  presence->mFrom = presence->mUserId = id;
  presence->mOnline = true;
  presence->mUserName = L"Peer Phone";
  presence->mIp = ip;
  presence->mPort = 80;
  sdk::channel::UserManager::onBroadcastDiscovery(presence);
  check(sdk::channel::UserManager::findUserById(id).has_value(), "a peer is registered");
}

}  // namespace fuzz
