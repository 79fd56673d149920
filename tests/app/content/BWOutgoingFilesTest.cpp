#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWOutgoingFiles.h"
#include "app/content/ContentFixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class OutgoingFiles : public ContentFixture {};

// A file inside Documents is offered where it is, under its stored path and typed by its
// extension (a package goes as a plain file); nothing is staged for it.
TEST_F(OutgoingFiles, FilesInTheHomeAreOfferedInPlaceTypedByExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"a.JPG", "photo"}, {"b.mp3", "music"}, {"c.mov", "video"},
               {"d.vcf", "contact"}, {"e.apk", "file"}, {"f.pdf", "file"}, {"noext", "file"}};
  BWOutgoingFiles outgoing;
  for (const Case& c : cases) {
    writeText(documents() / c.name, "x");
    std::string error;
    auto objects = outgoing.objectsOfPaths({(documents() / c.name).string()}, &error);
    ASSERT_EQ(objects.size(), 1u) << c.name << ": " << error;
    auto item = std::dynamic_pointer_cast<BWFileItem>(objects[0]);
    ASSERT_TRUE(item) << c.name;
    EXPECT_EQ(item->filePath(), std::string("NSDocumentDirectory:/") + c.name);
    EXPECT_EQ(item->data1(), std::optional<std::string>(c.type)) << c.name;
  }
  EXPECT_FALSE(fs::exists(outgoing.stagingFolder()));
}

// What lies outside the home is linked below the staging folder, one numbered folder per
// path so equal names do not meet; a folder leaves its hidden entries behind; the staging
// folder goes away with the object while the user's files stay.
TEST_F(OutgoingFiles, PathsOutsideTheHomeAreStagedAndCleanedUp) {
  writeText(at("one/same.txt"), "1");
  writeText(at("two/same.txt"), "2");
  writeText(at("album/p.png"), "p");
  writeText(at("album/.hidden"), "h");
  writeText(at("album/.cache/c.bin"), "c");
  fs::path staging;
  {
    BWOutgoingFiles outgoing;
    staging = outgoing.stagingFolder();
    ASSERT_EQ(staging.parent_path(), platform::AppHome::tmp() / "outgoing");
    std::string error;
    auto objects = outgoing.objectsOfPaths(
        {at("one/same.txt").string(), at("two/same.txt").string(), at("album/").string()},
        &error);
    ASSERT_EQ(objects.size(), 3u) << error;
    EXPECT_EQ(readText(staging / "0" / "same.txt"), "1");
    EXPECT_EQ(readText(staging / "1" / "same.txt"), "2");
    auto folder = std::dynamic_pointer_cast<BWFolder>(objects[2]);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->filePath(), (staging / "2" / "album").string());
    EXPECT_TRUE(fs::exists(staging / "2" / "album" / "p.png"));
    EXPECT_FALSE(fs::exists(staging / "2" / "album" / ".hidden"));
    EXPECT_FALSE(fs::exists(staging / "2" / "album" / ".cache"));
    EXPECT_EQ(std::dynamic_pointer_cast<BWFileItem>(objects[0])->data1(),
              std::optional<std::string>("file"));
  }
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(readText(at("one/same.txt")), "1");
  EXPECT_TRUE(fs::exists(at("album/.hidden")));
}

TEST_F(OutgoingFiles, AMissingPathIsAnErrorAndNothingIsOffered) {
  writeText(at("here.txt"), "x");
  BWOutgoingFiles outgoing;
  std::string error;
  auto objects =
      outgoing.objectsOfPaths({at("here.txt").string(), at("gone.txt").string()}, &error);
  EXPECT_TRUE(objects.empty());
  EXPECT_EQ(error, "no such file or folder: " + at("gone.txt").string());
}

}  // namespace
