/*
 * Exercises contact listing, importing, exporting and merging on real vCard files below the test's
 * home folder. The fixture points the loader at a contacts folder there. A test then seeds that
 * folder with card texts or lets an import fill it, and checks the outcome through the loader, the
 * file system or SQL. Tests that build received items call open() first, because the helper
 * inserts a row into the item table. The loader's folder and the item sources are set through
 * static calls, so they outlive a test unless the fixture takes them back. Cases written with
 * plain TEST cover conversions, labels and receiver rules that need no folder.
 */
#include "app/library/BWContactLoader.h"

#include <unicode/locid.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/content/BWContentItemUtils.h"
#include "app/content/BWReceivedItem.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactExporter.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWReceivedContentAgent.h"
#include "app/library/BWRecord.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentProperties.h"
#include "fixtures/DispatchWait.h"
#include "fixtures/TempDir.h"
#include "fixtures/VCardFixtures.h"
#include "platform/dispatch/Dispatcher.h"

namespace brindlow_test {
namespace {

using namespace testing_support;

// Keeps its own copy of the folder path, which cardFiles reads, while the loader holds the one
// given to setContactsFolder. A test that moves the book and still wants to count cards has to
// change both.
class Contacts : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    folder = platform::AppHome::root() / "contacts";
    BWContactLoader::setContactsFolder(folder);
    BWContactLoader::installItemSources();
  }
  // Undoes both static settings before the base class cleans up. Without this, the next test in
  // the process would start with this test's folder and item sources.
  void TearDown() override {
    BWContactLoader::setContactsFolder(std::nullopt);
    BWContentItemUtils::setSources({});
    DatabaseTest::TearDown();
  }

  // Lists the visible files of the book. Names that start with a dot are skipped, so a hidden file
  // does not count as a card.
  std::vector<std::string> cardFiles() const {
    std::vector<std::string> names;
    // Reading the book creates no folder: a missing one holds no card.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.front() != '.') names.push_back(name);
    }
    // Directory iteration has no defined order, so sorting makes an index such as cardFiles()[0]
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Lists the whole book anew and returns the first contact with this exact name, or null when
  // there is none. The listing is dereferenced unchecked, so the loader's folder must be readable.
  // Each call gives a result as fresh as the files, which lets tests call it right after an
  // import.
  BWContactItemPtr itemNamed(const std::string& name) {
    std::optional<std::vector<BWContactItemPtr>> items = BWContactLoader::allContactItems(nullptr);
    for (const auto& item : *items) {
      if (item->name() == name) return item;
    }
    return nullptr;
  }

  // A received contact record's item whose file (below Documents) holds the text.
  BWReceivedItemPtr received(const std::string& text, const std::string& id = "c1") {
    // The path is kept in its prefixed form in the item and its row, and only turned into a real
    // path to write the file. The id names the file, so two received items in one test need
    // different ids.
    const std::string stored = "NSDocumentDirectory:/Received/contact/" + id + ".vcf";
    writeText(BWUtils::absolutePath(stored), text);
    auto properties = std::make_shared<sdk::content::ContentProperties>();
    properties->put(sdk::content::KEY_ID, id);
    properties->put(sdk::content::KEY_NAME, std::wstring(L"card.vcf"));
    properties->put(sdk::content::KEY_FILE_PATH, BWString::getwstring(stored));
    properties->put(sdk::content::KEY_TEL_TAG, int32_t{7});
    auto core = std::make_shared<sdk::content::ContactItem>(properties);
    auto item = BWReceivedItem::initWithContentItemPtrWithDeviceId(core, std::string("peer"));
    BWItemRow row = BWReceivedContentAgent::rowOfReceivedItem(*item);
    // ASSERT macros return from the function without a value, so they cannot be used in a function
    // that returns an item. A failed insert is therefore recorded and the test goes on.
    EXPECT_TRUE(BWContentAgent().insert(row));
    return item;
  }

  fs::path folder;
};

