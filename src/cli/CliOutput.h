// What the command line writes: events as text lines or, with --json, one compact JSON
// object per line on standard output; a progress bar (text mode on a terminal only);
// errors as one line on standard error. Safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <json/value.h>

namespace brindlow::cli {

class CliOutput {
 public:
  explicit CliOutput(bool json = false);

  bool json() const { return mJson; }
  bool terminal() const { return mTerminal; }
  void setTerminal(bool terminal) { mTerminal = terminal; }

  // An event: the JSON object (with "event" set to the name) or the text line.
  void event(const std::string& name, Json::Value fields, const std::string& text);
  // A plain line on standard output (JSON mode: an object line).
  void line(const std::string& text);
  // "brindlow: <text>" on standard error.
  void error(const std::string& text);
  // The progress bar of one transfer, redrawn in place; text mode on a terminal only.
  void progress(const std::string& label, uint64_t done, uint64_t total);

  // "12.3 MiB" and the like.
  static std::string sizeText(uint64_t bytes);
  // The bar text: label, 30 cells, percent, sizes.
  static std::string barText(const std::string& label, uint64_t done, uint64_t total);

 private:
  void endBarLocked();

  std::mutex mMutex;
  const bool mJson;
  bool mTerminal;
  bool mBarShown = false;
};

}  // namespace brindlow::cli
