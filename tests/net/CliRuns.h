// Helpers of the tests that run the `brindlow` binary: the events a `--json` run writes (one
// JSON object per line, its kind in "event"), and the files they send.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NetNs.h"
#include "core/common/JsonUtils.h"
#include "fixtures/TempDir.h"

namespace brindlow::test {

// The JSON objects among the lines (other lines are skipped).
inline std::vector<Json::Value> events(const std::vector<std::string>& lines) {
  std::vector<Json::Value> out;
  for (const std::string& line : lines) {
    auto json = std::make_shared<Json::Value>();
    if (parseJson(line, json) && json->isObject()) out.push_back(*json);
  }
  return out;
}

// The events of one kind, in order.
inline std::vector<Json::Value> named(const std::vector<Json::Value>& all,
                                      const std::string& name) {
  std::vector<Json::Value> out;
  for (const Json::Value& e : all) {
    if (e["event"].asString() == name) out.push_back(e);
  }
  return out;
}

inline std::vector<Json::Value> named(const std::vector<std::string>& lines,
                                      const std::string& name) {
  return named(events(lines), name);
}

// The lines as one text, for failure messages.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Reads the child's lines until one is the event wanted; every line read is appended.
inline bool waitForEvent(NsChild& child, const std::string& name, std::vector<std::string>* lines,
                         std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string line;
  while (std::chrono::steady_clock::now() < end) {
    if (!child.readLine(&line, std::chrono::milliseconds(200))) continue;
    lines->push_back(line);
    auto json = std::make_shared<Json::Value>();
    if (parseJson(line, json) && (*json)["event"].asString() == name) return true;
  }
  return false;
}

inline std::string fileBytes(const std::filesystem::path& path) {
  return testing_support::readText(path);
}

// A file of pseudo-random bytes, the same for the same seed.
inline void writeRandom(const std::filesystem::path& path, std::size_t size, unsigned seed) {
  std::filesystem::create_directories(path.parent_path());
  std::mt19937_64 random(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(8192);
  std::size_t left = size;
  while (left > 0) {
    for (auto& word : block) word = random();
    const std::size_t n = std::min(left, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace brindlow::test
