/*
 * Checks how a folder or an album becomes a collection for sending, how its JSON form is written
 * and read back, and which received forms are turned away. The fixture gives its tests a temporary
 * folder, a path conversion between that folder and a stored prefix, and a fixed clock. On the
 * sending side the factory makes a collection from a container, and buildTree, called with the
 * same container, then fills in tree, count and size. On the receiving side the factory takes JSON
 * and returns a collection whose tree is already there, or null. The tests at the end need no
 * fixture, and two of them use one object from several threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/channel/share/FolderNames.h"
#include "core/channel/share/ShareCollection.h"
#include "core/common/FileUtils.h"
#include "core/common/JsonUtils.h"
#include "core/common/StringUtils.h"
#include "fixtures/LogCapture.h"

using namespace sdk::channel;
using namespace sdk::content;
using namespace sdk::container;
using sdk::common::FileUtils;
using sdk::common::StringToWString;
using sdk::common::WStringToString;
using testing_support::LogCapture;
namespace fs = std::filesystem;

namespace {

// Stands for the temporary folder in stored paths, so expected ids stay the same although the
// folder's real name differs from run to run.
const std::wstring kStored = L"NSDocumentDirectory:";

// 2021-03-04 05:06:07.25 UTC.
const ShareClock::TimePoint kNow{std::chrono::microseconds(1614834367250000LL)};
// The 250000 microseconds of kNow appear as six digits after the point; a time on a whole second
// has no such part, as the last test shows.
const char* const kNowText = "20210304T050607.250000";

// A text that does not parse is reported but does not end the test, since the fatal ASSERT macros
// cannot be used in a function that returns a value.
Json::Value parse(const std::string& text) {
  auto value = std::make_shared<Json::Value>();
  EXPECT_TRUE(parseJson(text, value)) << text;
  return *value;
}

// The target must be an object value before write() puts members into it. The text ends with a
// line break, which exact comparisons have to include.
std::string written(const ShareCollection& collection) {
  Json::Value json(Json::objectValue);
  collection.write(json);
  return jsonToString(json);
}

// Direct children only. A set is used because a folder walk promises no order; it would also hide
// a name that occurs twice, so counts are checked separately.
std::set<std::string> childNames(const CollectionObjectPtr& node) {
  std::set<std::string> names;
  for (const auto& child : node->getChildren()) names.insert(WStringToString(child->mName));
  return names;
}

// Compares direct children only and returns null when none has the name.
CollectionObjectPtr childNamed(const CollectionObjectPtr& node, const std::wstring& name) {
  for (const auto& child : node->getChildren()) {
    if (child->mName == name) return child;
  }
  return nullptr;
}

// A negative size leaves the size property out, which makes an item of unknown size. The path
// names no existing file, so the sizes an album adds up come from this property and not from the
// disk.
ContentItemPtr sizedPhoto(const std::string& id, long long size) {
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, id);
  map->put(KEY_NAME, StringToWString("photo " + id));
  map->put(KEY_FILE_PATH, StringToWString("photo " + id));
  if (size >= 0) map->put(KEY_FILE_SIZE, size);
  return std::make_shared<PhotoItem>(map);
}

// The list is handed on as it is, null entries included, so that a test can see what buildTree
// does with them.
CategoryPtr album(const std::list<ContentItemPtr>& items) {
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, "album-7");
  map->put(KEY_NAME, L"Holiday");
  map->put(KEY_HAS_THUMBNAIL, true);
  auto category = std::make_shared<Category>(CONTENT_TYPE_PHOTO, map);
  category->setChildren(nullptr, std::make_unique<ContentItemList>(items));
  return category;
}

// The clock and the path conversions are set through static functions and outlive a single test,
// so each setter called in SetUp needs its reset in TearDown.
class ShareCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal. If it fails, the ASSERT leaves SetUp and the test body does not
    // run.
    char pattern[] = "/tmp/brindlow-collection-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mRoot = pattern;
    // Both conversions capture a copy of this text, so they hold no reference to the fixture
    // object.
    const std::wstring root = StringToWString(mRoot.string());
    // Paths below the temporary folder have the stored form "NSDocumentDirectory:/...".
    FileUtils::setPathConversions(
        [root](const std::wstring& p) {
          // Stored to real: "NSDocumentDirectory:/Docs" becomes the temporary folder's path plus
          // "/Docs". The slash comes from the rest of the path, and a path without the prefix
          // passes through unchanged.
          return p.rfind(kStored, 0) == 0 ? root + p.substr(kStored.size()) : p;
        },
        [root](const std::wstring& p) {
          // Real to stored, the reverse step, which gives walked entries their
          // "NSDocumentDirectory:/..." ids.
          return p.rfind(root, 0) == 0 ? kStored + p.substr(root.size()) : p;
        });
    // Collections take their version from this clock when the factory makes them, so it has to be
    // set before any create() call whose version is compared.
    ShareClock::setClock([] { return kNow; });
  }
  void TearDown() override {
    ShareClock::setClock(nullptr);
    FileUtils::setPathConversions(nullptr, nullptr);
    // With an error code, remove_all does not throw, so leftovers that cannot be deleted do not
    // fail the test.
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }
  // Creates missing parent folders too, and replaces a file that is already there. The content is
  // the given number of 'x' bytes, so touch("Docs/a.txt", 10) adds exactly 10 to a folder's size.
  void touch(const std::string& relative, std::size_t bytes = 0) const {
    fs::create_directories((mRoot / relative).parent_path());
    std::ofstream(mRoot / relative, std::ios::binary) << std::string(bytes, 'x');
  }
  std::wstring absolute(const std::string& relative) const {
    return StringToWString((mRoot / relative).string());
  }
  // With fixed false the whole folder at the path is walked. With fixed true only the files and
  // folders named in the two lists go into the tree. The id "folder-1" is not what the tree's root
  // gets: a walked root has the stored path as its id.
  CFolderPtr folder(const std::wstring& path, bool fixed = false,
                    const std::wstring& files = L"", const std::wstring& folders = L"") const {
    auto map = std::make_shared<ContentProperties>();
    map->put(KEY_ID, "folder-1");
    map->put(KEY_NAME, L"Docs");
    map->put(KEY_FILE_PATH, path);
    map->put(KEY_IS_FIX_FILE, fixed);
    map->put(KEY_FIX_FILE_LIST, files);
    map->put(KEY_FIX_FOLDER_LIST, folders);
    return std::make_shared<CFolder>(map);
  }

  // The real folder that kStored stands for; touch() and absolute() take names relative to it.
  fs::path mRoot;
};

}  // namespace

TEST_F(ShareCollectionTest, WalkedFolderCountsFilesNotFolders) {
  touch("Docs/a.txt", 10);
  touch("Docs/b.bin", 20);
  fs::create_directories(mRoot / "Docs/empty");
  touch("Docs/sub/c.txt", 5);
  touch("Docs/sub/zero.txt", 0);
  auto container = folder(kStored + L"/Docs");
  ShareCollectionPtr collection = ShareCollectionFactory::create(container);
  ASSERT_TRUE(std::dynamic_pointer_cast<FolderCollection>(collection));
  // The path is there before buildTree runs, as the factory copies it from the container.
  EXPECT_EQ(collection->mPath, kStored + L"/Docs");
  ASSERT_TRUE(collection->buildTree(container));

  // The files are a.txt, b.bin, c.txt and zero.txt: 10 + 20 + 5 + 0 = 35 bytes. The folders
  // "empty" and "sub" add nothing to the count, while zero.txt counts both as a file and as an
  // empty one.
  EXPECT_EQ(collection->mItemCount, 4);
  EXPECT_EQ(collection->mEmptyFileCount, 1);
  EXPECT_EQ(collection->mSize, 35);
  const CollectionObjectPtr root = collection->mTree;
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->mIsCollection);
  EXPECT_EQ(root->mId, "NSDocumentDirectory:/Docs");
  EXPECT_EQ(root->mName, L"Docs");
  EXPECT_EQ(childNames(root), (std::set<std::string>{"a.txt", "b.bin", "empty", "sub"}));

  // Ids are the entries' stored paths; walked files carry their modification times.
  const CollectionObjectPtr file = childNamed(root, L"a.txt");
  EXPECT_FALSE(file->mIsCollection);
  EXPECT_EQ(file->mId, "NSDocumentDirectory:/Docs/a.txt");
  const int64_t modified = sdk::common::FileUtils::getLastModifiedTime(kStored + L"/Docs/a.txt");
  EXPECT_GT(modified, 0);
  EXPECT_EQ(file->mLastModified, modified);
  const CollectionObjectPtr sub = childNamed(root, L"sub");
  EXPECT_TRUE(sub->mIsCollection);
  ASSERT_EQ(sub->childCount(), 2u);

  // An empty folder has no "children" key; a walked file its "last_modified" (ms).
  Json::Value json = parse(written(*collection));
  // Children are picked by name because their order is that of the walk. The comparison of
  // childNames above shows that the three names looked for here are present.
  for (const Json::Value& child : json["tree"]["children"]) {
    if (child["name"] == "empty") {
      EXPECT_FALSE(child.isMember("children"));
    }
    if (child["name"] == "a.txt") {
      EXPECT_EQ(child["last_modified"].asInt64(), modified * 1000);
    }
    if (child["name"] == "sub") {
      EXPECT_EQ(child["children"].size(), 2u);
    }
  }
}

// Links (to folders or files), hidden entries, anything but files and folders, and entries
// whose names are not UTF-8 (the tree could not name them to be served) are never served: a
// walk leaves them out, and the count of a whole folder says how many it left.
TEST_F(ShareCollectionTest, WalkLeavesOutLinksHiddenEntriesFifosAndNamesNotInUtf8) {
  touch("Docs/real.txt", 4);
  // The byte 0xff cannot occur in UTF-8 at all.
  touch("Docs/bad\xff.txt", 3);
  // Here 0xc3 opens a two-byte character, but "(" cannot continue it. The bad name is the
  // folder's, so x.bin is left out with it although its own name is fine.
  touch("Docs/sub/odd\xc3(/x.bin", 8);
  touch("Docs/sub/inner.txt", 2);
  touch("Docs/.hidden", 5);
  // A hidden folder is left out whole: c.bin adds neither a file nor a byte.
  touch("Docs/.cache/c.bin", 6);
  touch("Outside/secret.txt", 9);
  fs::create_directory_symlink(mRoot / "Outside", mRoot / "Docs/outside");
  // This link points back to its own parent, so a walk that followed it would enter Docs again and
  // again.
  fs::create_directory_symlink(mRoot / "Docs", mRoot / "Docs/loop");
  fs::create_symlink(mRoot / "Docs/real.txt", mRoot / "Docs/alias.txt");
  ASSERT_EQ(0, ::mkfifo((mRoot / "Docs/pipe").c_str(), 0600));
  auto container = folder(kStored + L"/Docs");
  auto collection = ShareCollectionFactory::create(container);
  ASSERT_TRUE(collection->buildTree(container));
  EXPECT_EQ(childNames(collection->mTree), (std::set<std::string>{"real.txt", "sub"}));
  // Only real.txt with 4 bytes and sub/inner.txt with 2 remain.
  EXPECT_EQ(collection->mSize, 6);
  EXPECT_EQ(collection->mItemCount, 2);

  const FolderCollection::FolderCount count = FolderCollection::countFolder(kStored + L"/Docs");
  EXPECT_TRUE(count.listed);
  EXPECT_EQ(count.files, 2);
  EXPECT_EQ(count.bytes, 6);
  // One for .hidden and one for .cache; what lies inside .cache is not counted. The three links
  // are outside, loop and alias.txt, and the pipe is the one other entry.
  EXPECT_EQ(count.hidden, 2);
  EXPECT_EQ(count.links, 3);
  EXPECT_EQ(count.other, 1);
  // bad\xff.txt and the folder below sub. The second shows that the count goes into subfolders,
  // and that x.bin inside the badly named folder is not counted again.
  EXPECT_EQ(countNamesNotUtf8(kStored + L"/Docs"), 2);
  // The listed flag tells a folder that could not be read from one that is merely empty, as both
  // could report zero files.
  EXPECT_FALSE(FolderCollection::countFolder(kStored + L"/NoSuchFolder").listed);
}

TEST_F(ShareCollectionTest, FixedSelectionListsFilesBeforeFolders) {
  // The names are chosen so that sorting by name would put the folder first; only the rule of
  // files before folders gives the order expected below.
  touch("Docs/z-last.txt", 7);
  touch("Docs/a-first/inner.txt", 3);
  // Must come before buildTree, which reads the time from the file. A fixed value lets the test
  // compare against a constant.
  ASSERT_TRUE(FileUtils::setFileModified(absolute("Docs/z-last.txt"), 1600000000));
  auto container = folder(kStored + L"/Docs", true, kStored + L"/Docs/z-last.txt",
                          kStored + L"/Docs/a-first");
  auto collection = ShareCollectionFactory::create(container);
  ASSERT_TRUE(collection->buildTree(container));
  const auto children = collection->mTree->getChildren();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children.front()->mName, L"z-last.txt");
  EXPECT_EQ(children.front()->mId, "NSDocumentDirectory:/Docs/z-last.txt");
  EXPECT_EQ(children.front()->mLastModified, 1600000000);
  EXPECT_EQ(children.back()->mName, L"a-first");
  EXPECT_TRUE(children.back()->mIsCollection);
  EXPECT_EQ(children.back()->childCount(), 1u);
  // z-last.txt has 7 bytes and a-first/inner.txt has 3. The selected folder is walked for its
  // files but is not counted itself.
  EXPECT_EQ(collection->mItemCount, 2);
  EXPECT_EQ(collection->mSize, 10);

  // The time travels in milliseconds and reads back as seconds.
  Json::Value json = parse(written(*collection));
  EXPECT_EQ(json["tree"]["children"][0]["last_modified"].asInt64(), 1600000000000LL);
  auto received = ShareCollectionFactory::create(json);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->mTree->getChildren().front()->mLastModified, 1600000000);
}

TEST_F(ShareCollectionTest, FolderThatCannotBeListedFailsTheBuild) {
  LogCapture log;
  auto missing = folder(kStored + L"/NoSuchFolder");
  auto collection = ShareCollectionFactory::create(missing);
  EXPECT_FALSE(collection->buildTree(missing));
  EXPECT_GE(log.count("cannot list"), 1);

  // The selected file exists, but one missing folder in the selection is enough to fail the whole
  // build, so no partial tree passes as complete.
  touch("Docs/a.txt", 1);
  auto fixed = folder(kStored + L"/Docs", true, kStored + L"/Docs/a.txt", kStored + L"/Gone");
  EXPECT_FALSE(ShareCollectionFactory::create(fixed)->buildTree(fixed));
}

TEST_F(ShareCollectionTest, BuildStopsAtTheFileLimitAndRefusesDeepFolders) {
  for (int i = 0; i < kMaxCollectionItems + 3; ++i) touch("Many/f" + std::to_string(i));
  auto many = folder(kStored + L"/Many");
  auto collection = ShareCollectionFactory::create(many);
  // Reaching the limit is not a failed build: the result is still true, and only the item count
  // tells the caller that the folder was too large.
  ASSERT_TRUE(collection->buildTree(many));
  // Exactly the limit: the collection is too large to be offered.
  EXPECT_EQ(collection->mItemCount, kMaxCollectionItems);
  // The count of the whole folder goes past it: what a sender tells its user.
  EXPECT_EQ(FolderCollection::countFolder(kStored + L"/Many").files, kMaxCollectionItems + 3);

  std::string deep = "Deep";
  for (int i = 0; i < kMaxCollectionDepth; ++i) deep += "/d";
  fs::create_directories(mRoot / deep);
  auto atLimit = folder(kStored + L"/Deep");
  EXPECT_TRUE(ShareCollectionFactory::create(atLimit)->buildTree(atLimit));
  // The folder chain alone just fits the depth limit. The file inside the deepest folder lies one
  // level further down, and that level makes the same container fail.
  touch(deep + "/one-too-deep.txt");
  LogCapture log;
  EXPECT_FALSE(ShareCollectionFactory::create(atLimit)->buildTree(atLimit));
  EXPECT_EQ(log.count("nested deeper"), 1);
}

TEST_F(ShareCollectionTest, AlbumTreeHoldsItsItemsInOrder) {
  // The null entry must be skipped without ending the list, since p3 comes after it.
  auto container = album({sizedPhoto("p1", 10), sizedPhoto("p2", 20), nullptr,
                          sizedPhoto("p3", 30), sizedPhoto("unknown", -1)});
  ShareCollectionPtr collection = ShareCollectionFactory::create(container);
  ASSERT_TRUE(std::dynamic_pointer_cast<AlbumCollection>(collection));
  EXPECT_EQ(collection->mContentType, CONTENT_TYPE_PHOTO);
  EXPECT_EQ(collection->mId, "album-7");
  EXPECT_EQ(collection->mName, L"Holiday");
  EXPECT_TRUE(collection->mHasThumbnail);
  // The version is set by the factory, before the tree is built, and forms the second half of the
  // versioned id after the "|".
  EXPECT_EQ(collection->mVersion, kNowText);
  EXPECT_EQ(collection->getVersionedId(), std::string("album-7|") + kNowText);
  ASSERT_TRUE(collection->buildTree(container));
  // Four items remain of the five entries given, and 10 + 20 + 30 + 0 = 60.
  EXPECT_EQ(collection->mItemCount, 4);
  EXPECT_EQ(collection->mSize, 60);  // the item of unknown size counts 0
  std::vector<std::string> ids;
  for (const auto& child : collection->mTree->getChildren()) {
    EXPECT_FALSE(child->mIsCollection);
    ids.push_back(child->mId);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2", "p3", "unknown"}));
  EXPECT_EQ(collection->mTree->mId, "album-7");
  EXPECT_EQ(collection->mTree->mName, L"Holiday");
}

TEST_F(ShareCollectionTest, WrittenFormIsExactAndReadsBack) {
  AlbumCollection collection("al/1", CONTENT_TYPE_MUSIC, "v2", L"Best \u00e9");
  // Larger than a 32-bit number can hold, so the size has to pass through JSON as a 64-bit value.
  collection.mSize = 5000000000LL;
  // Set by hand because no buildTree runs here. It must match the two files below: reading back
  // counts the tree, and another number would break the final comparison.
  collection.mItemCount = 2;
  auto root = std::make_shared<CollectionObject>("al/1", L"Best", true);
  // Only this song has a time. It is written as 1700000000 * 1000 milliseconds, while the song
  // without one gets no "last_modified" key.
  root->addChildren(std::make_shared<CollectionObject>("s1", L"one.mp3", false, 1700000000));
  root->addChildren(std::make_shared<CollectionObject>("s2", L"two.mp3", false));
  collection.mTree = root;
  const std::string text = written(collection);
  EXPECT_EQ(text,
            "{\"has_thumbnail\":false,\"id\":\"al/1\",\"item_count\":2,\"name\":\"Best \u00e9\","
            "\"path\":\"\",\"size\":5000000000,\"tree\":{\"children\":[{\"id\":\"s1\","
            "\"is_collection\":false,\"last_modified\":1700000000000,\"name\":\"one.mp3\"},"
            "{\"id\":\"s2\",\"is_collection\":false,\"name\":\"two.mp3\"}],\"id\":\"al/1\","
            "\"is_collection\":true,\"name\":\"Best\"},\"type\":\"music\",\"version\":\"v2\"}\n");

  ShareCollectionPtr back = ShareCollectionFactory::create(parse(text));
  ASSERT_TRUE(std::dynamic_pointer_cast<AlbumCollection>(back));
  EXPECT_EQ(back->getVersionedId(), "al/1|v2");
  // Writing the received collection again must give the same text, which covers each written
  // member without comparing them one by one.
  EXPECT_EQ(written(*back), text);
}

TEST_F(ShareCollectionTest, FactoryFromJsonChoosesTheKindByType) {
  struct Case {
    const char* type;  // null: no "type"
    const char* kind;  // "album", "folder" or "none"
    ContentType contentType;
  };
  // A missing or unknown type falls back to a folder, "Video" shows that case does not matter, and
  // the known types contact and app are refused. In the "none" rows the content type is a filler
  // that is not compared.
  const Case cases[] = {
      {nullptr, "folder", CONTENT_TYPE_FILE}, {"file", "folder", CONTENT_TYPE_FILE},
      {"bogus", "folder", CONTENT_TYPE_FILE}, {"photo", "album", CONTENT_TYPE_PHOTO},
      {"Video", "album", CONTENT_TYPE_VIDEO}, {"music", "album", CONTENT_TYPE_MUSIC},
      {"contact", "none", CONTENT_TYPE_FILE}, {"app", "none", CONTENT_TYPE_FILE},
  };
  for (const Case& c : cases) {
    Json::Value json = parse(R"({"id":"x","tree":{"id":"x","is_collection":true}})");
    if (c.type) json["type"] = c.type;
    // Made anew for each case, so the exact count of one message below belongs to that case alone.
    LogCapture log;
    ShareCollectionPtr collection = ShareCollectionFactory::create(json);
    const std::string kind = !collection ? "none"
                             : std::dynamic_pointer_cast<AlbumCollection>(collection) ? "album"
                                                                                       : "folder";
    EXPECT_EQ(kind, c.kind) << (c.type ? c.type : "(none)");
    if (collection) {
      EXPECT_EQ(collection->mContentType, c.contentType);
    }
    if (!collection) {
      EXPECT_EQ(log.count("collections are made of albums and folders only"), 1);
    }
  }
}

TEST_F(ShareCollectionTest, FactoryFromContainerRefusesOtherKinds) {
  LogCapture log;
  // The typed null selects the container overload, as create() also takes JSON.
  EXPECT_FALSE(ShareCollectionFactory::create(ContentContainerPtr()));
  EXPECT_EQ(log.count("a collection is made from a container"), 1);
  // Its content type is the one folder collections have, yet it is refused: the type alone does
  // not make a container a folder.
  auto plain = std::make_shared<ContentContainer>(CONTENT_TYPE_FILE, nullptr);
  EXPECT_FALSE(ShareCollectionFactory::create(plain));
  EXPECT_EQ(log.count("collections are made of albums and folders only"), 1);
}

TEST_F(ShareCollectionTest, ReceivedCollectionDefaults) {
  auto collection = ShareCollectionFactory::create(parse(R"({"tree":{}})"));
  ASSERT_TRUE(collection);
  EXPECT_EQ(collection->mVersion, kNowText);  // the receiving device's time
  // Apart from the version, what the JSON leaves out becomes empty, zero or false; only the tree
  // object itself is required.
  EXPECT_EQ(collection->mId, "");
  EXPECT_EQ(collection->mSize, 0);
  EXPECT_EQ(collection->mItemCount, 0);
  EXPECT_FALSE(collection->mHasThumbnail);
  ASSERT_TRUE(collection->mTree);
  // Without "is_collection" the root is a file node, but the item count stays 0 because the root
  // itself is not counted.
  EXPECT_FALSE(collection->mTree->mIsCollection);
  EXPECT_EQ(collection->mTree->childCount(), 0u);
}

TEST_F(ShareCollectionTest, HostileCollectionsAreRefusedOrMadeSafe) {
  // One byte over the limit, used both for the collection's own id and for the id of a node inside
  // the tree.
  const std::string longId(kMaxContentIdBytes + 1, 'i');
  struct Case {
    const char* what;
    std::string json;
    bool accepted;
  };
  // The checks after the loop pick rows 5 and 7 by index, so a new row belongs at the end or those
  // indexes have to change.
  const Case cases[] = {
      {"array", "[1,2]", false},
      {"no tree", R"({"id":"a"})", false},
      {"tree is a string", R"({"tree":"x"})", false},
      {"over-long id", R"({"id":")" + longId + R"(","tree":{}})", false},
      {"over-long node id", R"({"tree":{"is_collection":true,"children":[{"id":")" + longId +
                                 R"("}]}})",
       false},
      {"wrong member types", R"({"id":5,"size":"big","item_count":-4,"has_thumbnail":"y",)"
                             R"("name":[1],"tree":{"is_collection":"yes","children":[{}]}})",
       true},
      {"children not an array", R"({"tree":{"is_collection":true,"children":{"a":1}}})", true},
      {"non-object children skipped",
       R"({"tree":{"is_collection":true,"children":[1,"x",null,{"id":"f"}]}})", true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto collection = ShareCollectionFactory::create(parse(c.json));
    EXPECT_EQ(collection != nullptr, c.accepted) << c.what;
  }
  auto typed = ShareCollectionFactory::create(parse(cases[5].json));
  // A member of the wrong type reads as if it were absent. The text "yes" is not taken as true
  // either, so the root is a file node and its children are ignored.
  EXPECT_EQ(typed->mId, "");
  EXPECT_EQ(typed->mSize, 0);
  EXPECT_EQ(typed->mItemCount, 0);
  EXPECT_FALSE(typed->mTree->mIsCollection);
  EXPECT_EQ(typed->mTree->childCount(), 0u);  // children only under a collection node
  auto skipped = ShareCollectionFactory::create(parse(cases[7].json));
  // The number, the string and the null are passed over; only the object with id "f" becomes a
  // child.
  EXPECT_EQ(skipped->mTree->childCount(), 1u);
  EXPECT_EQ(skipped->mItemCount, 1);
}

// The count of files is the tree's, whatever the offer claims (found by fuzz_control_message:
// a claim of 485760 files for a tree of two).
TEST_F(ShareCollectionTest, AReceivedCollectionCountsTheFilesOfItsTree) {
  // The files are "a" and "d/b"; "d" and "d/e" are folders and do not count, which gives 2 for
  // every claim, including none.
  const std::string tree =
      R"("tree":{"is_collection":true,"children":[{"id":"a"},{"id":"d","is_collection":true,)"
      R"("children":[{"id":"d/b"},{"id":"d/e","is_collection":true}]}]})";
  for (const char* claim : {"", R"("item_count":485760,)", R"("item_count":0,)",
                            R"("item_count":2,)", R"("item_count":-3,)"}) {
    LogCapture log;
    auto collection = ShareCollectionFactory::create(parse("{" + std::string(claim) + tree + "}"));
    ASSERT_TRUE(collection) << claim;
    EXPECT_EQ(collection->mItemCount, 2) << claim;
  }
}

TEST_F(ShareCollectionTest, ReceivedMemberNamesBecomeSafeComponents) {
  struct Case {
    const char* name;  // null: no "name"
    const char* id;
    std::wstring expected;
  };
  // The first row works out as if slashes became underscores (".._.._etc_passwd") and leading dots
  // were then dropped. When nothing is left, the last part of the id is used: "dir/song.mp3" gives
  // song.mp3. An id that ends in a slash has no last part, hence "unnamed".
  const Case cases[] = {
      {"../../etc/passwd", "x", L"_.._etc_passwd"},
      {"..", "x", L"x"},
      {".hidden", "x", L"hidden"},
      {"a\\b", "x", L"a_b"},
      {"", "dir/song.mp3", L"song.mp3"},
      {nullptr, "dir/", L"unnamed"},
      {"plain name.txt", "x", L"plain name.txt"},
  };
  for (const Case& c : cases) {
    Json::Value child(Json::objectValue);
    child["id"] = c.id;
    if (c.name) child["name"] = c.name;
    Json::Value json = parse(R"({"tree":{"is_collection":true,"name":"../up"}})");
    json["tree"]["children"].append(child);
    auto collection = ShareCollectionFactory::create(json);
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->mTree->mName, L"_up");
    EXPECT_EQ(collection->mTree->getChildren().front()->mName, c.expected)
        << (c.name ? c.name : "(none)");
  }
}

TEST_F(ShareCollectionTest, ReceivedTreesAreBounded) {
  // A chain of folders kMaxCollectionDepth levels below the root is accepted; one more
  // level is refused.
  auto chain = [](int levels) {
    Json::Value node(Json::objectValue);
    node["id"] = "leaf";
    // Built from the inside out, each pass wrapping the node in one more folder: chain(2) is a
    // root, a folder and the leaf. The argument is therefore the depth of the leaf below the root.
    for (int i = 0; i < levels; ++i) {
      Json::Value parent(Json::objectValue);
      parent["is_collection"] = true;
      parent["children"].append(node);
      node = parent;
    }
    Json::Value json(Json::objectValue);
    json["tree"] = node;
    return json;
  };
  EXPECT_TRUE(ShareCollectionFactory::create(chain(kMaxCollectionDepth)));
  LogCapture log;
  EXPECT_FALSE(ShareCollectionFactory::create(chain(kMaxCollectionDepth + 1)));
  EXPECT_EQ(log.count("nested deeper"), 1);

  auto flat = [](int files, int folders) {
    Json::Value json = parse(R"({"tree":{"is_collection":true}})");
    Json::Value& children = json["tree"]["children"];
    const Json::Value file = parse(R"({"id":"f"})");
    const Json::Value folder = parse(R"({"is_collection":true})");
    for (int i = 0; i < files; ++i) children.append(file);
    for (int i = 0; i < folders; ++i) children.append(folder);
    return json;
  };
  // The file limit itself is already refused, which fits the sending side, where a build that
  // stops at the limit means too many files.
  EXPECT_TRUE(ShareCollectionFactory::create(flat(kMaxCollectionItems - 1, 0)));
  EXPECT_FALSE(ShareCollectionFactory::create(flat(kMaxCollectionItems, 0)));
  // The root is a node too, so kMaxCollectionNodes - 1 folders fill the limit exactly. Folders are
  // not files, so the file limit plays no part in this pair.
  EXPECT_TRUE(ShareCollectionFactory::create(flat(0, kMaxCollectionNodes - 1)));
  EXPECT_FALSE(ShareCollectionFactory::create(flat(0, kMaxCollectionNodes)));
}

TEST(CollectionObjectChildren, AddedWhileWrittenFromOtherThreads) {
  auto root = std::make_shared<CollectionObject>("root", L"root", true);
  std::vector<std::thread> adders;
  for (int t = 0; t < 3; ++t) {
    // Each thread holds its own copy of the shared pointer and of t; a reference to t would change
    // with the loop.
    adders.emplace_back([root, t] {
      for (int i = 0; i < 300; ++i) {
        root->addChildren(std::make_shared<CollectionObject>(
            std::to_string(t) + "-" + std::to_string(i), L"n", false));
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    Json::Value json(Json::objectValue);
    root->write(json);
    // A write may see anything from no child to 3 * 300 = 900. The exact number is only known
    // after the joins, when a smaller one would mean a lost child.
    EXPECT_LE(json["children"].size(), 900u);
  }
  for (auto& adder : adders) adder.join();
  EXPECT_EQ(root->getChildren().size(), 900u);
}

TEST(ShareCollectionHoldsFile, FileNodesOfTheCurrentTreeOnly) {
  FolderCollection collection("f", "v", L"f");
  EXPECT_FALSE(collection.holdsFile("a"));  // no tree yet

  // A nested folder, and a folder that bears the id a file has elsewhere.
  auto root = std::make_shared<CollectionObject>("root", L"root", true);
  auto sub = std::make_shared<CollectionObject>("root/sub", L"sub", true);
  sub->addChildren(std::make_shared<CollectionObject>("root/sub/deep.txt", L"deep.txt", false));
  root->addChildren(sub);
  root->addChildren(std::make_shared<CollectionObject>("root/a.txt", L"a.txt", false));
  collection.mTree = root;
  // Besides file ids the table asks for folder ids, an unknown id, an empty one and "root/a.tx",
  // the beginning of a held id: only the full id of a file node matches.
  struct Case {
    const char* id;
    bool held;
  } cases[] = {{"root/a.txt", true},  {"root/sub/deep.txt", true}, {"root/sub", false},
               {"root", false},       {"root/b.txt", false},       {"", false},
               {"root/a.tx", false}};
  for (const Case& c : cases) EXPECT_EQ(c.held, collection.holdsFile(c.id)) << c.id;

  // A replaced tree is asked afresh, not through the first tree's answers.
  auto other = std::make_shared<CollectionObject>("other", L"other", true);
  other->addChildren(std::make_shared<CollectionObject>("other/b.txt", L"b.txt", false));
  collection.mTree = other;
  EXPECT_TRUE(collection.holdsFile("other/b.txt"));
  EXPECT_FALSE(collection.holdsFile("root/a.txt"));
  // Without a tree the answer is false again, so answers found for an earlier tree must not
  // outlast it.
  collection.mTree.reset();
  EXPECT_FALSE(collection.holdsFile("other/b.txt"));
}

TEST(ShareCollectionHoldsFile, AskedFromSeveralThreadsAtOnce) {
  // The first questions race to build the index; every answer must still be right.
  FolderCollection collection("f", "v", L"f");
  auto root = std::make_shared<CollectionObject>("root", L"root", true);
  for (int i = 0; i < 2000; ++i) {
    root->addChildren(std::make_shared<CollectionObject>("m" + std::to_string(i), L"m", false));
  }
  // Set before any thread starts; the threads then only ask questions and do not replace the tree.
  collection.mTree = root;
  std::vector<std::thread> askers;
  // The threads only count wrong answers, and the one check is made after all of them have joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    askers.emplace_back([&collection, &wrong, t] {
      // Starting at t and stepping by 7, the four threads ask for different ids: 0, 7, 14 for the
      // first and 1, 8, 15 for the second. Each number is asked once as a held id and once as an
      // unknown one.
      for (int i = t; i < 2000; i += 7) {
        if (!collection.holdsFile("m" + std::to_string(i))) ++wrong;
        if (collection.holdsFile("x" + std::to_string(i))) ++wrong;
      }
    });
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(0, wrong.load());
}

TEST(ShareClockText, IsoTextOfUtcTimes) {
  EXPECT_EQ(toIsoString(kNow), kNowText);
  // The start of the epoch has no part of a second, so the text ends after the seconds, without a
  // point or zeros.
  EXPECT_EQ(toIsoString(ShareClock::TimePoint{std::chrono::seconds(0)}), "19700101T000000");
}