TEST(BWContactItem, CoreConversionAndRecordIds) {
  auto item = std::make_shared<BWContactItem>();
  // The content id is text, while the core item carries a number: "57" is parsed and becomes tag
  // 57.
  item->setContentId(std::string("57"));
  item->setTelephoneNumber(std::string("555 0100"));
  item->setName(std::string("a/b.txt"));
  auto core = std::dynamic_pointer_cast<sdk::content::ContactItem>(item->toCppContentItem());
  ASSERT_TRUE(core);
  EXPECT_EQ(core->getTelTag(), 57);
  EXPECT_EQ(core->getTelNumber(), "555 0100");
  EXPECT_EQ(item->mimeType(), "text/vcard");
  // Converting the core item back yields the very same application object, not an equal copy,
  // hence the comparison of raw pointers.
  EXPECT_EQ(BWContentItem::contentItemByContentItem(core).get(), item.get());

  // A received core contact becomes a contact item with its number.
  auto properties = std::make_shared<sdk::content::ContentProperties>();
  properties->put(sdk::content::KEY_TEL_NUMBER, std::string("123"));
  auto receivedItem = BWContentItem::contentItemByContentItem(
      std::make_shared<sdk::content::ContactItem>(properties));
  auto contact = std::dynamic_pointer_cast<BWContactItem>(receivedItem);
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->telephoneNumber(), "123");

  struct Id {
    std::optional<std::string> text;
    int32_t recordId;
    int32_t integer;
  };
  // The two parsers differ. The record id is taken only from text with the full "ios.contact-"
  // prefix, so "contact-42" gives 0. The integer value skips leading blanks, takes a sign and
  // stops at the first character that is no digit: "  +17abc" gives 17. "ios.contact-42" has no
  // digit in front and gives 0, and 99999999999 is clamped to INT32_MAX.
  const Id ids[] = {{"ios.contact-42", 42, 0},  {"contact-42", 0, 0}, {std::nullopt, 0, 0},
                    {"  +17abc", 0, 17},        {"-5", 0, -5},        {"99999999999", 0, INT32_MAX}};
  for (const Id& id : ids) {
    SCOPED_TRACE(id.text.value_or("(none)"));
    EXPECT_EQ(BWContactItem::recordIdFromItemId(id.text), id.recordId);
    EXPECT_EQ(BWContactItem::integerValue(id.text), id.integer);
  }
  // An id without a leading number is no error for the conversion: the core item is still made,
  // with tag 0.
  item->setContentId(std::string("x"));
  EXPECT_EQ(std::dynamic_pointer_cast<sdk::content::ContactItem>(item->toCppContentItem())->getTelTag(), 0);
}

TEST_F(Contacts, ItemsCarryTheCardsNameNumberAndSize) {
  writeText(folder / "ann.vcf", kAppleCard);
  // A second file with several cards, one of them nameless, shares the book, so the lookup has to
  // pick Ann out of more than one entry.
  writeText(folder / "many.vcf", kMultiCardLf + kNamelessCard);
  BWContactItemPtr ann = itemNamed("Ann Lee");
  ASSERT_TRUE(ann);
  EXPECT_TRUE(ann->locateInSystem());
  EXPECT_EQ(ann->fileSize(), kAppleCard.size());
  EXPECT_EQ(ann->telephoneNumber(), "+47 555 0100");
  EXPECT_EQ(ann->rawExt(), "vcf");
  auto card = BWContactLoader::vcardDataByContentId(*ann->contentId());
  ASSERT_TRUE(card);
  // The data comes back byte for byte as in the file. It is not written anew from the parsed
  // fields.
  EXPECT_EQ(std::string(card->begin(), card->end()), kAppleCard);
  // Content ids of address-book contacts are decimal text here, and std::stoi would throw on an id
  // without a number.
  EXPECT_EQ(BWContactLoader::thumbnailDataForRecordId(std::stoi(*ann->contentId())), kCardPhoto);
  // The item utilities find address-book contacts by id.
  auto found = BWContentItemUtils::generateItemByTypeByContentId("contact", *ann->contentId());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name(), "Ann Lee");
  // An id that belongs to no contact gives null, not an empty item.
  EXPECT_FALSE(BWContentItemUtils::generateItemByTypeByContentId("contact", "9999"));

  auto model = BWContactLoader::addressBookFromRecordId(std::stoi(*ann->contentId()));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->personName.firstName, "Ann");
  EXPECT_EQ(model->tels.front().left(), "CELL");
  EXPECT_EQ(model->addresses.front().right().locality, "Oslo");
  EXPECT_EQ(model->thumbnailData, kCardPhoto);
}

