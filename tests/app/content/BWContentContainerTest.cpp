/*
 * Carries folder and album containers from the application's classes to the core library's objects
 * and back. The conversion tests fill an object on one side, pass it through a property map, a
 * core container or a collection, and read the fields on the other side, so a value lost on the
 * way shows up. Folder sizes come from real files written below the fixture's documents folder, or
 * from a total the core object already knows. Other tests cover equality between folders and the
 * choice between a container's own picture and the icon for its content type.
 */
#include <gtest/gtest.h>

#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/content/ContentFixture.h"
#include "fixtures/MediaFiles.h"

using namespace testing_support;
using sdk::content::ContentProperties;

namespace {

class Containers : public ContentFixture {};

TEST_F(Containers, ContainerOfACollection) {
  auto album = std::make_shared<sdk::channel::AlbumCollection>("7", sdk::content::CONTENT_TYPE_PHOTO,
                                                               "2014", L"Trip");
  album->mSize = 300;
  album->mItemCount = 3;
  album->mPath = L"/p";
  // The version joins the collection's id and version with a bar, so "7" and "2014" give "7|2014",
  // while the container's id stays the bare "7". Wide strings come back as narrow ones.
  auto container = BWContentContainer::initWithCppCollection(album);
  EXPECT_EQ(container->contentType(), 2);
  EXPECT_EQ(container->contentId(), "7");
  EXPECT_EQ(container->version(), "7|2014");
  EXPECT_EQ(container->name(), "Trip");
  EXPECT_EQ(container->filePath(), "/p");
  EXPECT_EQ(container->fileSize(), 300u);
  EXPECT_EQ(container->itemCount(), 3u);
  EXPECT_FALSE(container->hasThumbnail());

  // A collection offered without an id is known by its tree's root, else by its version:
  // never by an id that another collection has.
  auto unnamed = std::make_shared<sdk::channel::FolderCollection>("", "v", L"F");
  // With an empty id and no tree, the joined form "|v" serves both as id and as version.
  auto byVersion = BWContentContainer::initWithCppCollection(unnamed);
  EXPECT_EQ(byVersion->contentId(), "|v");
  EXPECT_EQ(byVersion->version(), "|v");
  EXPECT_EQ(byVersion->contentType(), 5);
  unnamed->mTree = std::make_shared<sdk::channel::CollectionObject>("NSDocumentDirectory:/F", L"F",
                                                                    true);
  EXPECT_EQ(BWContentContainer::initWithCppCollection(unnamed)->contentId(),
            "NSDocumentDirectory:/F");
}

// What peers receive for a shared folder: the constant flags whatever the folder holds.
TEST_F(Containers, FolderToTheCoreAndBack) {
  writeText(documents() / "Share" / "a.txt", "12345");
  writeText(documents() / "Share" / "sub" / "b.txt", "123");
  auto folder = std::make_shared<BWFolder>();
  folder->setFilePath((documents() / "Share").string());
  folder->setContentId(std::string("folder-1"));
  folder->setVersion(std::string("v9"));
  // No name was set: it is the last component of the path.
  EXPECT_EQ(folder->name(), "Share");
  ASSERT_TRUE(folder->properties());
  EXPECT_TRUE(folder->editable());
  EXPECT_FALSE(folder->rooted());

  auto map = folder->toCppProperties();
  EXPECT_EQ(map->get<std::wstring>("name", L""), L"Share");
  EXPECT_EQ(map->get<std::string>("id", ""), "folder-1");
  EXPECT_EQ(map->get<std::wstring>("file_path", L""), (documents() / "Share").wstring());
  // rooted() was false just above, yet the map says root. Each default passed to get here is the
  // opposite of the expected value, so a missing key fails as well as a wrong one.
  EXPECT_TRUE(map->get<bool>("is_root_folder", false));
  EXPECT_FALSE(map->get<bool>("is_volume", true));
  EXPECT_TRUE(map->get<bool>("is_exist", false));
  EXPECT_FALSE(map->get<bool>("is_fix_file", true));

  auto core = std::dynamic_pointer_cast<sdk::container::CFolder>(folder->toCppContainer());
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->isRoot());
  EXPECT_EQ(core->getContainerKind(), 0);
  EXPECT_EQ(core->getItems(), nullptr);  // no children: walked on disk later

