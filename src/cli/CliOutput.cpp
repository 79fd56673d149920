#include "cli/CliOutput.h"

#include <sys/ioctl.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/foundation/text/BWString.h"
#include "core/common/DisplayText.h"
#include "core/common/JsonUtils.h"

namespace brindlow::cli {

namespace {

using sdk::common::cutToDisplayWidth;
using sdk::common::displayWidth;
using sdk::common::escapeForDisplay;

// Back to the start of the line and erase it: what a bar or a question leaves is gone
// before anything else is written there.
constexpr const char* kClearLine = "\r\033[K";
// A bar is redrawn at most this often; more would only cost the terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The widest label column of a bar.
constexpr std::size_t kMaxLabelColumns = 32;
// The narrowest label column, at the cost of the end of the line on narrow terminals.
constexpr std::size_t kMinLabelColumns = 12;
// What the percentage, sizes, speed and time left usually take, with room for a longer
// time left than this: "  50%  129.4 MB / 300.0 MB  327.6 MB/s  5 s left".
constexpr std::size_t kTypicalRightColumns = 51;

void appendJsonString(std::string* out, const std::string& text) {
  out->push_back('"');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto end = static_cast<int32_t>(text.size());
  int32_t pos = 0;
  char escape[16];
  while (pos < end) {
    const int32_t start = pos;
    UChar32 c = 0;
    U8_NEXT(bytes, pos, end, c);
    if (c < 0) {
      // Not UTF-8: the byte is shown as the terminal would show it, one byte at a time.
      pos = start + 1;
      std::snprintf(escape, sizeof escape, "\\\\x%02x", bytes[start]);
      *out += escape;
    } else if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (sdk::common::isControlOrBidi(static_cast<char32_t>(c))) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      *out += escape;
    } else {
      out->append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(pos - start));
    }
  }
  out->push_back('"');
}

void appendJson(std::string* out, const Json::Value& value) {
  switch (value.type()) {
    case Json::stringValue:
      appendJsonString(out, value.asString());
      break;
    case Json::arrayValue: {
      out->push_back('[');
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i > 0) out->push_back(',');
        appendJson(out, value[i]);
      }
      out->push_back(']');
      break;
    }
    case Json::objectValue: {
      out->push_back('{');
      bool first = true;
      for (const std::string& name : value.getMemberNames()) {
        if (!first) out->push_back(',');
        first = false;
        appendJsonString(out, name);
        out->push_back(':');
        appendJson(out, value[name]);
      }
      out->push_back('}');
      break;
    }
    default: {
      // Numbers, booleans and null hold no text of anyone's.
      std::string scalar = jsonToString(value);
      while (!scalar.empty() && scalar.back() == '\n') scalar.pop_back();
      *out += scalar;
      break;
    }
  }
}

}  // namespace

// --- TransferRate ------------------------------------------------------------------------------

void TransferRate::add(Clock::time_point at, uint64_t done) {
  // A transfer that starts over (a retry from byte 0) starts its speed over too.
  if (!mSamples.empty() && done < mSamples.back().second) mSamples.clear();
  mSamples.emplace_back(at, done);
  const auto window = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(kWindowSeconds));
  while (mSamples.size() > 2 && at - mSamples.front().first > window) mSamples.pop_front();
}

std::optional<double> TransferRate::bytesPerSecond() const {
  if (mSamples.size() < 2) return std::nullopt;
  const double seconds =
      std::chrono::duration<double>(mSamples.back().first - mSamples.front().first).count();
  if (seconds < 0.5) return std::nullopt;
  return static_cast<double>(mSamples.back().second - mSamples.front().second) / seconds;
}

// --- CliOutput ---------------------------------------------------------------------------------

CliOutput::CliOutput(bool json, std::FILE* out, std::FILE* err)
    : mJson(json), mOut(out), mErr(err), mTerminal(::isatty(::fileno(out)) == 1) {}

std::size_t CliOutput::columns() const {
  if (mColumns > 0) return mColumns;
  winsize size{};
  if (::ioctl(::fileno(mOut), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* text = std::getenv("COLUMNS")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0 && value < 10000) return static_cast<std::size_t>(value);
  }
  return 80;
}

void CliOutput::clearLineLocked() {
  if (mBarShown) {
    std::fputs(kClearLine, mOut);
    std::fflush(mOut);
    mBarShown = false;
    // Drawn again at the next report, whenever it comes.
    mBarDrawn = {};
  }
  if (mPrompt) {
    std::fputs(kClearLine, mErr);
    std::fflush(mErr);
  }
}

void CliOutput::restorePromptLocked() {
  if (!mPrompt) return;
  std::fputs(mPrompt->c_str(), mErr);
  std::fflush(mErr);
}

void CliOutput::writeJsonLocked(const std::string& name, Json::Value fields) {
  if (!fields.isObject()) fields = Json::Value(Json::objectValue);
  fields["event"] = name;
  const std::string text = jsonText(fields) + "\n";
  std::fputs(text.c_str(), mOut);
  std::fflush(mOut);
}

void CliOutput::event(const std::string& name, Json::Value fields, const std::string& text) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mJson) {
    writeJsonLocked(name, std::move(fields));
    return;
  }
  if (text.empty()) return;
  clearLineLocked();
  std::fprintf(mOut, "%s\n", escapeForDisplay(text).c_str());
  std::fflush(mOut);
  restorePromptLocked();
}