TEST_F(Contacts, SectionsFollowTheLocalesIndexAndCollation) {
  // ICU's default locale is global to the process, so it is saved here and put back at the end for
  // the tests that follow.
  icu::Locale previous = icu::Locale::getDefault();
  // The C locale (no LANG) gets the same sections: lower case is not sorted after "Z".
  for (const char* localeName : {"en_US", "en_US_POSIX"}) {
    SCOPED_TRACE(localeName);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(localeName), status);
    std::vector<BWContactItemPtr> items;
    // The names come unsorted and mix lower case, accented letters, a missing name and one that
    // begins with a digit.
    for (std::optional<std::string> name :
         std::vector<std::optional<std::string>>{"bob", "Ann", "\xC3\x89mile", "Abe", std::nullopt,
                                                 "Zo\xC3\xAB", "2pac"}) {
      auto item = std::make_shared<BWContactItem>();
      item->setName(name);
      items.push_back(item);
    }
    std::string shown;
    for (const BWGroupPtr& group : BWContactLoader::groupsOfItems(items)) {
      shown += *group->title() + ":";
      for (const auto& child : group->children()) {
        shown += *std::static_pointer_cast<BWContactItem>(child)->name() + ",";
      }
      shown += " ";
    }
    // Case and accents do not decide the section: "bob" falls under B and the accented names under
    // E and Z. The contact without a name is shown as "#". It shares the last section with "2pac"
    // and comes before it.
    EXPECT_EQ(shown, "A:Abe,Ann, B:bob, E:\xC3\x89mile, Z:Zo\xC3\xAB, #:#,2pac, ");
  }
  // A fresh status is needed because ICU calls do nothing when handed one that already holds a
  // failure.
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(previous, status);
}

TEST_F(Contacts, NoAccessIsError211) {
  // "plain" is a regular file, so the path below it can be neither listed nor created. That
  // differs from a folder that is merely missing, which counts as an empty book.
  writeText(platform::AppHome::root() / "plain", "x");
  BWContactLoader::setContactsFolder(platform::AppHome::root() / "plain" / "contacts");
  std::optional<BWError> error;
  EXPECT_FALSE(BWContactLoader::allContactItems(&error).has_value());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCode(), 211);
  EXPECT_FALSE(BWContactLoader::addressBookGranted());
}

TEST_F(Contacts, ImportingAReceivedFileTakesEveryCardThenRemovesTheFile) {
  open();
  BWReceivedItemPtr item = received(kAppleCard + kAndroidCard);
  // The real path has to be taken before the import, because a successful import replaces the
  // item's file path with a contact id.
  const std::string file = BWUtils::absolutePath(item->filePath());
  ASSERT_TRUE(BWContactLoader::importReceivedItem(*item));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(cardFiles().size(), 2u);
  // One file gave two contacts, but the item can point at one only: it takes the id of the first
  // card. The row checked below holds the same id with item_exist 1.
  EXPECT_EQ(item->filePath(), *itemNamed("Ann Lee")->contentId());
  EXPECT_TRUE(item->itemExist());
  EXPECT_TRUE(item->imported());
  EXPECT_TRUE(itemNamed("J\xC3\xBCrgen M\xC3\xBCller"));
  EXPECT_EQ(sqlite3(dbPath(), "SELECT file_path, item_exist FROM item"),
            *itemNamed("Ann Lee")->contentId() + "|1\n");
  // Again: the file is gone, nothing is added.
  EXPECT_FALSE(BWContactLoader::importReceivedItem(*item));
  EXPECT_EQ(cardFiles().size(), 2u);
}

TEST_F(Contacts, AFileWithoutAReadableCardChangesNothing) {
  open();
  // The card begins but has no END line, so it does not count as a card and nothing is taken from
  // the file.
  BWReceivedItemPtr item = received("BEGIN:VCARD\nFN:no end\n");
  const std::string stored = item->filePath();
  EXPECT_FALSE(BWContactLoader::importReceivedItem(*item));
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(stored)));
  // After the failure the item still points at its file, the file is still there and the row stays
  // unmarked, so nothing received is lost.
  EXPECT_EQ(item->filePath(), stored);
  EXPECT_FALSE(item->itemExist());
  EXPECT_TRUE(cardFiles().empty());
  EXPECT_EQ(sqlite3(dbPath(), "SELECT item_exist FROM item"), "0\n");
}

TEST_F(Contacts, ASingleFileImportKeepsTheFileAndAnswersTheFirstPerson) {
  const fs::path file = platform::AppHome::root() / "two.vcf";
  writeText(file, kGoogleCard + kVersion4Card);
  // Both cards go into the book, yet the answer is a single contact: the one of the first card in
  // file order.
  BWContactItemPtr first = BWContactLoader::contactItemBySingleVCardFilePath(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "Bob Stone");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(cardFiles().size(), 2u);
  // Twenty characters cannot hold a whole card: BEGIN:VCARD, a line break and END:VCARD already
  // take 21.
  writeText(file, kNamelessCard.substr(0, 20));
  EXPECT_FALSE(BWContactLoader::contactItemBySingleVCardFilePath(file));
}