  auto back = std::make_shared<BWFolder>(core);
  EXPECT_EQ(back->containerType(), 0);
  // The flag sent as a constant is now real state: the folder built from the core object is a
  // root, which the one it started from was not.
  EXPECT_TRUE(back->rooted());
  EXPECT_EQ(back->filePath(), (documents() / "Share").string());
  // a.txt holds 5 bytes and sub/b.txt holds 3, so a total of 8 shows that subfolders are counted.
  EXPECT_EQ(back->fileSize(), 8u);       // measured once on disk ...
  EXPECT_EQ(core->getTotalSize(), 8);    // ... and kept by the core folder
  EXPECT_EQ(back->contentId(), "folder-1");

  auto collection = folder->toCppCollection();
  ASSERT_TRUE(std::dynamic_pointer_cast<sdk::channel::FolderCollection>(collection));
  EXPECT_EQ(collection->getContentType(), 5);
  EXPECT_EQ(collection->getVersionedId(), "folder-1|v9");
  EXPECT_EQ(collection->mName, L"Share");
  auto shown = BWContentContainer::initWithCppCollection(collection);
  EXPECT_EQ(shown->version(), "folder-1|v9");
}

TEST_F(Containers, FolderOfAFixedSelection) {
  auto map = std::make_shared<ContentProperties>();
  // Nothing can be read from this path, so the lists must come from the map and the size from
  // setTotalSize.
  map->put("file_path", std::wstring(L"/nowhere"));
  map->put("is_fix_file", true);
  // One string carries several paths, separated by question marks, and the list read back keeps
  // their order.
  map->put("fix_file_list", std::wstring(L"/a/1.txt?/a/2.txt"));
  map->put("fix_folder_list", std::wstring(L"/a/d"));
  auto core = std::make_shared<sdk::container::CFolder>(map);
  core->setTotalSize(77);
  BWFolder folder(core);
  EXPECT_TRUE(folder.fixed());
  EXPECT_EQ(folder.fixedFiles(), (std::vector<std::string>{"/a/1.txt", "/a/2.txt"}));
  EXPECT_EQ(folder.fixedFolders(), (std::vector<std::string>{"/a/d"}));
  EXPECT_EQ(folder.fileSize(), 77u);  // a known size is not measured again

  // This core folder shares the map but was given no total, so the size has to be looked for on
  // disk. A failure marker of -1 would become a huge number if it were kept as an unsigned size.
  auto unknown = std::make_shared<sdk::container::CFolder>(map);
  EXPECT_EQ(BWFolder(unknown).fileSize(), 0u);  // no such folder: nothing, not -1
}

// Adds no members, so only its class can tell it from a BWFolder with the same path.
class SpecialFolder : public BWFolder {};

TEST_F(Containers, FolderEqualityNeedsTheSameClass) {
  auto a = std::make_shared<BWFolder>();
  a->setFilePath(std::string("/x"));
  auto b = std::make_shared<BWFolder>();
  b->setFilePath(std::string("/x"));
  auto special = std::make_shared<SpecialFolder>();
  special->setFilePath(std::string("/x"));
  // Two separate objects are equal when class and path agree; a difference in either one breaks
  // equality.
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_FALSE(a->isEqual(*special));
  b->setFilePath(std::string("/y"));
  EXPECT_FALSE(a->isEqual(*b));
}

