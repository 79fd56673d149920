// The one gateway to the address book (a folder of vCard files, see
// platform/contacts/AddressBook.h): contact items for the picker, grouped in index
// sections; the vCard bytes sent for a contact; its picture; the structured vCard model;
// importing received contacts. All operations are class functions.
//
// The folder is, in this order: the one given with setContactsFolder (the --contacts
// option), the user default "library.contacts.folder", $XDG_DATA_HOME/contacts (or
// ~/.local/share/contacts). Reading and sending never write into it (a missing folder is
// an empty book, made by the first import); one that cannot be read, or is missing and
// cannot be made, means access denied (error 211). The record ids of each folder are kept
// in the home (indexFileOfFolder). Nothing asks or waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContactItem.h"
#include "app/content/BWGroup.h"
#include "app/foundation/system/BWSettings.h"
#include "app/foundation/values/BWError.h"
#include "app/foundation/values/BWPair.h"
#include "app/library/BWAddressBook.h"
#include "platform/contacts/AddressBook.h"

class BWReceivedItem;
class BWRecord;
using BWRecordPtr = std::shared_ptr<BWRecord>;

class BWContactLoader {
 public:
  static constexpr const char* kFolderKey = kBWSettingContactsFolder;
  // The folder of Application Support that holds one id index per contacts folder.
  static constexpr const char* kIndexFolderName = "contact-ids";
  using Telephones = std::vector<BWPair<std::string, std::string>>;

  BWContactLoader() = delete;

  // The folder chosen on the command line; none goes back to the default and setting.
  static void setContactsFolder(const std::optional<std::filesystem::path>& folder);
  static std::filesystem::path contactsFolder();
  // Where the record ids of the contacts folder are kept: a file of the home named by the
  // MD5 of the folder's resolved path.
  static std::filesystem::path indexFileOfFolder(const std::filesystem::path& folder);
  // The address book of the folder (one per folder for the process); null when access is
  // denied.
  static std::shared_ptr<platform::contacts::AddressBook> createAddressBookRef();
  static bool addressBookGranted();

  // A contact item of a person: in the address book, content id the record id, size the
  // card's byte length, the composite name, the first number; raw extension "vcf".
  static BWContactItemPtr contactItemFromPerson(const platform::contacts::Person& person);
  static BWContactItemPtr contactItemByContentId(const std::string& contentId);
  // The person's card bytes as its file holds them; none when there is no such person.
  static std::optional<std::vector<uint8_t>> vcardDataByContentId(const std::string& contentId);
  // The numbers with their label codes; empty without numbers.
  static Telephones telephonesFromPerson(const platform::contacts::VCard& card);
  static std::optional<std::vector<uint8_t>> thumbnailDataForRecordId(int32_t recordId);
  static std::optional<platform::Image> thumbnailForRecordId(int32_t recordId);

  // Every person as an item, in the book's order; an empty list when there is none; none
  // with error 211 when access is denied.
  static std::optional<std::vector<BWContactItemPtr>> allContactItems(std::optional<BWError>* error);
  // The items in the index sections of the current locale: one group per non-empty
  // section in the index's order, its children sorted by name with the locale's
  // collation; a nameless item is named "#" and goes to the "#" section.
  static std::vector<BWGroupPtr> groupsOfItems(std::vector<BWContactItemPtr> items);
  // The same in the background: the list on the background queue (none for an empty
  // book), the groups and errors on the main queue.
  static void loadAllContactItemsOnCompletion(
      std::function<void(std::optional<std::vector<BWContactItemPtr>>)> completion,
      std::function<void(const BWError&)> error);
  static void loadGroupsOnCompletion(
      std::function<void(std::optional<std::vector<BWGroupPtr>>)> completion,
      std::function<void(const BWError&)> error);

  // The structured model of a person (names, numbers, e-mails, addresses, picture).
  static std::optional<BWAddressBook> addressBookFromRecordId(int32_t recordId);
  // The structured model of a card's names, numbers, e-mails and addresses; the record id and
  // the picture are the caller's (the address book keeps the picture apart from the card).
  static BWAddressBook addressBookFromCard(const platform::contacts::VCard& card);

  // Imports a received contact: every card of its file becomes a person; then the file
  // is deleted, the item's path becomes the first person's record id, its existence flag
  // 1, its row is updated and it is marked imported. NO, with file, book and row as they
  // were, when the file holds no readable card or a step fails.
  static bool importReceivedItem(BWReceivedItem& item);
  // Imports every card of the file and answers the first person's item; none when no card
  // is readable. The file is left in place.
  static BWContactItemPtr contactItemBySingleVCardFilePath(const std::string& absolutePath);
  // importReceivedItem for each record in the background; progress on the main queue
  // with the remaining count and the first person's name after each readable record, and
  // (0, none) at the end. Without access only (0, none).
  static void batchImportContacts(
      std::vector<BWRecordPtr> records,
      std::function<void(int32_t remaining, std::optional<std::string> name)> progress);

  // Installs the contact, vCard data, picture and merged-file look-ups into
  // BWContentItemUtils.
  static void installItemSources();
};