TEST(BWContactExporterLabel, NamesMakeOneSafeLabel) {
  struct Case {
    std::vector<std::optional<std::string>> names;
    std::string label;
  };
  // A label is the count in parentheses followed by the names, joined by commas, with "#" for a
  // missing name. Long labels end in three dots at 25 characters. In the third case "(3)" takes 3,
  // "Alexandra Smith" 15, the comma 1 and "Bar" 3, which makes 22, and the dots bring it to 25.
  const Case cases[] = {
      {{"Ann"}, "(1)Ann"},
      {{"Ann", "Bob", "Cy"}, "(3)Ann,Bob,Cy"},
      {{"Alexandra Smith", "Bartholomew Jones", "Cy"}, "(3)Alexandra Smith,Bar..."},
      {{"Ann", std::nullopt}, "(2)Ann,#"},
      {{}, "(0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BWContactExporter::labelOfNames(c.names), c.label);
  }
  EXPECT_EQ(BWString::length(BWContactExporter::labelOfNames(cases[2].names)), 25);
  EXPECT_EQ(BWContactExporter::safeComponent("(1)a/b"), "(1)a_b");
  // Replacing the first dot is enough, since "_." no longer means the parent folder.
  EXPECT_EQ(BWContactExporter::safeComponent(".."), "_.");
  EXPECT_EQ(BWContactExporter::safeComponent("a\nb"), "a_b");
}

TEST_F(Contacts, ExportsMergeTheCardsAndNeverReplaceAnEarlierFile) {
  writeText(folder / "a.vcf", kAppleCard);
  writeText(folder / "b.vcf", kGoogleCard);
  std::vector<BWContactItemPtr> items = {itemNamed("Ann Lee"), itemNamed("Bob Stone")};
  auto& exporter = BWContactExporter::defaultInstance();
  // The same contacts are exported twice, so the label is the same both times and only the key and
  // the folder can keep the two results apart.
  auto first = exporter.exportMediaItem(items);
  auto second = exporter.exportMediaItem(items);
  ASSERT_TRUE(first && second);
  // The left part of the pair is the key by which the export is found again, the right part is the
  // path of the merged file.
  EXPECT_EQ(first->left().rfind("vcardfile_", 0), 0u);
  EXPECT_NE(first->left(), second->left());
  EXPECT_NE(first->right(), second->right());
  EXPECT_EQ(fs::path(first->right()).filename(), "(2)Ann Lee,Bob Stone.vcf");
  // Each card is followed by one line break of its own, the last one included.
  EXPECT_EQ(readText(first->right()), kAppleCard + "\n" + kGoogleCard + "\n");
  // The first key is looked up after the second export has been made, which shows that a later
  // export does not push out an earlier one.
  EXPECT_EQ(exporter.vcardFileByNetworkContactId(first->left()), first->right());
  EXPECT_EQ(exporter.vcardFileByNetworkContactId(second->left()), second->right());
  EXPECT_FALSE(exporter.vcardFileByNetworkContactId("vcardfile_unknown"));
  EXPECT_TRUE(BWUtils::absolutePath(first->right()).rfind(platform::AppHome::tmp().string(), 0) == 0);
  // An export key works as a contact id too: the item utilities resolve it to the merged file,
  // just as they resolve the ids of address-book contacts.
  auto item = BWContentItemUtils::generateItemByTypeByContentId("contact", first->left());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->filePath(), first->right());
  EXPECT_EQ(item->fileSize(), readText(first->right()).size());
  // A name with "/" or ".." stays one component inside the temporary folder.
  auto odd = std::make_shared<BWContactItem>();
  odd->setName(std::string("../../x"));
  auto written = exporter.exportMediaItem({odd});
  ASSERT_TRUE(written);
  // The count comes first in the label, so the dots are not at the start and stay. Only the
  // slashes are replaced.
  EXPECT_EQ(fs::path(written->right()).filename(), "(1).._.._x.vcf");
  // Going up twice reaches the temporary folder, so each export sits in a folder of its own. That
  // is how equal file names avoid each other.
  EXPECT_EQ(fs::path(written->right()).parent_path().parent_path(), platform::AppHome::tmp());
}

