#include "core/common/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/LogCapture.h"

using testing_support::LogCapture;

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string threadField() {
  char text[32];
  snprintf(text, sizeof text, "%06ld", static_cast<long>(pthread_self()));
  return text;
}

}  // namespace

// The console sink at level W prints warnings and errors only, each as one line of
// "time-level-thread-tag-message" with the local time of the message.
TEST(LogConsole, PrintsWarningsAndErrorsInTheLineFormat) {
  ConsoleLogger console(LOG_WARN);
  testing::internal::CaptureStdout();
  LogMgr::addLogger(&console);
  time_t before = time(nullptr);
  LogMgr::trace("Pipe", "trace %d", 0);
  LogMgr::debug("Pipe", "debug %d", 1);
  LogMgr::info("Pipe", "info %d", 2);
  LogMgr::trace(LOG_MODULE_CHANNEL, "Pipe", "module trace");
  LogMgr::debug(LOG_MODULE_CHANNEL, "Pipe", "module debug");
  LogMgr::warn("Pipe", "warn %d %s", 3, "w");
  LogMgr::error("MessageChannel", "error %d", 4);
  time_t after = time(nullptr);
  LogMgr::removeLogger(&console);
  std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStdout());

  ASSERT_EQ(lines.size(), 2u);
  const std::regex format(
      R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})-( {4}[A-Z])-(\d{6,})-( *\S+)-(.*)$)");
  struct Expected {
    const char* level;
    const char* tag;
    const char* message;
  } expected[] = {{"    W", "                Pipe", "warn 3 w"},
                  {"    E", "      MessageChannel", "error 4"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, format));
    EXPECT_EQ(m[8].str(), expected[i].level);
    EXPECT_EQ(m[9].str(), threadField());
    EXPECT_EQ(m[10].str(), expected[i].tag);
    EXPECT_EQ(m[11].str(), expected[i].message);
    // The time fields are the local time of the call: month and year not shifted.
    struct tm parts {};
    parts.tm_year = std::stoi(m[1]) - 1900;
    parts.tm_mon = std::stoi(m[2]) - 1;
    parts.tm_mday = std::stoi(m[3]);
    parts.tm_hour = std::stoi(m[4]);
    parts.tm_min = std::stoi(m[5]);
    parts.tm_sec = std::stoi(m[6]);
    parts.tm_isdst = -1;
    time_t printed = mktime(&parts);
    EXPECT_GE(printed, before - 1);
    EXPECT_LE(printed, after + 1);
  }
}

// Which entry points reach a sink of a given level, and with which letter.
TEST(LogLevels, SinkLevelFiltersEveryEntryPoint) {
  struct Case {
    const char* name;
    void (*emit)();
    const char* letter;
  } cases[] = {
      {"trace", [] { LogMgr::trace("T", "m"); }, "    T"},
      {"debug", [] { LogMgr::debug("T", "m"); }, "    D"},
      {"info", [] { LogMgr::info("T", "m"); }, "    I"},
      {"warn", [] { LogMgr::warn("T", "m"); }, "    W"},
      {"error", [] { LogMgr::error("T", "m"); }, "    E"},
      {"module trace", [] { LogMgr::trace(LOG_MODULE_DISCOVERY, "T", "m"); }, "    T"},
      {"module debug", [] { LogMgr::debug(LOG_MODULE_DOWNLOAD, "T", "m"); }, "    D"},
  };
  const int levelOf[] = {LOG_TRACE, LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR, LOG_TRACE, LOG_DEBUG};
  for (int sinkLevel : {LOG_TRACE, LOG_WARN, LOG_FATAL}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(cases[i].name) + " at sink level " + std::to_string(sinkLevel));
      LogCapture capture(sinkLevel);
      cases[i].emit();
      std::vector<std::string> lines = capture.lines();
      if (levelOf[i] >= sinkLevel) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("-") + cases[i].letter + "-"), std::string::npos);
      } else {
        EXPECT_TRUE(lines.empty());
      }
    }
  }
}

// The manager's minimum level is the lowest level of its sinks, so that callers may skip
// building what no sink would print; it follows sinks added and removed.
TEST(LogLevels, MinimumLevelFollowsTheSinks) {
  const int before = LogMgr::minimumLevel();
  {
    LogCapture debug(LOG_DEBUG);
    EXPECT_EQ(LogMgr::minimumLevel(), std::min(before, static_cast<int>(LOG_DEBUG)));
    {
      LogCapture trace(LOG_TRACE);
      EXPECT_EQ(LogMgr::minimumLevel(), LOG_TRACE);
    }
    EXPECT_EQ(LogMgr::minimumLevel(), std::min(before, static_cast<int>(LOG_DEBUG)));
    // A message below every sink is dropped before it is formatted: its arguments are not
    // read (a %s of an invalid pointer would crash).
    if (LogMgr::minimumLevel() > LOG_TRACE) {
      LogMgr::trace("T", "%s", reinterpret_cast<const char*>(1));
    }
    EXPECT_TRUE(debug.lines().empty());
  }
  EXPECT_EQ(LogMgr::minimumLevel(), before);
}

TEST(LogFormat, LongMessageIsCutTo16383Bytes) {
  LogCapture capture;
  std::string longText(20000, 'x');
  longText[16382] = 'y';  // the last byte that survives
  LogMgr::info("Tag", "%s", longText.c_str());
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  std::string marker = "-                 Tag-";
  std::size_t at = lines[0].find(marker);
  ASSERT_NE(at, std::string::npos);
  std::string message = lines[0].substr(at + marker.size());
  EXPECT_EQ(message.size(), 16383u);
  EXPECT_EQ(message.back(), 'y');
}

