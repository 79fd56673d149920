// The standard error stream behind a filter: system libraries print "AssertMacros:" lines that
// say nothing to the user of a desktop program, and they are dropped before they reach the
// terminal. The filter sits at the stdio level: writes through the stream (fprintf, fputs,
// perror) pass it; raw writes to descriptor 2 do not.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <sys/types.h>

namespace platform::log {

class StderrFilter {
 public:
  // The prefix of the writes that are dropped.
  static constexpr char kDroppedPrefix[] = "AssertMacros:";
  static constexpr std::size_t kPrefixLength = sizeof(kDroppedPrefix) - 1;

  using WriteFn = std::function<ssize_t(const char* buffer, std::size_t size)>;

  // One write through the filter: a buffer of at least the prefix's length that begins with
  // the prefix is dropped and reported as fully written (stdio takes a short count for an
  // error and would stop writing the stream); anything else goes to `next`, whose result is
  // returned. Shorter buffers are never compared, so no byte past the buffer is read.
  static ssize_t filterWrite(const char* buffer, std::size_t size, const WriteFn& next);

  // A new unbuffered stream that writes through the filter to the descriptor (it does not
  // close the descriptor); null when the stream cannot be made.
  static std::FILE* openFilteredStream(int fd);

  // Puts the process's stderr behind the filter, writing to descriptor 2. Call once, first
  // thing in main, before any thread exists; a second call does nothing. False when the
  // stream could not be made (stderr stays as it was).
  static bool install();
};

}  // namespace platform::log
