/*
 * Builds folders and categories from property maps, gives them children through setChildren,
 * writes them with toJson and reads them back through ContentContainerFactory::create. The load
 * status ties these steps together: setChildren marks a container loaded, even with null lists,
 * and the reader takes children only when the JSON says that the container is loaded. Other tests
 * feed in wrong types, unsupported kinds, deep nesting and a cycle, where the depth bound ends the
 * walk.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "core/common/JsonUtils.h"
#include "core/container/ContentContainer.h"
#include "fixtures/LogCapture.h"

using namespace sdk::content;
using namespace sdk::container;
using sdk::common::JsonPtr;
using testing_support::LogCapture;

namespace {

// A parse failure marks the test as failed but does not stop it; the value is returned all the
// same.
JsonPtr parse(const std::string& text) {
  auto value = std::make_shared<Json::Value>();
  EXPECT_TRUE(parseJson(text, value)) << text;
  return value;
}

// Reduces a JSON object to one letter per member, so that a test can compare which keys were
// written and with which types, whatever their values. Anything that is not a string, bool,
// integer or array, such as an object or null, gives 'o'.
std::map<std::string, char> shape(const Json::Value& value) {
  std::map<std::string, char> out;
  for (const auto& key : value.getMemberNames()) {
    const Json::Value& member = value[key];
    out[key] = member.isString()    ? 's'
               : member.isBool()    ? 'b'
               : member.isIntegral() ? 'i'
               : member.isArray()   ? 'a'
                                    : 'o';
  }
  return out;
}

ContentPropertiesPtr folderProperties() {
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, "folder-1");
  map->put(KEY_VER, "2");
  map->put(KEY_NAME, L"Docs");
  map->put(KEY_FILE_PATH, L"NSDocumentDirectory:/Docs");
  map->put(KEY_IS_ROOT_FOLDER, true);
  map->put(KEY_IS_VOLUME, false);
  return map;
}

ContentPropertiesPtr albumProperties(const std::wstring& path) {
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, "album-1");
  map->put(KEY_NAME, L"Trip");
  map->put(KEY_HAS_THUMBNAIL, true);
  map->put(KEY_CATEGORY_ID, L"cat");
  map->put(KEY_CATEGORY_PATH, path);
  return map;
}

ContentItemPtr photo(const std::string& id) {
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, id);
  // The id is widened byte by byte, so only ASCII ids come out right.
  map->put(KEY_NAME, L"p " + std::wstring(id.begin(), id.end()));
  // Photos send their name as "filepath"; a path equal to the name reads back the same.
  map->put(KEY_FILE_PATH, L"p " + std::wstring(id.begin(), id.end()));
  return std::make_shared<PhotoItem>(map);
}

// Expected for every container in the table, even where the property was never put:
// folderProperties has no thumbnail flag and albumProperties no version, yet both keys are
// written.
const std::map<std::string, char> kObjectKeys = {
    {"type", 's'}, {"id", 's'}, {"ver", 's'}, {"name", 's'}, {"has_thumbnail", 'b'},
    {"isloaded", 'b'}};

// insert leaves an existing key alone, so base wins where both maps name the same one. base is a
// copy, which lets calls be nested without changing the shared table.
std::map<std::string, char> plus(std::map<std::string, char> base,
                                 const std::map<std::string, char>& more) {
  base.insert(more.begin(), more.end());
  return base;
}

}  // namespace

TEST(ContentContainerJson, WrittenKeysPerKindAndState) {
  struct Case {
    const char* what;
    ContentContainerPtr container;
    std::map<std::string, char> expected;
  };
  auto folder = std::make_shared<CFolder>(folderProperties());
  auto loadedEmpty = std::make_shared<CFolder>(folderProperties());
  // Two null lists mean "no children", not "not loaded": the folder becomes loaded, and neither
  // "items" nor "containers" is written.
  loadedEmpty->setChildren(nullptr, nullptr);
  auto album = std::make_shared<Category>(CONTENT_TYPE_PHOTO, albumProperties(L"/p"));
  auto items = std::make_unique<ContentItemList>();
  items->push_back(photo("a"));
  album->setChildren(nullptr, std::move(items));
  // The path is put but empty, and toJson then leaves out "category_path" while "category_id"
  // stays.
  auto noPath = std::make_shared<Category>(CONTENT_TYPE_MUSIC, albumProperties(L""));
  auto parent = std::make_shared<CFolder>(folderProperties());
  auto children = std::make_unique<ContentContainerList>();
  // This folder is also the first case of the table. It keeps its own status inside the loaded
  // parent, so it is written there with "isloaded" false.
  children->push_back(folder);
  parent->setChildren(std::move(children), nullptr);
  const std::map<std::string, char> folderKeys = {
      {"filepath", 's'}, {"isroot", 'b'}, {"isvolume", 'b'}};

  const Case cases[] = {
      {"folder never loaded", folder, plus(kObjectKeys, folderKeys)},
      {"folder loaded, no children", loadedEmpty, plus(kObjectKeys, folderKeys)},
      {"folder with a sub-folder", parent,
       plus(plus(kObjectKeys, folderKeys), {{"containers", 'a'}})},
      {"album with an item", album,
       plus(kObjectKeys, {{"items", 'a'}, {"category_id", 's'}, {"category_path", 's'}})},
      {"album without path", noPath, plus(kObjectKeys, {{"category_id", 's'}})},
  };
  for (const Case& c : cases) {
    JsonPtr json = c.container->toJson();
    EXPECT_EQ(shape(*json), c.expected) << c.what << ": " << jsonToString(json);
  }
  EXPECT_FALSE((*folder->toJson())["isloaded"].asBool());
  EXPECT_TRUE((*loadedEmpty->toJson())["isloaded"].asBool());
  JsonPtr albumJson = album->toJson();
  EXPECT_EQ((*albumJson)["type"], "photo");
  EXPECT_EQ((*albumJson)["items"][0]["id"], "a");
  EXPECT_EQ((*albumJson)["items"][0]["type"], "photo");
  JsonPtr parentJson = parent->toJson();
  EXPECT_EQ((*parentJson)["type"], "file");
  EXPECT_EQ((*parentJson)["containers"][0]["filepath"], "NSDocumentDirectory:/Docs");
  EXPECT_FALSE((*parentJson)["containers"][0]["isloaded"].asBool());
}

TEST(ContentContainerProperties, FolderAndCategory) {
  CFolder folder(folderProperties());
  EXPECT_EQ(folder.getContainerKind(), kContainerKindFolder);
  EXPECT_EQ(folder.getContentType(), CONTENT_TYPE_FILE);
  EXPECT_EQ(folder.getId(), "folder-1");
  EXPECT_EQ(folder.getVersionedId(), "folder-1-2");
  EXPECT_EQ(folder.getName(), L"Docs");
  EXPECT_EQ(folder.getFilePath(), L"NSDocumentDirectory:/Docs");
  EXPECT_TRUE(folder.isRoot());
  EXPECT_FALSE(folder.isVolume());
  EXPECT_EQ(folder.getTotalSize(), -1);
  EXPECT_EQ(folder.getLoadStatus(), kLoadStatusNone);
  // A container that was never loaded answers null here, while one read from JSON as loaded may
  // answer an empty list. Callers must test the pointer before the list.
  EXPECT_EQ(folder.getItems(), nullptr);
  EXPECT_EQ(folder.getContainers(), nullptr);

  Category album(CONTENT_TYPE_VIDEO, albumProperties(L"/v"));
  EXPECT_EQ(album.getContainerKind(), kContainerKindCategory);
  EXPECT_EQ(album.getContentType(), CONTENT_TYPE_VIDEO);
  EXPECT_EQ(album.getCategoryId(), L"cat");
  EXPECT_EQ(album.getCategoryPath(), L"/v");
  EXPECT_TRUE(album.hasThumbnail());

  ContentContainer plain(CONTENT_TYPE_PHOTO, albumProperties(L""));
  EXPECT_EQ(plain.getContainerKind(), kContainerKindOther);
}

TEST(ContentContainerProperties, FixedSelection) {
  struct Case {
    bool fixed;
    std::wstring files;
    std::wstring folders;
    std::list<std::wstring> expectedFiles;
    std::list<std::wstring> expectedFolders;
  };
  const Case cases[] = {
      {true, L"a?b??c", L"?d?", {L"a", L"b", L"c"}, {L"d"}},
      {true, L"", L"???", {}, {}},
      {true, L"/x/one file.txt", L"", {L"/x/one file.txt"}, {}},
      {false, L"a?b", L"c", {}, {}},
  };
  for (const Case& c : cases) {
    auto map = folderProperties();
    map->put(KEY_IS_FIX_FILE, c.fixed);
    map->put(KEY_FIX_FILE_LIST, c.files);
    map->put(KEY_FIX_FOLDER_LIST, c.folders);
    CFolder folder(map);
    EXPECT_EQ(folder.isFixFile(), c.fixed);
    EXPECT_EQ(folder.getFixFiles(), c.expectedFiles);
    EXPECT_EQ(folder.getFixFolders(), c.expectedFolders);
  }
  // Without the list keys a fixed folder has empty lists.
  auto map = folderProperties();
  map->put(KEY_IS_FIX_FILE, true);
  EXPECT_TRUE(CFolder(map).getFixFiles().empty());
}

TEST(ContentContainerJson, ReadBackWithChildren) {
  auto album = std::make_shared<Category>(CONTENT_TYPE_PHOTO, albumProperties(L"/p"));
  auto items = std::make_unique<ContentItemList>();
  items->push_back(photo("a"));
  items->push_back(photo("b"));
  album->setChildren(nullptr, std::move(items));
  auto root = std::make_shared<CFolder>(folderProperties());
  auto sub = std::make_shared<CFolder>(folderProperties());
  sub->setChildren(nullptr, nullptr);
  auto containers = std::make_unique<ContentContainerList>();
  containers->push_back(album);
  containers->push_back(sub);
  root->setChildren(std::move(containers), nullptr);

  JsonPtr written = root->toJson();
  ContentContainerPtr read = ContentContainerFactory::create(written);
  ASSERT_TRUE(read);
  auto folder = std::dynamic_pointer_cast<CFolder>(read);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->getFilePath(), L"NSDocumentDirectory:/Docs");
  EXPECT_TRUE(folder->isRoot());
  EXPECT_TRUE(folder->isLoaded());
  ASSERT_TRUE(folder->getContainers());
  ASSERT_EQ(folder->getContainers()->size(), 2u);
  auto readAlbum = std::dynamic_pointer_cast<Category>(folder->getContainers()->front());
  ASSERT_TRUE(readAlbum);
  EXPECT_EQ(readAlbum->getContentType(), CONTENT_TYPE_PHOTO);
  EXPECT_EQ(readAlbum->getCategoryPath(), L"/p");
  ASSERT_EQ(readAlbum->getItems()->size(), 2u);
  EXPECT_EQ(readAlbum->getItems()->back()->getId(), "b");
  EXPECT_TRUE(dynamic_cast<PhotoItem*>(readAlbum->getItems()->front().get()));
  // Equal texts show that reading kept everything toJson writes, including the loaded state of
  // sub, which has no children.
  EXPECT_EQ(jsonToString(read->toJson()), jsonToString(written));

  // Children of a container that is not loaded are not read.
  JsonPtr notLoaded = parse(R"({"type":"photo","id":"x","isloaded":false,
                                "items":[{"type":"photo","id":"i"}]})");
  auto unloaded = ContentContainerFactory::create(notLoaded);
  ASSERT_TRUE(unloaded);
  EXPECT_FALSE(unloaded->isLoaded());
  EXPECT_EQ(unloaded->getItems(), nullptr);

  // Category reads "category_id" as empty when absent.
  auto category = ContentContainerFactory::create(parse(R"({"type":"music","id":"m"})"));
  EXPECT_EQ(std::dynamic_pointer_cast<Category>(category)->getCategoryId(), L"");
}

// The type picks the class: a missing one means a folder, while photo, music and video give a
// Category, with case ignored ("Video"). Unsupported types, a JSON array and a null pointer give a
// null result instead of an exception.
TEST(ContentContainerJson, FactoryKinds) {
  EXPECT_TRUE(std::dynamic_pointer_cast<CFolder>(
      ContentContainerFactory::create(parse(R"({"id":"f"})"))));
  EXPECT_TRUE(std::dynamic_pointer_cast<Category>(
      ContentContainerFactory::create(parse(R"({"type":"Video","id":"v"})"))));
  EXPECT_FALSE(ContentContainerFactory::create(parse(R"({"type":"contact","id":"c"})")));
  EXPECT_FALSE(ContentContainerFactory::create(parse(R"({"type":"app","id":"c"})")));
  EXPECT_FALSE(ContentContainerFactory::create(parse("[]")));
  EXPECT_FALSE(ContentContainerFactory::create(nullptr));
}

TEST(ContentContainerJson, HostileContainers) {
  LogCapture log;
  // Wrong types everywhere: read as absent, nothing thrown.
  JsonPtr wrong = parse(R"({"type":"file","id":1,"name":2,"filepath":{},"isroot":"yes",
      "isvolume":[],"isloaded":true,"items":{"a":1},"containers":"x"})");
  ContentContainerPtr container;
  ASSERT_NO_THROW(container = ContentContainerFactory::create(wrong));
  ASSERT_TRUE(container);
  // Wrong members do not reject the container. "isloaded" is a real true, so it counts as loaded
  // with empty lists, while "yes" is not a bool and leaves isRoot false.
  EXPECT_TRUE(container->isLoaded());
  EXPECT_TRUE(container->getItems()->empty());
  EXPECT_TRUE(container->getContainers()->empty());
  auto folder = std::dynamic_pointer_cast<CFolder>(container);
  EXPECT_EQ(folder->getFilePath(), L"");
  EXPECT_FALSE(folder->isRoot());

  // Elements that are not objects, and children of unsupported types, are skipped.
  JsonPtr mixed = parse(R"({"type":"photo","id":"a","isloaded":true,
      "items":[1,"x",null,[],{"type":"photo","id":"ok"}],
      "containers":[{"type":"contact","id":"c"},7,{"type":"file","id":"f"}]})");
  auto album = ContentContainerFactory::create(mixed);
  // Of the five items only the last is an object, and it alone is kept; of the three containers,
  // the contact and the 7 are dropped.
  ASSERT_EQ(album->getItems()->size(), 1u);
  EXPECT_EQ(album->getItems()->front()->getId(), "ok");
  ASSERT_EQ(album->getContainers()->size(), 1u);
  EXPECT_EQ(album->getContainers()->front()->getId(), "f");

  // Nesting deeper than the bound is cut off, not followed.
  std::string deep = R"({"type":"file","id":"leaf"})";
  // Wraps the leaf 40 times from the inside out, which gives 41 nested containers with n39
  // outermost. The test works only while kMaxContainerDepth is below 41.
  for (int i = 0; i < 40; ++i) {
    deep = R"({"type":"file","id":"n)" + std::to_string(i) +
           R"(","isloaded":true,"containers":[)" + deep + "]}";
  }
  Json::CharReaderBuilder builder;
  // Each wrap adds two JSON levels, an object and an array, so the text nests 40 * 2 + 1 = 81
  // deep. The parser's limit must lie above that, or the text would be refused before the factory
  // could cut it.
  builder["stackLimit"] = 1000;
  auto value = std::make_shared<Json::Value>();
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  ASSERT_TRUE(reader->parse(deep.data(), deep.data() + deep.size(), value.get(), &errors));
  ContentContainerPtr top = ContentContainerFactory::create(value);
  ASSERT_TRUE(top);
  // Starts at 1 for top itself and follows the first child until a list is null or empty, so it
  // counts containers, not the links between them.
  int levels = 1;
  for (ContentContainerPtr c = top; c->getContainers() && !c->getContainers()->empty();
       c = c->getContainers()->front()) {
    ++levels;
  }
  EXPECT_EQ(levels, kMaxContainerDepth);
  EXPECT_GT(log.count("nested deeper"), 0);
  // Writing a tree made deeper than the bound stops at the bound too.
  JsonPtr out = top->toJson();
  EXPECT_TRUE(out->isObject());
}

// A folder that holds itself has no natural end, so only the depth bound stops toJson.
TEST(ContentContainerJson, CycleIsWrittenToTheBoundOnly) {
  LogCapture log;
  auto folder = std::make_shared<CFolder>(folderProperties());
  auto containers = std::make_unique<ContentContainerList>();
  containers->push_back(folder);  // the folder holds itself
  folder->setChildren(std::move(containers), nullptr);
  JsonPtr out;
  ASSERT_NO_THROW(out = folder->toJson());
  int levels = 1;
  // Each step goes down into the one child; the object written at the bound has no "containers"
  // and ends the walk.
  for (const Json::Value* v = out.get(); v->isMember("containers"); v = &(*v)["containers"][0]) {
    ++levels;
  }
  EXPECT_EQ(levels, kMaxContainerDepth);
  EXPECT_EQ(log.count("nested deeper"), 1);
  // Break the cycle so the objects are freed.
  folder->setChildren(nullptr, nullptr);
}

// Runs toJson and setLoadStatus on one album from two threads at once. The last status is set
// after the join, so isLoaded is checked with no other thread running.
TEST(ContentContainer, StatusWhileWritten) {
  auto album = std::make_shared<Category>(CONTENT_TYPE_PHOTO, albumProperties(L"/p"));
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) album->toJson();
  });
  for (int i = 0; i < 200; ++i) album->setLoadStatus(i % 2 == 0 ? 0 : 1);
  writer.join();
  album->setLoadStatus(kLoadStatusLoaded);
  EXPECT_TRUE(album->isLoaded());
}