TEST(LogFormat, NullTagAndLongTag) {
  LogCapture capture;
  LogMgr::warn(nullptr, "no tag");
  std::string longTag(30, 't');
  LogMgr::warn(longTag.c_str(), "long tag");
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("-" + std::string(20, ' ') + "-no tag"), std::string::npos) << lines[0];
  // Longer tags are printed whole.
  EXPECT_NE(lines[1].find("-" + longTag + "-long tag"), std::string::npos) << lines[1];
}

TEST(LogFormat, NullFormatIsDropped) {
  LogCapture capture;
  const char* noFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  LogMgr::error("Tag", noFormat);
#pragma GCC diagnostic pop
  EXPECT_TRUE(capture.lines().empty());
}

// An assertion that holds says nothing; one that does not names its invariant, the text of
// its condition and its place in the source tree, and execution goes on.
TEST(LogAssertion, ReportsTheInvariantTheConditionAndThePlace) {
  LogCapture capture;
  const int* header = nullptr;
  const int size = 3;
  EXPECT_TRUE(BW_ASSERT(size > 0, "a size is positive"));
  EXPECT_FALSE(BW_ASSERT(header != nullptr && size > 0, "a header is written into a buffer"));
  const int line = __LINE__ - 1;
  BW_ASSERT_NOT_REACHED("only item records hold an item");
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string prefix = "-    E-" + threadField() + "-     AssertionFailed-";
  EXPECT_NE(lines[0].find(prefix + "a header is written into a buffer: (header != nullptr && "
                                   "size > 0) does not hold, at tests/core/common/LogTest.cpp:" +
                          std::to_string(line)),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(prefix + "only item records hold an item: (this point is not "
                                   "reached) does not hold, at tests/core/common/LogTest.cpp:"),
            std::string::npos)
      << lines[1];
}

namespace {
// A sink the test adds and removes by hand: these tests are of the manager's list of sinks
// itself (its references, filters and flushes), which a capture's own registration would hide.
class ListSink : public ILogger {
 public:
  explicit ListSink(bool autoFlush = false) : ILogger(LOG_TRACE, autoFlush) {}
  void write(const char* line) override { lines.emplace_back(line); }
  std::size_t count(const std::string& text) const {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  bool contains(const std::string& text) const { return count(text) > 0; }
  std::vector<std::string> lines;
};
}  // namespace

TEST(LogSinks, SameSinkAddedTwicePrintsTwice) {
  ListSink sink;
  LogMgr::addLogger(&sink);
  LogMgr::addLogger(&sink);
  EXPECT_EQ(sink.referenceCount(), 2);
  LogMgr::warn("Tag", "once");
  LogMgr::removeLogger(&sink);
  EXPECT_EQ(sink.referenceCount(), 1);
  LogMgr::warn("Tag", "after one removal");
  LogMgr::removeLogger(&sink);
  EXPECT_EQ(sink.referenceCount(), 0);
  LogMgr::warn("Tag", "after both removals");
  EXPECT_EQ(sink.count("once"), 2u);
  EXPECT_EQ(sink.count("after one removal"), 1u);
  EXPECT_EQ(sink.count("after both removals"), 0u);
  LogMgr::addLogger(nullptr);  // ignored
}

namespace {
// Accepts tags other than "Quiet" and modules other than 2; counts flushes.
class FilteringSink : public ListSink {
 public:
  explicit FilteringSink(bool autoFlush) : ListSink(autoFlush) {}
  int acceptTag(const char* tag) override { return std::string(tag) == "Quiet" ? 0 : 1; }
  int acceptModule(int module, const char*) override { return module == 2 ? 0 : 1; }
  void flush() override { ++flushes; }
  int flushes = 0;
};

class ThrowingSink : public ILogger {
 public:
  ThrowingSink() : ILogger(LOG_TRACE, false) {}
  void write(const char*) override { throw std::runtime_error("sink failure"); }
};
}  // namespace

TEST(LogSinks, TagFilterForPlainFormsModuleFilterForModuleForms) {
  for (bool autoFlush : {false, true}) {
    FilteringSink sink(autoFlush);
    LogMgr::addLogger(&sink);
    LogMgr::info("Quiet", "plain quiet");
    LogMgr::info("Loud", "plain loud");
    LogMgr::debug(2, "Loud", "module two");
    LogMgr::debug(1, "Quiet", "module one");
    LogMgr::removeLogger(&sink);
    EXPECT_FALSE(sink.contains("plain quiet"));
    EXPECT_TRUE(sink.contains("plain loud"));
    EXPECT_FALSE(sink.contains("module two"));
    EXPECT_TRUE(sink.contains("module one"));  // the module form does not ask acceptTag
    EXPECT_EQ(sink.flushes, autoFlush ? 2 : 0);
  }
}

TEST(LogSinks, FailingSinkDoesNotReachTheCallerOrBlockLaterMessages) {
  ThrowingSink bad;
  LogCapture capture;
  LogMgr::addLogger(&bad);
  EXPECT_NO_THROW(LogMgr::error("Tag", "first"));
  EXPECT_NO_THROW(LogMgr::error("Tag", "second"));
  LogMgr::removeLogger(&bad);
  EXPECT_EQ(capture.count("first"), 1u);
  EXPECT_EQ(capture.count("second"), 1u);
}
