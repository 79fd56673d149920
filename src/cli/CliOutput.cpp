#include "cli/CliOutput.h"

#include <unistd.h>

#include <cstdio>

#include "core/common/JsonUtils.h"

namespace brindlow::cli {

CliOutput::CliOutput(bool json) : mJson(json), mTerminal(::isatty(STDOUT_FILENO) == 1) {}

void CliOutput::endBarLocked() {
  if (!mBarShown) return;
  std::fputs("\n", stdout);
  mBarShown = false;
}

void CliOutput::event(const std::string& name, Json::Value fields, const std::string& text) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mJson) {
    if (!fields.isObject()) fields = Json::Value(Json::objectValue);
    fields["event"] = name;
    std::string compact = jsonToString(fields);
    while (!compact.empty() && compact.back() == '\n') compact.pop_back();
    std::fprintf(stdout, "%s\n", compact.c_str());
  } else {
    if (text.empty()) return;
    endBarLocked();
    std::fprintf(stdout, "%s\n", text.c_str());
  }
  std::fflush(stdout);
}

void CliOutput::line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mMutex);
  endBarLocked();
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void CliOutput::error(const std::string& text) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mBarShown) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    mBarShown = false;
  }
  std::fprintf(stderr, "brindlow: %s\n", text.c_str());
  std::fflush(stderr);
}

void CliOutput::progress(const std::string& label, uint64_t done, uint64_t total) {
  if (mJson || !mTerminal) return;
  std::lock_guard<std::mutex> lock(mMutex);
  std::fprintf(stdout, "\r%s", barText(label, done, total).c_str());
  std::fflush(stdout);
  mBarShown = true;
}

std::string CliOutput::sizeText(uint64_t bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof(units) / sizeof(units[0])) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof(text), "%.1f %s", value, units[unit]);
  }
  return text;
}

std::string CliOutput::barText(const std::string& label, uint64_t done, uint64_t total) {
  constexpr int kCells = 30;
  const uint64_t shown = total > 0 && done > total ? total : done;
  const int percent = total > 0 ? static_cast<int>(shown * 100 / total) : 0;
  const int filled = percent * kCells / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kCells - filled), ' ');
  std::string name = label.size() > 32 ? label.substr(0, 29) + "..." : label;
  char text[160];
  std::snprintf(text, sizeof(text), "%-32s [%s] %3d%% %s / %s", name.c_str(), bar.c_str(), percent,
                sizeText(shown).c_str(), sizeText(total).c_str());
  return text;
}

}  // namespace brindlow::cli
