#include "app/service/adapters/BWSpareConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace BWSpareConnection {

namespace {

// Longer than any pause between two members of a walk that is going well, far shorter than
// the time a server keeps an idle connection.
constexpr auto kMaxAge = std::chrono::seconds(5);

struct Kept {
  int fd = -1;
  std::vector<char> address;
  std::chrono::steady_clock::time_point opened;

  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    address.clear();
  }
  ~Kept() { drop(); }
};

thread_local Kept tKept;

}  // namespace

void openAhead(const sockaddr* address, socklen_t length) {
  tKept.drop();
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, address, length) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return;
  }
  tKept.fd = fd;
  const auto* bytes = reinterpret_cast<const char*>(address);
  tKept.address.assign(bytes, bytes + length);
  tKept.opened = std::chrono::steady_clock::now();
}

int take(const sockaddr* address, socklen_t length) {
  if (tKept.fd < 0) return -1;
  const bool same = tKept.address.size() == length &&
                    std::memcmp(tKept.address.data(), address, length) == 0 &&
                    std::chrono::steady_clock::now() - tKept.opened < kMaxAge;
  if (!same) {
    tKept.drop();
    return -1;
  }
  const int fd = tKept.fd;
  tKept.fd = -1;
  tKept.address.clear();
  return fd;
}

}  // namespace BWSpareConnection
