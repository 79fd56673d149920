/*
 * Lays out a small photo library in a temporary folder and checks what photoLibraryObjects makes
 * of photo, video and album options: a list of objects, or none and one line of error. The home
 * root and the library folder are set through static calls, so both come before the loader is
 * made. The loader serves to learn one asset's id, which the table of cases then uses next to
 * plain names.
 */
#include "cli/PhotoLibraryItems.h"

#include <gtest/gtest.h>

#include "app/content/BWContentContainer.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using brindlow::cli::CommandLine;
using brindlow::cli::photoLibraryObjects;

namespace {

// What `send` makes of its library options, over a library where two photos share a name.
TEST(PhotoLibraryItems, NamesIdsAndAlbumsOrOneLineOfError) {
  testing_support::TempDir dir;
  platform::AppHome::setRoot(dir.path() / "home");
  ASSERT_TRUE(platform::AppHome::ensureFolders());
  const fs::path lib = dir.path() / "lib";
  const auto jpeg = *testing_support::splitPicture(8, 8).encodeJpeg(80);
  testing_support::writeBytes(lib / "Trip" / "a.jpg", jpeg);
  testing_support::writeBytes(lib / "Home" / "a.jpg", jpeg);
  testing_support::writeBytes(lib / "b.jpg", jpeg);
  // Plain text is enough here: the cases below only need the file to be listed as a video, not
  // decoded.
  testing_support::writeText(lib / "Trip" / "clip.mp4", "video bytes");
  BWAssetsLoader::setLibraryFolderOverride(lib.string());

  auto loader = brindlow::cli::photoLibraryLoader();
  // The library assigns the id, so it has to be read from a listing before the table can name it.
  std::string bId;
  for (const auto& group : loader->loadGroupsType(BWAssetsLoader::kKindPhotos)) {
    for (const auto& child : group->children()) {
      auto item = std::static_pointer_cast<BWAssetItem>(child);
      if (item->name() == "b.jpg") bId = item->asset()->asset.id;
    }
  }
  ASSERT_FALSE(bId.empty());

  struct Case {
    std::vector<std::string> photos, videos, albums;
    std::vector<std::string> names;  // of the objects, in order; empty: an error
    std::string error;
  };
  // Photos come before videos, and repeats are kept: b.jpg asked for once by name and once by id
  // gives two objects, then clip.mp4.
  const Case cases[] = {
      {{"b.jpg", bId}, {"clip.mp4"}, {}, {"b.jpg", "b.jpg", "clip.mp4"}, ""},
      {{"a.jpg"}, {}, {}, {}, "2 photos are named a.jpg: give the asset id (brindlow library)"},
      {{"c.jpg"}, {}, {}, {}, "no photo named c.jpg in the photo library"},
      {{}, {"b.jpg"}, {}, {}, "no video named b.jpg in the photo library"},
      {{}, {}, {"Nowhere"}, {}, "no album named Nowhere in the photo library"},
      // An album with photos and videos: one album of each.
      {{}, {}, {"Trip", "Home"}, {"Trip", "Trip", "Home"}, ""},
  };
  for (const auto& c : cases) {
    CommandLine line;
    line.photos = c.photos;
    line.videos = c.videos;
    line.albums = c.albums;
    std::string error;
    auto objects = photoLibraryObjects(line, &error);
    // An error row has no list to dereference, so it ends here.
    if (c.names.empty()) {
      EXPECT_FALSE(objects);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(objects) << error;
    std::vector<std::string> names;
    for (const auto& o : *objects) names.push_back(o->name().value_or(""));
    EXPECT_EQ(names, c.names);
  }
  // Trip holds one photo and one clip, so its single name gives two albums, photos first, each
  // with its own content id.
  CommandLine trip;
  trip.albums = {"Trip"};
  std::string error;
  auto albums = *photoLibraryObjects(trip, &error);
  ASSERT_EQ(albums.size(), 2u);
  auto photos = std::dynamic_pointer_cast<BWAlbum>(albums[0]);
  auto videos = std::dynamic_pointer_cast<BWAlbum>(albums[1]);
  ASSERT_TRUE(photos && videos);
  EXPECT_EQ(photos->contentType(), sdk::content::CONTENT_TYPE_PHOTO);
  EXPECT_EQ(photos->itemCount(), 1u);
  EXPECT_EQ(videos->contentType(), sdk::content::CONTENT_TYPE_VIDEO);
  EXPECT_NE(photos->contentId(), videos->contentId());
  loader->stop();
  BWAssetsLoader::setLibraryFolderOverride(std::nullopt);
}

}  // namespace
