// What the command line writes: events as text lines or, with --json, one compact JSON
// object per line on standard output; a progress bar (text mode on a terminal only); a
// question on standard error; errors as one line on standard error (and, with --json, as
// an "error" event on standard output too). Safe from any thread.
//
// Names, paths and messages in the lines come from other devices more often than not: every
// text line goes through escapeForDisplay, so that no peer can move the cursor, clear the
// screen or reorder the line, and every JSON line is valid JSON whatever bytes its strings
// hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <json/value.h>

namespace brindlow::cli {

// The speed of one transfer over the last few seconds, from (time, bytes done) samples.
class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;
  // Samples older than this (behind the newest) are dropped.
  static constexpr double kWindowSeconds = 5.0;

  void add(Clock::time_point at, uint64_t done);
  // Bytes per second over the window; nullopt until the samples span half a second. A
  // transfer that stopped shows its speed falling as the window fills with the same value.
  std::optional<double> bytesPerSecond() const;

 private:
  std::deque<std::pair<Clock::time_point, uint64_t>> mSamples;
};

class CliOutput {
 public:
  using Clock = std::chrono::steady_clock;

  // Writes to out and err; terminal() tells whether out is a terminal.
  explicit CliOutput(bool json = false, std::FILE* out = stdout, std::FILE* err = stderr);

  bool json() const { return mJson; }
  bool terminal() const { return mTerminal; }
  void setTerminal(bool terminal) { mTerminal = terminal; }
  // The terminal's width (the bar is fitted to it); 0 asks the terminal again.
  void setColumns(std::size_t columns) { mColumns = columns; }
  // The clock of the bar's speed and redraws (tests set their own).
  void setClock(std::function<Clock::time_point()> now) { mNow = std::move(now); }

  // An event: the JSON object (with "event" set to the name) or the text line, escaped.
  void event(const std::string& name, Json::Value fields, const std::string& text);
  // A text line (text mode only), escaped.
  void line(const std::string& text);
  // "brindlow: <text>" on standard error, escaped; with --json also an "error" event with
  // the text as "message" and the extra fields.
  void error(const std::string& text, Json::Value fields = Json::Value(Json::objectValue));

  // The progress of one transfer (key: the record), redrawn in place on one line with its
  // speed and time left; text mode on a terminal only. Redraws at most ten times a second.
  void progress(const std::string& key, const std::string& label, uint64_t done, uint64_t total);
  // The transfer ended: its bar's line is cleared.
  void endProgress(const std::string& key);

  // A question on standard error, left open (no line feed) until closePrompt; lines
  // printed meanwhile appear above it and the question is written again below them.
  void prompt(const std::string& text);
  // The question was answered (the terminal has moved to the next line) or, with
  // withdraw, taken back: its line is cleared.
  void closePrompt(bool withdraw);

  // "45 s", "3 min 05 s", "2 h 07 min".
  static std::string durationText(double seconds);
  // The bar's text in at most `columns` columns: the label (escaped, cut by display width),
  // the bar, the percentage, the sizes, the speed and the time left when known.
  static std::string barText(const std::string& label, uint64_t done, uint64_t total,
                             std::optional<double> bytesPerSecond, std::size_t columns);
  // The value as one line of compact JSON (no line feed). Strings are written as valid
  // UTF-8 whatever they hold: control and bidi characters as \u escapes, bytes of invalid
  // UTF-8 as the text "\xNN".
  static std::string jsonText(const Json::Value& value);

 private:
  struct Transfer {
    std::string label;
    uint64_t done = 0;
    uint64_t total = 0;
    TransferRate rate;
  };

  Clock::time_point now() const { return mNow ? mNow() : Clock::now(); }
  std::size_t columns() const;
  // Clears what stands on the current line (the bar, the open question) before a line.
  void clearLineLocked();
  // Writes the open question again below a line just printed.
  void restorePromptLocked();
  void drawBarLocked();
  void writeJsonLocked(const std::string& name, Json::Value fields);

  std::mutex mMutex;
  const bool mJson;
  std::FILE* const mOut;
  std::FILE* const mErr;
  bool mTerminal;
  std::size_t mColumns = 0;
  std::function<Clock::time_point()> mNow;
  std::map<std::string, Transfer> mTransfers;  // transfers under way, by key
  std::string mBarKey;                         // the one on the bar: the last heard of
  bool mBarShown = false;
  Clock::time_point mBarDrawn{};
  std::optional<std::string> mPrompt;  // the open question
};

}  // namespace brindlow::cli
