#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/content/BWContentContainer.h"
#include "app/content/BWContentItemReader.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWOutgoingFiles.h"
#include "app/content/ContentFixture.h"
#include "app/foundation/system/BWPickedSources.h"
#include "core/channel/share/ShareCollection.h"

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
  EXPECT_FALSE(fs::exists(platform::AppHome::tmp() / "outgoing"));
}

// What lies outside the home is offered where it lies, copied nowhere: under a name of its
// pick that is the same in every run (a receiver resumes by it) and tells nothing of the path;
// equal names from different folders stay apart. A folder leaves out its hidden entries and
// links and says how many; a link the user names is followed and keeps its own name.
TEST_F(OutgoingFiles, PathsOutsideTheHomeAreOfferedWhereTheyLieUnderStableNames) {
  writeText(at("one/same.txt"), "1");
  writeText(at("two/same.txt"), "2");
  writeText(at("album/p.png"), "p");
  writeText(at("album/.hidden"), "h");
  writeText(at("album/.cache/c.bin"), "c");
  fs::create_symlink(at("one/same.txt"), at("album/alias.txt"));
  fs::create_symlink(at("two/same.txt"), at("link-to-two.txt"));
  BWOutgoingFiles outgoing;
  std::string error;
  auto objects = outgoing.objectsOfPaths({at("one/same.txt").string(), at("two/same.txt").string(),
                                          at("album/").string(), at("link-to-two.txt").string()},
                                         &error);
  ASSERT_EQ(objects.size(), 4u) << error;
  auto one = std::dynamic_pointer_cast<BWFileItem>(objects[0]);
  auto two = std::dynamic_pointer_cast<BWFileItem>(objects[1]);
  auto folder = std::dynamic_pointer_cast<BWFolder>(objects[2]);
  auto link = std::dynamic_pointer_cast<BWFileItem>(objects[3]);
  ASSERT_TRUE(one && two && folder && link);
  for (const auto& object : objects) {
    const std::string id = object->contentId().value_or(object->filePath().value_or(""));
    SCOPED_TRACE(id);
    EXPECT_EQ(id.rfind(BWPickedSources::kBase, 0), 0u);
    EXPECT_EQ(id.find(dir.path().string()), std::string::npos) << "a path of this device";
  }
  EXPECT_NE(one->contentId(), two->contentId());
  EXPECT_EQ(one->name(), std::optional<std::string>("same.txt"));
  EXPECT_EQ(link->name(), std::optional<std::string>("link-to-two.txt"));
  EXPECT_EQ(one->fileSize(), 1u);
  EXPECT_EQ(BWUtils::absolutePath(*one->filePath()), fs::canonical(at("one/same.txt")).string());
  EXPECT_EQ(BWUtils::absolutePath(*link->filePath()), fs::canonical(at("two/same.txt")).string());
  EXPECT_EQ(folder->name(), std::optional<std::string>("album"));
  // Read where they lie, as a peer's download reads them; what the folder left out is not.
  auto read = [](const std::string& stored) {
    auto item = BWFileItem::initWithFilePathToRead(stored);
    BWContentItemReader reader(item, false, 0, 1024);
    if (reader.open() != 0) return std::string("(refused)");
    std::string bytes;
    while (auto block = reader.readDataWithOffset(nullptr, nullptr)) {
      if (block->empty()) break;
      bytes.append(block->begin(), block->end());
    }
    return bytes;
  };
  EXPECT_EQ(read(*one->filePath()), "1");
  EXPECT_EQ(read(*link->filePath()), "2");
  EXPECT_EQ(read(*folder->filePath() + "/p.png"), "p");
  EXPECT_EQ(read(*folder->filePath() + "/.hidden"), "(refused)");
  EXPECT_EQ(read(*folder->filePath() + "/../one/same.txt"), "(refused)");
  ASSERT_EQ(outgoing.folders().size(), 1u);
  const BWOutgoingFiles::FolderFacts& facts = outgoing.folders()[0];
  EXPECT_EQ(facts.name, "album");
  EXPECT_EQ(facts.files, 1);
  EXPECT_EQ(facts.bytes, 1);
  EXPECT_EQ(facts.hidden, 2);
  EXPECT_EQ(facts.links, 1);
  // Nothing was copied into the home.
  EXPECT_FALSE(fs::exists(platform::AppHome::tmp() / "outgoing"));

  // Named again (another run), each keeps its name.
  BWPickedSources::clear();
  BWOutgoingFiles again;
  auto second = again.objectsOfPaths({at("two/same.txt").string()}, &error);
  ASSERT_EQ(second.size(), 1u) << error;
  EXPECT_EQ(second[0]->contentId(), two->contentId());
}

// A peer takes no folder of 5,000 files or more: said with the real count before anything is
// offered, and the folder's subfolders are suggested.
TEST_F(OutgoingFiles, AFolderOfTooManyFilesIsRefusedWithItsCount) {
  fs::create_directories(at("huge/a"));
  for (int i = 0; i < sdk::channel::kMaxCollectionItems + 2; ++i) {
    std::ofstream(at("huge/a/f" + std::to_string(i)));
  }
  BWOutgoingFiles outgoing;
  std::string error;
  EXPECT_TRUE(outgoing.objectsOfPaths({at("huge").string()}, &error).empty());
  EXPECT_NE(error.find(std::to_string(sdk::channel::kMaxCollectionItems + 2) + " files"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("subfolders"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(outgoing.objectsOfPaths({at("huge/a/f1").string()}, &error).size(), 1u) << error;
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
