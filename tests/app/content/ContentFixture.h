// An application home and resources folder of its own for each content test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "fixtures/TempDir.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"

class ContentFixture : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test runs with a home that
  // could not be made.
  void SetUp() override {
    ASSERT_TRUE(dir.valid());
    root = dir.path() / "home";
    platform::AppHome::setRoot(root);
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    resources = dir.path() / "resources";
    std::filesystem::create_directories(resources / "images");
    platform::Resources::setDirectory(resources);
    BWSetStringsFolder(std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");  // the English texts, whatever the locale
  }
  void TearDown() override {
    // The resources folder is a process-wide setting; left alone, it would point into a temporary
    // folder that goes away with this fixture.
    platform::Resources::setDirectory(std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources");
  }
  std::filesystem::path documents() const { return root / "Documents"; }
  // Gives a path beside the home, not inside it.
  std::filesystem::path at(const std::string& name) const { return dir.path() / name; }

  testing_support::TempDir dir;
  std::filesystem::path root;
  std::filesystem::path resources;
};
