#include "platform/contacts/AddressBook.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fixtures/LogCapture.h"
#include "fixtures/TempDir.h"
#include "fixtures/VCardFixtures.h"

using namespace platform::contacts;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.valid());
    folder = dir.path() / "contacts";
  }

  std::shared_ptr<AddressBook> openBook() { return AddressBook::open(folder, index()); }
  fs::path index() const { return dir.path() / "home" / "contact-ids" / "book.ids"; }

  // The names in the folder, hidden ones included.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::int32_t idOf(AddressBook& book, const std::string& name) {
    for (const Person& person : *book.people()) {
      if (person.card.compositeName() == name) return person.recordId;
    }
    return 0;
  }

  std::function<std::string()> names() {
    return [this] { return "imported-" + std::to_string(++made); };
  }

  TempDir dir;
  fs::path folder;
  LogCapture log{kPlatformWarnings};
  int made = 0;
};

}  // namespace

TEST_F(AddressBookTest, EveryCardOfEveryVcfFileIsAPersonAndOtherEntriesAreIgnored) {
  auto book = openBook();
  ASSERT_TRUE(book);
  writeText(folder / "ann.vcf", kAppleCard);
  writeText(folder / "many.VCF", kMultiCardLf);
  writeText(folder / ".hidden.vcf", kGoogleCard);
  writeText(folder / "notes.txt", kGoogleCard);
  writeText(folder / "sub" / "inner.vcf", kGoogleCard);
  writeText(dir.path() / "outside.vcf", kGoogleCard);
  fs::create_symlink(dir.path() / "outside.vcf", folder / "link-out.vcf");
  fs::create_symlink(folder / "ann.vcf", folder / "zz-link-in.vcf");  // a link inside is a card file

  auto people = book->people();
  std::vector<std::string> names;
  for (const Person& person : *people) names.push_back(person.card.compositeName().value_or("#"));
  EXPECT_EQ(names, (std::vector<std::string>{"Ann Lee", "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E",
                                             "Zo\xC3\xAB \xF0\x9F\x99\x82", "Solo", "Ann Lee"}))
      << "the link inside is a card file; it repeats Ann's UID and is keyed by its file instead";
}

TEST_F(AddressBookTest, TheVcardIsTheCardsOwnBytes) {
  auto book = openBook();
  writeText(folder / "many.vcf", kAppleCard + kMultiCardLf);
  auto people = book->people();
  ASSERT_EQ(people->size(), 4u);
  auto data = book->vcardData((*people)[0].recordId);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data->begin(), data->end()), kAppleCard);
  EXPECT_EQ((*people)[0].length, kAppleCard.size());
  auto second = book->vcardData((*people)[1].recordId);
  EXPECT_EQ(std::string(second->begin(), second->end()).substr(0, 19), "BEGIN:VCARD\nVERSION");
  EXPECT_EQ(book->photo((*people)[0].recordId), kCardPhoto);
  EXPECT_FALSE(book->vcardData(999).has_value());
}

TEST_F(AddressBookTest, IdsSurviveRestartsAndRenamesAndAreNeverReused) {
  std::int32_t ann = 0, bob = 0;
  {
    auto book = openBook();
    writeText(folder / "ann.vcf", kAppleCard);
    writeText(folder / "bob.vcf", kGoogleCard);
    ann = idOf(*book, "Ann Lee");
    bob = idOf(*book, "Bob Stone");
    EXPECT_GT(ann, 0);
    EXPECT_GT(bob, 0);
    EXPECT_NE(ann, bob);
  }
  auto book = openBook();
  EXPECT_EQ(idOf(*book, "Ann Lee"), ann);
  // A sync tool renames the file: the UID keeps the id.
  fs::rename(folder / "ann.vcf", folder / "a1b2c3.vcf");
  EXPECT_EQ(idOf(*book, "Ann Lee"), ann);
  // A deleted card's id never returns, not even for a card dropped in later.
  fs::remove(folder / "bob.vcf");
  EXPECT_EQ(idOf(*book, "Bob Stone"), 0);
  writeText(folder / "cy.vcf", kVersion4Card);
  const std::int32_t cy = idOf(*book, "Cy Young");
  EXPECT_GT(cy, std::max(ann, bob));
  auto reopened = openBook();
  writeText(folder / "bob-again.vcf", kGoogleCard);
  EXPECT_GT(idOf(*reopened, "Bob Stone"), cy);
  EXPECT_EQ(idOf(*reopened, "Cy Young"), cy);
}