TEST_F(Containers, AlbumToTheCoreAndBack) {
  auto album = std::make_shared<BWAlbum>(sdk::content::CONTENT_TYPE_PHOTO);
  album->setContentId(std::string("album-3"));
  album->setName(std::string("Holiday"));
  album->setCatagoryId(std::string("cat-1"));
  // The prefixed path given to each item is also its id, which is what the list of core ids below
  // is compared with.
  for (const char* name : {"one.jpg", "two.jpg", "three.jpg"}) {
    writeText(documents() / name, "x");
    album->contentItems().push_back(
        BWFileItem::initWithFilePath(std::string("NSDocumentDirectory:/") + name));
  }
  auto map = album->toCppProperties();
  EXPECT_EQ(map->get<std::wstring>("category_id", L""), L"cat-1");
  // The category path was never set, yet its key is present with an empty string: for a missing
  // key, get would return the default "?".
  EXPECT_EQ(map->get<std::wstring>("category_path", L"?"), L"");

  auto core = std::dynamic_pointer_cast<sdk::container::Category>(album->toCppContainer());
  ASSERT_TRUE(core);
  EXPECT_EQ(core->getContentType(), 2);
  EXPECT_EQ(core->getCategoryId(), L"cat-1");
  ASSERT_TRUE(core->getItems());
  std::vector<std::string> ids;
  // The ids are compared as one list, so the children must keep the order in which they were
  // added.
  for (const auto& item : *core->getItems()) ids.push_back(item->getId());
  EXPECT_EQ(ids, (std::vector<std::string>{"NSDocumentDirectory:/one.jpg",
                                           "NSDocumentDirectory:/two.jpg",
                                           "NSDocumentDirectory:/three.jpg"}));
  // The first core item leads back to the very object it was made from, not to an equal copy.
  EXPECT_EQ(core->getItems()->front()->getAppObject(), album->contentItems().front());

  BWAlbum back(core);
  EXPECT_EQ(back.containerType(), 1);
  EXPECT_EQ(back.contentStatus(), 2);  // children set: loaded
  EXPECT_EQ(back.contentId(), "album-3");
  // The category reached the core object, as seen above, but does not come back from it.
  EXPECT_FALSE(back.catagoryId());

  album->setVersion(std::string("5"));
  auto collection = album->toCppCollection();
  ASSERT_TRUE(std::dynamic_pointer_cast<sdk::channel::AlbumCollection>(collection));
  EXPECT_EQ(collection->getVersionedId(), "album-3|5");
  EXPECT_EQ(collection->getContentType(), 2);

  // These types have no collection form and yield null, so callers must check the result of
  // toCppCollection. The container conversion still works for them.
  for (int32_t type : {3, 4, 5, -1}) {
    auto other = std::make_shared<BWAlbum>(type);
    EXPECT_EQ(other->toCppCollection(), nullptr) << type;
    EXPECT_TRUE(other->toCppContainer()) << type;
  }
  // The base class by itself has no core form.
  EXPECT_EQ(std::make_shared<BWContentContainer>()->toCppContainer(), nullptr);
}

TEST_F(Containers, IconWhenThereIsNoThumbnail) {
  EXPECT_EQ(BWContentContainer::thumbnailIconName(2), "ic_container_image");
  EXPECT_EQ(BWContentContainer::thumbnailIconName(0), "ic_container_music");
  EXPECT_EQ(BWContentContainer::thumbnailIconName(1), "ic_container_video");
  // Types without an icon of their own share the general one.
  EXPECT_EQ(BWContentContainer::thumbnailIconName(3), "ic_container");
  EXPECT_EQ(BWContentContainer::thumbnailIconName(5), "ic_container");

  // The icon is found in the resources by the name that thumbnailIconName gives for the album's
  // type.
  ASSERT_TRUE(splitPicture(12, 12).savePng(resources / "images" / "ic_container_music.png"));
  auto music = std::make_shared<BWAlbum>(sdk::content::CONTENT_TYPE_MUSIC);
  auto icon = music->thumbnail();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width(), 12);
  // With the file gone, a picture can only come from what the first call kept.
  std::filesystem::remove(resources / "images" / "ic_container_music.png");
  EXPECT_TRUE(music->thumbnail());  // cached as the thumbnail
  EXPECT_FALSE(std::make_shared<BWAlbum>(sdk::content::CONTENT_TYPE_APP)->thumbnail());

  ASSERT_TRUE(splitPicture(30, 20).savePng(at("own.png")));
  auto withOwn = std::make_shared<BWAlbum>(sdk::content::CONTENT_TYPE_PHOTO);
  withOwn->setThumbnailPath(at("own.png").string());
  // The 30 by 20 picture is cut to a square on its shorter side, hence a width of 20.
  EXPECT_EQ(withOwn->thumbnail()->width(), 20);  // its own picture first
}

}  // namespace