void CliOutput::line(const std::string& text) {
  if (mJson) return;
  std::lock_guard<std::mutex> lock(mMutex);
  clearLineLocked();
  std::fprintf(mOut, "%s\n", escapeForDisplay(text).c_str());
  std::fflush(mOut);
  restorePromptLocked();
}

void CliOutput::error(const std::string& text, Json::Value fields) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mJson) {
    if (!fields.isObject()) fields = Json::Value(Json::objectValue);
    fields["message"] = text;
    writeJsonLocked("error", std::move(fields));
  }
  clearLineLocked();
  std::fprintf(mErr, "brindlow: %s\n", escapeForDisplay(text).c_str());
  std::fflush(mErr);
  restorePromptLocked();
}

void CliOutput::progress(const std::string& key, const std::string& label, uint64_t done,
                         uint64_t total) {
  if (mJson || !mTerminal) return;
  std::lock_guard<std::mutex> lock(mMutex);
  const Clock::time_point at = now();
  Transfer& transfer = mTransfers[key];
  transfer.label = label;
  transfer.done = done;
  transfer.total = total;
  transfer.rate.add(at, done);
  const bool switched = key != mBarKey;
  if (!switched && mBarShown && at - mBarDrawn < kRedrawInterval && done < total) return;
  mBarKey = key;
  mBarDrawn = at;
  drawBarLocked();
}

void CliOutput::drawBarLocked() {
  // An open question keeps its line; the bar waits for the answer.
  if (mPrompt) return;
  auto it = mTransfers.find(mBarKey);
  if (it == mTransfers.end()) return;
  const Transfer& t = it->second;
  // One column stays free: a line that fills the last column wraps on some terminals.
  const std::size_t width = columns() > 1 ? columns() - 1 : 1;
  const std::string text = barText(t.label, t.done, t.total, t.rate.bytesPerSecond(), width);
  std::fprintf(mOut, "\r%s\033[K", text.c_str());
  std::fflush(mOut);
  mBarShown = true;
}

void CliOutput::endProgress(const std::string& key) {
  std::lock_guard<std::mutex> lock(mMutex);
  mTransfers.erase(key);
  if (key != mBarKey) return;
  mBarKey.clear();
  if (mBarShown) {
    std::fputs(kClearLine, mOut);
    std::fflush(mOut);
    mBarShown = false;
  }
}

void CliOutput::prompt(const std::string& text) {
  std::lock_guard<std::mutex> lock(mMutex);
  clearLineLocked();
  mPrompt = escapeForDisplay(text) + " [y/N] ";
  restorePromptLocked();
}

void CliOutput::closePrompt(bool withdraw) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mPrompt) return;
  if (withdraw) {
    std::fputs(kClearLine, mErr);
    std::fflush(mErr);
  }
  mPrompt.reset();
}

std::string CliOutput::durationText(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  // Beyond a few days a figure says nothing more than "long".
  if (seconds > 99 * 3600.0) return "over 99 h";
  const auto whole = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lu s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lu min %02lu s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lu h %02lu min", whole / 3600, (whole % 3600) / 60);
  }
  return text;
}

std::string CliOutput::barText(const std::string& label, uint64_t done, uint64_t total,
                               std::optional<double> bytesPerSecond, std::size_t columns) {
  const uint64_t shown = done > total ? total : done;
  const int percent = total > 0 ? static_cast<int>(static_cast<double>(shown) * 100.0 /
                                                   static_cast<double>(total))
                                : 100;
  char head[16];
  std::snprintf(head, sizeof head, " %3d%%", percent);
  std::string right = std::string(head) + "  " + BWString::stringOfFileSize(shown) + " / " +
                      BWString::stringOfFileSize(total);
  if (bytesPerSecond) {
    right += "  " + BWString::stringOfFileSize(static_cast<uint64_t>(*bytesPerSecond)) + "/s";
    if (shown < total && *bytesPerSecond >= 1) {
      // Rounded up: "0 s left" would say it is over.
      const double left = std::ceil(static_cast<double>(total - shown) / *bytesPerSecond);
      right += "  " + durationText(left) + " left";
    }
  }
  const std::size_t cells = columns >= 120 ? 30 : columns >= 100 ? 20 : columns >= 70 ? 10 : 0;
  std::string bar;
  if (cells > 0) {
    const auto filled = static_cast<std::size_t>(percent) * cells / 100;
    bar = " [" + std::string(filled, '#') + std::string(cells - filled, '-') + "]";
  }
  // The label's column keeps its width as the speed and the time left come and go, so that
  // the bar does not jump; what does not fit is cut from the end.
  const std::size_t fixed = bar.size() + std::max(right.size(), kTypicalRightColumns);
  const std::size_t labelColumns = std::min(
      kMaxLabelColumns, columns > fixed + kMinLabelColumns ? columns - fixed : kMinLabelColumns);
  std::string name = cutToDisplayWidth(escapeForDisplay(label), labelColumns);
  name.append(labelColumns - std::min(labelColumns, displayWidth(name)), ' ');
  // Whatever did not fit goes from the end: the line never wraps.
  return cutToDisplayWidth(name + bar + right, columns);
}

std::string CliOutput::jsonText(const Json::Value& value) {
  std::string out;
  appendJson(&out, value);
  return out;
}

}  // namespace brindlow::cli