TEST_F(AddressBookTest, ACorruptIndexIsKeptAsideAndRebuilt) {
  {
    auto book = openBook();
    writeText(folder / "ann.vcf", kAppleCard);
    ASSERT_GT(idOf(*book, "Ann Lee"), 0);
  }
  writeText(index(), "garbage\n");
  auto book = openBook();
  EXPECT_GT(idOf(*book, "Ann Lee"), 0);
  EXPECT_TRUE(fs::exists(index().string() + ".corrupt"));
  EXPECT_EQ(readText(index()).rfind("brindlow contact ids 1\n", 0), 0u);
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(entries(), std::vector<std::string>{"ann.vcf"});
}

// The folder is the user's (and a sync tool's): listing it, on a fresh account or with
// cards, writes nothing there; the ids live in the index file at home.
TEST_F(AddressBookTest, ReadingWritesNothingIntoTheFolderAndAMissingOneIsAnEmptyBook) {
  auto missing = openBook();
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->people()->empty());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(index()));
  EXPECT_TRUE(log.empty()) << log.matching("");

  writeText(folder / "ann.vcf", kAppleCard);
  writeText(folder / "bob.vcf", kGoogleCard);
  const std::int32_t ann = idOf(*missing, "Ann Lee");
  EXPECT_GT(ann, 0);
  EXPECT_EQ(entries(), (std::vector<std::string>{"ann.vcf", "bob.vcf"}));
  EXPECT_NE(readText(index()).find(" u:ann-0001\n"), std::string::npos);
  auto again = openBook();
  EXPECT_EQ(idOf(*again, "Ann Lee"), ann);
  EXPECT_TRUE(again->vcardData(ann).has_value());
  EXPECT_EQ(entries(), (std::vector<std::string>{"ann.vcf", "bob.vcf"}));
  EXPECT_TRUE(log.empty()) << log.matching("");

  // The first import makes the folder.
  fs::remove_all(folder);
  auto importing = openBook();
  ASSERT_TRUE(importing);
  ASSERT_TRUE(importing->importCards(kVersion4Card, names()));
  EXPECT_EQ(entries(), std::vector<std::string>{"imported-1.vcf"});
}

// Earlier versions kept the index beside the cards: it moves home at the first opening, and
// every id it held stays.
TEST_F(AddressBookTest, AnIndexLeftInTheFolderMovesHomeWithItsIds) {
  writeText(folder / "ann.vcf", kAppleCard);
  writeText(folder / "bob.vcf", kGoogleCard);
  const std::string legacy = "brindlow contact ids 1\nnext 12\n7 u:ann-0001\n11 u:bob-0002\n";
  writeText(folder / AddressBook::kLegacyIndexName, legacy);
  auto book = openBook();
  ASSERT_TRUE(book);
  EXPECT_EQ(entries(), (std::vector<std::string>{"ann.vcf", "bob.vcf"}));
  EXPECT_EQ(readText(index()), legacy);
  EXPECT_EQ(idOf(*book, "Ann Lee"), 7);
  EXPECT_EQ(idOf(*book, "Bob Stone"), 11);
  writeText(folder / "cy.vcf", kVersion4Card);
  EXPECT_EQ(idOf(*book, "Cy Young"), 12);

  // A legacy index found again beside a newer one at home is ours too and goes; the home's
  // ids hold.
  writeText(folder / AddressBook::kLegacyIndexName,
            "brindlow contact ids 1\nnext 2\n1 u:ann-0001\n");
  auto reopened = openBook();
  EXPECT_FALSE(fs::exists(folder / AddressBook::kLegacyIndexName));
  EXPECT_EQ(idOf(*reopened, "Ann Lee"), 7);
}

