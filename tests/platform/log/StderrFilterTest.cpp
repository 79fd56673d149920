#include "platform/log/StderrFilter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

using platform::log::StderrFilter;

namespace {

TEST(StderrFilter, WritesThatBeginWithThePrefixAreDroppedWhole) {
  struct Case {
    std::string text;
    bool passes;
  };
  const Case cases[] = {
      {"AssertMacros: failed at x.c:12\n", false},
      {"AssertMacros:", false},  // exactly the prefix
      {"AssertMacros", true},    // its first 12 characters only
      {"AssertMacros.", true},
      {"assertmacros: lower case\n", true},
      {"warning: something\n", true},
      {"Assert", true},  // shorter than the prefix: never compared
      {"", true},
  };
  for (const Case& c : cases) {
    std::string passed;
    bool called = false;
    const ssize_t n = StderrFilter::filterWrite(c.text.data(), c.text.size(),
                                                [&](const char* b, std::size_t size) {
                                                  called = true;
                                                  passed.assign(b, size);
                                                  return static_cast<ssize_t>(size);
                                                });
    EXPECT_EQ(called, c.passes) << c.text;
    EXPECT_EQ(passed, c.passes ? c.text : std::string()) << c.text;
    // A dropped write still counts as written: stdio treats 0 as an error.
    EXPECT_EQ(n, static_cast<ssize_t>(c.text.size())) << c.text;
  }
}

TEST(StderrFilter, PassesTheNextWritersResult) {
  const std::string text = "partial write";
  const ssize_t n = StderrFilter::filterWrite(text.data(), text.size(),
                                              [](const char*, std::size_t) { return ssize_t{-1}; });
  EXPECT_EQ(n, -1);
}

// Through a real stream: what fprintf writes reaches the descriptor, less the dropped lines, and
// the stream keeps working after a dropped write.
TEST(StderrFilter, FilteredStreamWritesToItsDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* stream = StderrFilter::openFilteredStream(fds[1]);
  ASSERT_NE(stream, nullptr);
  std::fprintf(stream, "first %d\n", 1);
  std::fprintf(stream, "AssertMacros: noise %s\n", "here");
  std::fputs("AssertMacro", stream);
  std::fprintf(stream, "\nlast\n");
  EXPECT_EQ(std::ferror(stream), 0);
  std::fclose(stream);
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(out, "first 1\nAssertMacro\nlast\n");
}

}  // namespace