TEST_F(Contacts, BatchImportTakesEveryCardAndCountsDownEveryRecord) {
  open();
  std::vector<BWRecordPtr> records;
  // The middle file holds no card, so the batch has to get past a failure between two files that
  // can be read.
  for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
           {"r1", kAppleCard + kGoogleCard}, {"r2", "no card"}, {"r3", kVersion4Card}}) {
    BWReceivedItemPtr item = received(text, id);
    auto record = sdk::channel::ShareRecordFactory::createItemRecord(
        sdk::channel::SHARE_TYPE_RECEIVE, "share-" + id);
    record->setItem(item->getContentItemPtr());
    record->mDeviceId = "peer";
    records.push_back(BWRecord::initWitchRecievedShareRecordPtr(record));
  }
  std::vector<std::string> progress;
  bool finished = false;
  // The callback refers to local variables, so the test has to wait for the last call, the one
  // with 0 remaining, before it may return.
  BWContactLoader::batchImportContacts(records, [&](int32_t remaining, std::optional<std::string> name) {
    progress.push_back(std::to_string(remaining) + " " + name.value_or("(none)"));
    if (remaining == 0) finished = true;
  });
  EXPECT_TRUE(testing_support::runMainUntil(*platform::dispatch::Dispatcher::shared(),
                                            [&] { return finished; }));
  // The number counts records still open, not cards. The first file reports the name of its first
  // card while 3 are open. The second file yields no name and gets no call, so the count drops
  // from 3 to 1. The final call has 0 and no name.
  EXPECT_EQ(progress, (std::vector<std::string>{"3 Ann Lee", "1 Cy Young", "0 (none)"}));
  // Both cards of the first file, none of the second, the one of the third.
  EXPECT_EQ(cardFiles().size(), 3u);
  EXPECT_TRUE(records[0]->receivedItem()->imported());
  EXPECT_FALSE(records[1]->receivedItem()->imported());
  EXPECT_TRUE(fs::exists(BWUtils::absolutePath(records[1]->receivedItem()->filePath())));
}

TEST_F(Contacts, HostileNamesAndUidsStayInsideTheFolders) {
  // Both fields that could shape a file name are hostile: the name holds a slash and the UID
  // climbs two folders up.
  const std::string hostile =
      "BEGIN:VCARD\nVERSION:3.0\nFN:a/b\nUID:../../x\nEND:VCARD\n";
  // Deep enough that "../../x" from the folder or its files lands in this test's home.
  folder = platform::AppHome::root() / "a" / "b" / "contacts";
  BWContactLoader::setContactsFolder(folder);
  const fs::path file = platform::AppHome::root() / "hostile.vcf";
  writeText(file, hostile);
  BWContactItemPtr item = BWContactLoader::contactItemBySingleVCardFilePath(file);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name(), "a/b");
  ASSERT_EQ(cardFiles().size(), 1u);
  // The card's text is kept unchanged, UID included. Only the name of the file must not follow it.
  EXPECT_EQ(readText(folder / cardFiles()[0]), hostile);
  // These are the two places "../../x" could reach: a/x when resolved from the contacts folder,
  // and a/b/x when resolved from a file inside it.
  EXPECT_FALSE(fs::exists(platform::AppHome::root() / "a" / "x"));
  EXPECT_FALSE(fs::exists(platform::AppHome::root() / "a" / "b" / "x"));
  auto exported = BWContactExporter::defaultInstance().exportMediaItem({item});
  ASSERT_TRUE(exported);
  EXPECT_EQ(fs::path(exported->right()).filename(), "(1)a_b.vcf");
}