TEST_F(AddressBookTest, AListingIsKeptUntilTheFolderChanges) {
  auto book = openBook();
  writeText(folder / "ann.vcf", kAppleCard);
  auto first = book->people();
  EXPECT_EQ(book->people().get(), first.get());
  writeText(folder / "bob.vcf", kGoogleCard);
  auto second = book->people();
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(second->size(), 2u);
  // A sync tool replaces the whole folder: the new one is watched again.
  fs::remove_all(folder);
  EXPECT_TRUE(book->people()->empty());
  writeText(folder / "cy.vcf", kVersion4Card);
  EXPECT_EQ(book->people()->size(), 1u);
  auto settled = book->people();
  EXPECT_EQ(book->people().get(), settled.get());
  writeText(folder / "ann.vcf", kAppleCard);
  EXPECT_EQ(book->people()->size(), 2u);
}

TEST_F(AddressBookTest, ImportWritesEveryCardAsItsOwnFileKeepingItsBytes) {
  auto book = openBook();
  writeText(folder / "bob.vcf", kGoogleCard);
  auto ids = book->importCards(kAppleCard + kAndroidCard + kGoogleCard, names());
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 3u);
  // Bob is in the book already (same UID): his existing id answers, no file is added.
  EXPECT_EQ((*ids)[2], idOf(*book, "Bob Stone"));
  EXPECT_EQ(readText(folder / "imported-1.vcf"), kAppleCard);
  // A card without UID gains one, before its END line, with its own line ends.
  const std::string android = readText(folder / "imported-2.vcf");
  EXPECT_NE(android.find("UID:imported-2\r\nEND:VCARD\r\n"), std::string::npos);
  EXPECT_EQ(android.substr(0, kAndroidCard.size() - 11), kAndroidCard.substr(0, kAndroidCard.size() - 11));
  EXPECT_EQ(book->people()->size(), 3u);
  EXPECT_FALSE(fs::exists(folder / "imported-3.vcf"));
}

TEST_F(AddressBookTest, ImportOfNothingReadableWritesNothing) {
  auto book = openBook();
  EXPECT_FALSE(book->importCards("BEGIN:VCARD\nFN:no end\n", names()).has_value());
  EXPECT_FALSE(book->importCards("", names()).has_value());
  EXPECT_TRUE(book->people()->empty());
  // Not even the folder was made.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AddressBookTest, AFailedImportRemovesWhatItWrote) {
  auto book = openBook();
  // The second name is taken: the write fails, and the first card's file goes again.
  writeText(folder / "taken.vcf", kNamelessCard);
  std::vector<std::string> stems = {"fresh", "taken"};
  std::size_t next = 0;
  auto ids = book->importCards(kAppleCard + kAndroidCard, [&] { return stems.at(next++); });
  EXPECT_FALSE(ids.has_value());
  EXPECT_FALSE(fs::exists(folder / "fresh.vcf"));
  EXPECT_EQ(readText(folder / "taken.vcf"), kNamelessCard);
}

TEST_F(AddressBookTest, RemoveImportedTouchesOnlyFilesAnImportMade) {
  auto book = openBook();
  writeText(folder / "bob.vcf", kGoogleCard);
  auto ids = book->importCards(kAppleCard, names());
  ASSERT_TRUE(ids);
  book->removeImported({(*ids)[0], idOf(*book, "Bob Stone")});
  EXPECT_FALSE(fs::exists(folder / "imported-1.vcf"));
  EXPECT_TRUE(fs::exists(folder / "bob.vcf"));
}

TEST_F(AddressBookTest, AFolderThatCannotBeMadeIsRefused) {
  writeText(dir.path() / "plain", "x");
  EXPECT_EQ(AddressBook::open(dir.path() / "plain" / "contacts", index()), nullptr);
}
