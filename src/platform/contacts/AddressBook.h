// The address book: a folder of .vcf files as contact sync tools keep them (one card per
// file, though a file of several cards gives several people). Every readable card of
// every regular .vcf file directly in the folder is a person; hidden names, other files,
// subfolders and links that lead out of the folder are ignored.
//
// Record ids are positive 32-bit numbers kept in an index file that the owner places
// outside the folder (the folder is the user's, and often another program's to sync: only
// the cards an import writes go into it), keyed by the card's UID (by file name and
// position for a card without one). So an id survives restarts and the renames sync tools
// make; a card that appears gets the next id; an id is never given again while the index
// lives. An index that cannot be read is set aside and rebuilt, logged; a missing one is
// built from the cards. An index that earlier versions kept in the folder itself
// (kLegacyIndexName) is moved to the index file the first time the book is opened.
//
// Reading never writes into the folder, and a missing folder is an empty book: the folder
// is made by the first import.
//
// A listing is one scan of the folder, kept until inotify reports a change in it.
// A person's vCard is the card's own bytes, unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/contacts/VCard.h"

namespace platform::contacts {

struct Person {
  std::int32_t recordId = 0;
  std::string fileName;        // its .vcf file in the folder
  std::size_t cardIndex = 0;   // its place among the readable cards of the file
  std::size_t offset = 0;      // where its card lies in the file
  std::size_t length = 0;      // the card's byte length: the size of its vCard
  VCard card;                  // read without decoding the photo
};

class AddressBook {
 public:
  // The name of the id index that earlier versions kept in the folder.
  static constexpr const char* kLegacyIndexName = ".brindlow-contact-ids";

  // The address book of the folder with its id index in indexFile (made when first
  // written, with its folder); null (with a log line) when the folder cannot be read, or
  // is missing and cannot be made: access is denied.
  static std::shared_ptr<AddressBook> open(const std::filesystem::path& folder,
                                           const std::filesystem::path& indexFile);
  ~AddressBook();
  AddressBook(const AddressBook&) = delete;
  AddressBook& operator=(const AddressBook&) = delete;

  const std::filesystem::path& folder() const { return mFolder; }
  const std::filesystem::path& indexFile() const { return mIndexFile; }

  // Every person, by file name and then place in the file.
  std::shared_ptr<const std::vector<Person>> people();
  std::optional<Person> person(std::int32_t recordId);
  // The bytes of the person's card as its file holds them; none when the person is gone.
  std::optional<std::vector<std::uint8_t>> vcardData(std::int32_t recordId);
  // The person's decoded photo; none without one.
  std::optional<std::vector<std::uint8_t>> photo(std::int32_t recordId);

  // Imports every readable card of the data, each as a new file "<newName()>.vcf" written
  // atomically and never replacing, its bytes kept and a UID line added when it has none.
  // A card whose UID is in the book already adds nothing and answers the existing id.
  // The ids in the order of the cards; none when no card is readable, or when a write
  // fails (the files written by this call are then removed again). added (when given)
  // receives the ids of the people whose files this call wrote.
  std::optional<std::vector<std::int32_t>> importCards(std::string_view data,
                                                       const std::function<std::string()>& newName,
                                                       std::vector<std::int32_t>* added = nullptr);
  // Removes the files of people an import made (single-card files only); used to undo
  // an import that could not be completed.
  void removeImported(const std::vector<std::int32_t>& recordIds);

 private:
  AddressBook(std::filesystem::path folder, std::filesystem::path indexFile);
  // Moves an index left in the folder by an earlier version to the index file.
  void moveLegacyIndexLocked();
  // Whether the folder changed since the last scan (always true without inotify).
  bool changedLocked();
  // Watches the folder for changes; false when it cannot be watched now.
  bool watchLocked();
  void rescanLocked();
  void loadIndexLocked();
  void saveIndexLocked();
  std::shared_ptr<const std::vector<Person>> peopleLocked();
  std::optional<Person> personLocked(std::int32_t recordId);

  const std::filesystem::path mFolder;
  const std::filesystem::path mIndexFile;
  std::mutex mLock;
  int mInotify = -1;
  bool mWatching = false;
  bool mIndexLoaded = false;
  std::int64_t mNextId = 1;
  std::unordered_map<std::string, std::int32_t> mIds;  // key -> record id
  // The files this book made by importing, which removeImported may delete.
  std::vector<std::string> mImportedFiles;
  std::shared_ptr<const std::vector<Person>> mPeople;
};

}  // namespace platform::contacts
