#include "platform/log/StderrFilter.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform::log {

namespace {

// Writes the whole buffer to the descriptor, as the stream below stdio would.
ssize_t writeAll(int fd, const char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

ssize_t cookieWrite(void* cookie, const char* buffer, std::size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  return StderrFilter::filterWrite(buffer, size, [fd](const char* b, std::size_t n) {
    return writeAll(fd, b, n);
  });
}

bool gInstalled = false;

}  // namespace

ssize_t StderrFilter::filterWrite(const char* buffer, std::size_t size, const WriteFn& next) {
  if (size >= kPrefixLength && std::memcmp(buffer, kDroppedPrefix, kPrefixLength) == 0) {
    return static_cast<ssize_t>(size);
  }
  return next(buffer, size);
}

std::FILE* StderrFilter::openFilteredStream(int fd) {
  cookie_io_functions_t functions{};
  functions.write = &cookieWrite;
  std::FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", functions);
  if (!stream) return nullptr;
  // Unbuffered like the stream it replaces: each call of fprintf reaches the filter as one
  // write, so a dropped line is dropped whole and nothing waits in a buffer at a crash.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

bool StderrFilter::install() {
  if (gInstalled) return true;
  std::FILE* stream = openFilteredStream(STDERR_FILENO);
  if (!stream) return false;
  std::fflush(stderr);
  stderr = stream;
  gInstalled = true;
  return true;
}

}  // namespace platform::log
