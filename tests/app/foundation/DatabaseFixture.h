// A fresh application home for each test, with the process's database agent reopened on it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/foundation/database/BWDatabaseAgent.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"

namespace brindlow_test {

namespace fs = std::filesystem;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    mRoot = fs::temp_directory_path() /
            ("brindlow-db-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(mRoot);
    fs::create_directories(mRoot);
    platform::AppHome::setRoot(mRoot);
    platform::Resources::setDirectory(BRINDLOW_SOURCE_DIR "/resources");
    agent().setBusyTimeout(20);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }

  // Opens the database of the current home; most tests call it first.
  void open() { ASSERT_TRUE(agent().reopen()) << BWDatabaseAgent::lastError().message; }

  static BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }
  static fs::path dbPath() { return platform::AppHome::applicationSupport() / "brindlow.db"; }

  // Runs the sqlite3 command-line tool on a database file and answers what it printed.
  static std::string sqlite3(const fs::path& file, const std::string& sql) {
    auto quote = [](const std::string& text) {
      std::string quoted = "'";
      for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return quoted + "'";
    };
    // The program may hold a write lock for a moment while the tool reads: wait for it.
    std::string command = "sqlite3 -batch -cmd '.timeout 10000' " + quote(file.string()) + " " +
                          quote(sql) + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
      pclose(pipe);
    }
    return output;
  }

  // Runs one statement on the database thread.
  static bool exec(const std::string& sql, const BWDbArgs& args = {}) {
    bool ok = false;
    agent().syncExecuteBlock([&] { ok = BWDatabaseAgent::sharedDatabase()->executeUpdate(sql, args); });
    return ok;
  }

  // The first column of the first row of a query, as a number (-1 when there is no row).
  static int64_t queryNumber(const std::string& sql, const BWDbArgs& args = {}) {
    int64_t value = -1;
    agent().syncExecuteBlock([&] {
      BWResultSet rs = BWDatabaseAgent::sharedDatabase()->executeQuery(sql, args);
      if (rs.next()) value = rs.longLongIntForColumn("n");
    });
    return value;
  }

  fs::path mRoot;
};

}  // namespace brindlow_test
