#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "app/cloud/BWAnalysiser.h"
#include "app/cloud/BWDataCollection.h"
#include "core/common/JsonUtils.h"
#include "platform/paths/AppHome.h"

namespace {

namespace fs = std::filesystem;

TEST(UsageReport, EventsAreAppendedAsOneJsonLineEach) {
  fs::path root = fs::temp_directory_path() / ("brindlow-usage-" + std::to_string(getpid()));
  fs::remove_all(root);
  platform::AppHome::setRoot(root);
  BWAnalysiser::eventLabel("open_suffix", "mp4\n\"quoted\"");
  BWDataCollection::transferShareTypeWithContentTypeWithSize(1, 2, 5000000000ull);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 25; ++j) BWAnalysiser::eventLabel("tick", "x");
    });
  }
  for (auto& t : threads) t.join();

  std::ifstream in(BWAnalysiser::logFile());
  std::vector<Json::Value> records;
  for (std::string line; std::getline(in, line);) {
    auto value = std::make_shared<Json::Value>();
    ASSERT_TRUE(parseJson(line, value)) << line;
    records.push_back(*value);
  }
  ASSERT_EQ(records.size(), 102u);
  EXPECT_EQ(records[0]["event"].asString(), "open_suffix");
  EXPECT_EQ(records[0]["label"].asString(), "mp4\n\"quoted\"");
  EXPECT_TRUE(records[0]["time"].isString());
  EXPECT_EQ(records[1]["event"].asString(), "transfer");
  EXPECT_EQ(records[1]["share_type"].asInt(), 1);
  EXPECT_EQ(records[1]["content_type"].asInt(), 2);
  EXPECT_EQ(records[1]["size"].asUInt64(), 5000000000ull);
  fs::remove_all(root);
}

}  // namespace
