/*
 * Turns a selection with several contacts into one file on disk, known by a key. mergeSendContacts
 * splits the selection, hands the contacts to exportMediaItem on the shared instance and wraps the
 * returned key and path in a new contact item. exportMediaItem fetches the cards through
 * BWContactLoader, builds the file name with labelOfNames and safeComponent, and enters the key in
 * the table only after the file is written. vcardFileByNetworkContactId reads that table under the
 * same lock.
 */
#include "app/library/BWContactExporter.h"

#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactLoader.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/files/FileOps.h"
#include "platform/paths/AppHome.h"

namespace {

constexpr const char* kTag = "BWContactExporter";
constexpr int kLabelLimit = 25;

// The first n UTF-16 units of the text, never ending inside a surrogate pair.
std::string prefixUnits(const std::string& text, int n) {
  std::string cut = BWString::substringFromIndex(text, 0, n);
  // Needs a text of at least n units. With n = 22 and a high surrogate as the 22nd unit, its
  // partner would be cut off, so 21 units are returned.
  const char16_t last = BWString::charAt(text, n - 1);
  if (last >= 0xD800 && last <= 0xDBFF) cut = BWString::substringFromIndex(text, 0, n - 1);
  return cut;
}

}  // namespace

BWContactExporter& BWContactExporter::defaultInstance() {
  static BWContactExporter exporter;
  return exporter;
}

bool BWContactExporter::receiverAcceptsMergedCard(const BWUserInfo& receiver) {
  const std::string os = receiver.osType();
  const auto version = static_cast<uint32_t>(receiver.appVer());
  if (os == "android") return version >= 4020717u || receiver.releaseChannel() == "Dev";
  if (os == "ios") return version >= 2101u;
  return os == "windows";
}

std::vector<std::shared_ptr<BWContentObject>> BWContactExporter::mergeSendContacts(
    const std::vector<std::shared_ptr<BWContentObject>>& objects) {
  std::vector<std::shared_ptr<BWContentObject>> others;
  std::vector<BWContactItemPtr> contacts;
  for (const auto& object : objects) {
    if (auto contact = std::dynamic_pointer_cast<BWContactItem>(object)) {
      contacts.push_back(contact);
    } else {
      // A null object fails the cast too and stays among the others.
      others.push_back(object);
    }
  }
  if (contacts.size() < 2) return objects;
  std::optional<BWPair<std::string, std::string>> exported =
      defaultInstance().exportMediaItem(contacts);
  // Without an exported file the caller gets its original selection, so the contacts are still
  // offered one by one.
  if (!exported) return objects;
  auto merged = std::make_shared<BWContactItem>();
  // The content id is the exporter's key, not a record id; vcardFileByNetworkContactId turns it
  // back into the path.
  merged->setContentId(exported->left());
  merged->setFilePath(exported->right());
  merged->setName(BWUtils::getFileName(exported->right()));
  merged->setFileSize(BWUtils::getFileSize(exported->right()));
  merged->setRawExt(std::string("vcf"));
  merged->setHasThumbnail(true);
  merged->setLastModifiled(0);
  others.push_back(merged);
  return others;
}

std::string BWContactExporter::labelOfNames(const std::vector<std::optional<std::string>>& names) {
  std::optional<std::string> label;
  for (const std::optional<std::string>& name : names) {
    // Ann, Bob and Cy give "(3)Ann" (6 units), "(3)Ann,Bob" (10) and "(3)Ann,Bob,Cy" (13). A label
    // of exactly 25 stops here without dots, even when names remain.
    if (label && BWString::length(*label) >= kLabelLimit) break;
    const std::string shown = name.value_or("#");
    label = label ? *label + "," + shown : "(" + std::to_string(names.size()) + ")" + shown;
    if (BWString::length(*label) > kLabelLimit) {
      // 22 units and three dots make 25 again, or 24 when prefixUnits drops half a pair.
      label = prefixUnits(*label, kLabelLimit - 3) + "...";
      break;
    }
  }
  return label.value_or("(0)");
}

std::string BWContactExporter::safeComponent(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (unsigned char c : label) {
    // Works byte by byte: the bytes of a multi-byte UTF-8 character are 0x80 or higher and pass
    // unchanged.
    out.push_back(c == '/' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
  }
  if (!out.empty() && out.front() == '.') out.front() = '_';
  if (out.empty()) out = "contacts";
  return out;
}

std::optional<BWPair<std::string, std::string>> BWContactExporter::exportMediaItem(
    const std::vector<BWContactItemPtr>& items) {
  namespace files = platform::files;
  std::vector<std::optional<std::string>> names;
  std::string merged;
  for (const BWContactItemPtr& item : items) {
    if (!item) continue;
    names.push_back(item->name());
    if (auto data = BWContactLoader::vcardDataByContentId(item->contentId().value_or(""))) {
      merged.append(reinterpret_cast<const char*>(data->data()), data->size());
    }
    merged.push_back('\n');
  }
  // A folder of its own for each export: the file's name is the label, and an earlier
  // export's file under the same label stays for the key that names it.
  const std::string unique = generateUuid();
  const std::filesystem::path folder = platform::AppHome::tmp() / ("contacts-" + unique);
  const std::filesystem::path target = folder / (safeComponent(labelOfNames(names)) + ".vcf");
  std::error_code error;
  if (!files::createDirectory(folder, true, &error) ||
      !files::writeAtomically(target, merged, files::WriteMode::NoReplace, &error)) {
    LogMgr::warn(kTag, "merged contacts cannot be written to %s: %s", target.c_str(),
                 error.message().c_str());
    // The folder belongs to this export alone, so removing it takes no other export's file along.
    files::removeItem(folder);
    return std::nullopt;
  }
  const std::string key = "vcardfile_" + BWString::uniqueString();
  // Locked only for the insertion, so reading cards and writing the file never hold up a look-up.
  std::lock_guard<std::mutex> guard(mLock);
  mVcardFiles[key] = target.string();
  return BWPair<std::string, std::string>(key, target.string());
}

std::optional<std::string> BWContactExporter::vcardFileByNetworkContactId(const std::string& key) const {
  std::lock_guard<std::mutex> guard(mLock);
  auto found = mVcardFiles.find(key);
  if (found == mVcardFiles.end()) return std::nullopt;
  return found->second;
}