TEST_F(Contacts, ExportsImportsAndLookupsMayMeetOnDifferentThreads) {
  writeText(folder / "a.vcf", kAppleCard);
  writeText(folder / "b.vcf", kGoogleCard);
  std::vector<BWContactItemPtr> items = {itemNamed("Ann Lee"), itemNamed("Bob Stone")};
  // Guards the map alone. The exports, lookups and imports run outside it, so they really can
  // overlap.
  std::mutex lock;
  std::map<std::string, std::string> exported;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop goes on changing t while the
    // threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto pair = BWContactExporter::defaultInstance().exportMediaItem(items);
        // Inside a thread a failed assertion leaves this lambda only. The other threads go on, and
        // the count after the joins shows the gap.
        ASSERT_TRUE(pair);
        EXPECT_EQ(BWContactExporter::defaultInstance().vcardFileByNetworkContactId(pair->left()),
                  pair->right());
        std::lock_guard<std::mutex> guard(lock);
        exported[pair->left()] = pair->right();
      }
      // Imports and listings of the same book meet the exports' card reads.
      const fs::path file = platform::AppHome::root() / ("in-" + std::to_string(t) + ".vcf");
      writeText(file, "BEGIN:VCARD\nFN:Thread " + std::to_string(t) + "\nEND:VCARD\n");
      EXPECT_TRUE(BWContactLoader::contactItemBySingleVCardFilePath(file));
      EXPECT_TRUE(BWContactLoader::allContactItems(nullptr).has_value());
    });
  }
  // Once the threads are joined, the map can be read without the lock.
  for (std::thread& thread : threads) thread.join();
  // Four threads with five exports each make 20 keys. A key handed out twice would overwrite an
  // entry and leave fewer.
  ASSERT_EQ(exported.size(), 20u);
  std::set<std::string> paths;
  for (const auto& [key, path] : exported) {
    paths.insert(path);
    EXPECT_EQ(readText(path), kAppleCard + "\n" + kGoogleCard + "\n");
  }
  EXPECT_EQ(paths.size(), 20u) << "no export replaced another's file";
  // Two cards were there at the start and each of the four threads imported one more.
  EXPECT_EQ(BWContactLoader::allContactItems(nullptr)->size(), 6u);
}

TEST(BWContactMerge, OnlyReceiversThatTakeOneCardGetSeveralContactsMerged) {
  struct Case {
    const char* os;
    int32_t version;
    const char* channel;
    bool merged;
  };
  // The cases sit on both sides of each limit. Android takes a merged card at 4020716 on "Dev",
  // but on "Play" only from 4020717. For ios the step lies between 2100 and 2101. "windows" takes
  // one even at version 1, while "wp" refuses at a very high version. The system name must match
  // in case, so "Android" is refused.
  const Case cases[] = {
      {"android", 4020716, "Dev", true},     {"android", 4020716, "Play", false},
      {"android", 4020717, "Play", true},    {"ios", 2100, "", false},
      {"ios", 2101, "", true},               {"windows", 1, "", true},
      {"wp", 999999999, "Dev", false},       {"Android", 4020717, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.os) + " " + std::to_string(c.version) + " " + c.channel);
    BWUserInfo user;
    user.setOsType(c.os);
    user.setAppVer(c.version);
    user.setReleaseChannel(c.channel);
    EXPECT_EQ(BWContactExporter::receiverAcceptsMergedCard(user), c.merged);
  }
}

TEST_F(Contacts, MergingKeepsOtherObjectsAndPutsOneMergedCardLast) {
  writeText(folder / "a.vcf", kAppleCard);
  writeText(folder / "b.vcf", kGoogleCard);
  auto photo = std::make_shared<BWContentItem>(sdk::content::CONTENT_TYPE_PHOTO);
  auto file = std::make_shared<BWContentItem>(sdk::content::CONTENT_TYPE_FILE);
  BWContactItemPtr ann = itemNamed("Ann Lee");
  BWContactItemPtr bob = itemNamed("Bob Stone");
  // The contacts stand between other objects, so the merge has to take them out without changing
  // the order of the rest.
  std::vector<std::shared_ptr<BWContentObject>> selection = {photo, ann, file, bob};
  auto merged = BWContactExporter::mergeSendContacts(selection);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], photo);
  EXPECT_EQ(merged[1], file);
  auto card = std::dynamic_pointer_cast<BWContactItem>(merged[2]);
  ASSERT_TRUE(card);
  // The merged item's content id is an export key, so its file can be found again through the
  // exporter.
  EXPECT_EQ(card->contentId()->rfind("vcardfile_", 0), 0u);
  EXPECT_EQ(card->name(), "(2)Ann Lee,Bob Stone");
  // The 2 stands for the line break added after each of the two cards.
  EXPECT_EQ(card->fileSize(), kAppleCard.size() + kGoogleCard.size() + 2);
  EXPECT_EQ(card->rawExt(), "vcf");
  // One contact alone is never merged.
  std::vector<std::shared_ptr<BWContentObject>> one = {photo, ann};
  // The vectors hold shared pointers, so equality means the same objects in the same order: Ann is
  // passed through and not copied.
  EXPECT_EQ(BWContactExporter::mergeSendContacts(one), one);
}

}  // namespace
}  // namespace brindlow_test
