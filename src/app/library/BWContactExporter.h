// Writes the vCards of several contacts into one merged ".vcf" file for a receiver that
// accepts one combined card, and finds the file again by the key it was offered under.
//
// The file is named after the contacts: "(3)Ann,Bob,Cy.vcf" (a label cut to 25
// characters ending in "..." when the names are longer), made into one safe file-name
// component. Each export gets a folder of its own below the temporary folder, so a later
// export never replaces a file that an earlier key still names. The key-to-path table
// lives in memory for the life of the process, under a lock.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContactItem.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/values/BWPair.h"

class BWContactExporter {
 public:
  static BWContactExporter& defaultInstance();

  // Writes the merged file (each contact's card followed by a LF) and answers (key,
  // absolute path); the key is "vcardfile_" and a fresh unique text. None when the file
  // cannot be written.
  std::optional<BWPair<std::string, std::string>> exportMediaItem(
      const std::vector<BWContactItemPtr>& items);
  // The path stored under the key; none for a key never given in this process.
  std::optional<std::string> vcardFileByNetworkContactId(const std::string& key) const;

  // Whether the receiver takes several contacts as one merged card: "android" from
  // version 4020717 (or on the "Dev" release channel), "ios" from 2101, "windows" always.
  static bool receiverAcceptsMergedCard(const BWUserInfo& receiver);
  // The selection as sent to a receiver that takes a merged card: with two or more
  // contact items, the other objects in their order followed by one contact item of the
  // merged file (content id the key, path the file, name its file name, its size, raw
  // extension "vcf"); otherwise, or when the file cannot be written, unchanged.
  static std::vector<std::shared_ptr<BWContentObject>> mergeSendContacts(
      const std::vector<std::shared_ptr<BWContentObject>>& objects);

  // The label of the names: "(<count>)<first>" then ",<next>" while it is shorter than
  // 25 characters; a label longer than 25 becomes its first 22 characters and "...".
  static std::string labelOfNames(const std::vector<std::optional<std::string>>& names);
  // The label as one file-name component: no "/", no control character, not hidden
  // and never "." or "..".
  static std::string safeComponent(const std::string& label);

 private:
  BWContactExporter() = default;
  mutable std::mutex mLock;
  std::map<std::string, std::string> mVcardFiles;
};
