// The JSON body of a control message from a peer, typed and read as the message channel
// hands it to the share channel, then every field the receiver acts on: the offered item
// and collection records, the files they would be stored as, and the messages written back.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/share/IRemoteFileStore.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/channel/wire/UserKickedMessage.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/StringUtils.h"
#include "core/tasks/DownloadTask.h"

using namespace sdk::channel;
using fuzz::check;

namespace {

// The registered peer that the seeds' offers come from.
constexpr const char* kPeer = "peer-device-0001";
// This root is only text here: Store joins path strings below it and creates, moves or opens no
// file, so the checks judge the paths themselves.
const std::wstring kStoreRoot = L"/received";

// The received-files folders: one per content type below kStoreRoot.
class Store : public IRemoteFileStore {
 public:
  std::wstring getRootDir() override { return kStoreRoot; }
  std::wstring getTempDir() override { return kStoreRoot + L"/tmp"; }
  std::wstring getTempFilePath(const std::wstring& name) override {
    return getTempDir() + L"/" + name;
  }
  // The folder is named by the number of the content type, so a value of 2 gives /received/2.
  // Different types get different folders, which lets checkStoredPath notice a file put under the
  // wrong type. The second argument is ignored.
  std::wstring getMediaDir(sdk::content::ContentType type, const std::wstring*) override {
    return kStoreRoot + L"/" + std::to_wstring(static_cast<int>(type));
  }
  std::wstring getThumbnailDir() override { return kStoreRoot + L"/thumbs"; }
  std::wstring getThumbnailPath(const std::wstring& device, sdk::content::ContentType type,
                                const std::wstring& item) override {
    return getThumbnailDir() + L"/" + device + L"-" + std::to_wstring(static_cast<int>(type)) +
           L"-" + item;
  }
  // Nothing is moved: the target is answered as if the file had been published there.
  std::wstring publishReceivedFile(const std::wstring&, const std::wstring& target) override {
    return target;
  }
};

// A name that becomes one component of a path inside a received-files folder.
void checkComponent(const std::string& name) {
  check(!name.empty() && name != "." && name != "..", "a stored name is a name", name);
  check(name.find('/') == std::string::npos, "a stored name is one component", name);
  // The search runs over the string's full length, so it finds a NUL in the middle. A C file call
  // would end the path there and open another name than the one checked.
  check(name.find('\0') == std::string::npos, "a stored name holds no NUL", name);
}

// The path is the folder of the type plus one component.
void checkStoredPath(const std::wstring& path, sdk::content::ContentType type) {
  // The closing slash belongs to the prefix: without it, a path in /received/12 would pass for one
  // in /received/1.
  const std::wstring folder = RemoteFileStore::getRemoteItemDir(type, nullptr) + L"/";
  const std::string shown = sdk::common::WStringToString(path);
  check(path.compare(0, folder.size(), folder) == 0, "a received file lands in its type's folder",
        shown);
  // The prefix check above ends the run on a path shorter than the folder, so this substr cannot
  // start past the end. A path that is just the folder leaves an empty name, which checkComponent
  // refuses.
  checkComponent(sdk::common::WStringToString(path.substr(folder.size())));
}

// Walks the tree from the top down. The counters are shared by the whole walk while depth belongs
// to the branch, and as a failed check aborts, the recursion goes no deeper than one level past
// the limit. A root holding one file and one empty folder ends with 3 nodes and 1 file.
void checkTree(const CollectionObjectPtr& node, int depth, int* nodes, int* files) {
  check(depth <= kMaxCollectionDepth, "a received tree is bounded in depth");
  check(++*nodes <= kMaxCollectionNodes, "a received tree is bounded in nodes");
  check(node->mId.size() <= kMaxContentIdBytes, "a member id is bounded");
  for (const CollectionObjectPtr& child : node->getChildren()) {
    check(child != nullptr, "a tree holds no empty node");
    checkComponent(sdk::common::WStringToString(child->mName));
    fuzz::checkDisplayable(sdk::common::WStringToString(child->mName));
    if (child->mIsCollection) {
      checkTree(child, depth + 1, nodes, files);
    } else {
      ++*files;
      // A file is not walked into, so it is counted as a node here; a collection counts itself on
      // entry.
      ++*nodes;
    }
  }
}

// Takes one record of an offer through what a receiver would do with it: identity first, then the
// paths of its item or collection, then writing it out. The null check must stay first, since
// everything after it dereferences the record.
void checkRecord(const ShareRecordPtr& record) {
  check(record != nullptr, "an offer holds no empty record");
  check(isValidRecordId(record->mShareId), "a received record id is a plain token",
        record->mShareId);
  check(record->mShareType == SHARE_TYPE_RECEIVE, "an offered record is received");
  // This can be demanded of each record because the caller has already checked that an offer from
  // any other sender is empty.
  check(record->mDeviceId == kPeer, "an offered record is the sender's");
  fuzz::checkDisplayable(sdk::common::WStringToString(record->mDescription));
  (void)record->toString();
  (void)record->getUniqueId();
  check(record->getTotalSize() >= 0, "a record's size is not negative");
  if (record->mRecordType == kRecordTypeItem) {
    ItemShareRecord::parseItemId(record);
    if (auto item = record->getItem()) {
      fuzz::checkDisplayable(sdk::common::WStringToString(item->getName()));
      // The folder is checked against the item's own type, so the path and the type must agree
      // with each other. A record that yields no item skips these checks.
      checkStoredPath(sdk::tasks::DownloadTask::getLocalItemPath(item), item->getContentType());
      check(item->getId().size() <= kMaxContentIdBytes, "an item id is bounded");
    }
  } else if (auto collection = record->getCollection()) {
    // The upper bound is exclusive, unlike the node and depth limits in checkTree: a count equal
    // to kMaxCollectionItems already fails.
    check(collection->mItemCount >= 0 && collection->mItemCount < kMaxCollectionItems,
          "a received collection is bounded in files");
    checkStoredPath(sdk::tasks::DownloadTask::getLocalCollectionPath(collection),
                    collection->mContentType);
    fuzz::checkDisplayable(sdk::common::WStringToString(collection->mName));
    if (collection->mTree) {
      // The counters start at zero for each collection, so the limits hold per tree and not for
      // the offer as a whole.
      int nodes = 0;
      int files = 0;
      checkTree(collection->mTree, 0, &nodes, &files);
      (void)collection->holdsFile(collection->mTree->mId);
    }
    (void)collection->knownId();
  }
  // What this device writes of a received record reads back as a record.
  auto json = std::make_shared<Json::Value>(Json::objectValue);
  record->write(json);
  // Only the fact that a record comes back is checked, not that its fields are equal.
  check(ShareRecordFactory::create(*json) != nullptr, "a written record reads back");
}

// A message this device writes from what it read parses as the same type.
void checkWritten(const MessagePtr& message) {
  (void)message->toString();
  sdk::common::JsonPtr json;
  message->write(json);
  const std::string text = jsonToString(json);
  const MessagePtr again = MessageFactory::parseMessage(text);
  // The null test comes first because parsing may give nothing. Only the type is compared, and the
  // text is passed along so that a failure shows what was written.
  check(again && again->mMsgType == message->mMsgType, "a written message reads back", text);
}

}  // namespace

// libFuzzer calls this once before the first input, and what it sets up stays for all of them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  // Static because setRemoteFileStore is given its address, which has to stay valid after this
  // function returns.
  static Store store;
  RemoteFileStore::setRemoteFileStore(&store);
  LocalUserManager::init("local-device-0001", L"Fuzz Host", 1, "app", 100, 17, 1920, 1080, "linux",
                         "pc", "Fuzz Model", "stable");
  LocalUserManager::onIpEvent("192.168.1.10", true, false);
  LocalUserManager::setOnline(true);
  // The sender of the seeds' offers is a known user (offers of unknown senders give nothing).
  fuzz::announcePeer(kPeer, "192.168.1.20");
  return 0;
}

// Parses the input, checks the fields of the message type it turned out to be, then writes the
// message back and parses it again. Text that is no message is an ordinary outcome and ends the
// input early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const MessagePtr message = MessageFactory::parseMessage(text);
  if (!message) return 0;
  // These limits count bytes, not characters: an "é" in UTF-8 uses up two.
  check(message->mMsgId.size() <= kMaxIdBytes && message->mFrom.size() <= kMaxIdBytes &&
            message->mTo.size() <= kMaxIdBytes,
        "a message's ids are bounded");
  check(sdk::common::isValidUtf8(message->mFrom), "a sender id is valid UTF-8");

  // The first cast that succeeds takes the message, so a class derived from another one in this
  // chain would have to be tested before its base.
  if (auto items = std::dynamic_pointer_cast<ContentItemsMessage>(message)) {
    check(items->mItemRecords.size() <= kMaxOfferRecords, "an offer is bounded");
    if (items->mFrom != kPeer) check(items->mItemRecords.empty(), "unknown senders offer nothing");
    for (const auto& record : items->mItemRecords) checkRecord(record);
  } else if (auto contents = std::dynamic_pointer_cast<ContentMessage>(message)) {
    check(contents->mRecords.size() <= kMaxOfferRecords, "an offer is bounded");
    if (contents->mFrom != kPeer)
      check(contents->mRecords.empty(), "unknown senders offer nothing");
    for (const auto& record : contents->getCollectionRecords()) checkRecord(record);
  } else if (auto exists = std::dynamic_pointer_cast<ContentItemExistMessage>(message)) {
    check(exists->mRecordId.size() <= kMaxRecordIdBytes, "a record id is bounded");
  } else if (auto cancel = std::dynamic_pointer_cast<CancelSharedItemMessage>(message)) {
    // An offered record must be a received one, but a cancel may concern either direction.
    check(cancel->mShareType == SHARE_TYPE_SEND || cancel->mShareType == SHARE_TYPE_RECEIVE,
          "a cancel names a direction");
  } else if (auto error = std::dynamic_pointer_cast<ContentItemErrorMessage>(message)) {
    check(error->mShareType == SHARE_TYPE_SEND || error->mShareType == SHARE_TYPE_RECEIVE,
          "an error names a direction");
  } else if (auto kicked = std::dynamic_pointer_cast<UserKickedMessage>(message)) {
    check(kicked->mUser.size() <= kMaxIdBytes, "a kicked user's id is bounded");
  } else if (auto presence = std::dynamic_pointer_cast<UserPresenceMessage>(message)) {
    fuzz::checkDisplayable(sdk::common::WStringToString(presence->mUserName));
    // Port 0 is accepted; -1 and 65536 are not.
    check(presence->mPort >= 0 && presence->mPort <= 65535, "a presence's port is a port");
    // Presences are written only by this device, of itself: nothing to write back.
    return 0;
  }
  // Message types without a branch above come here too, so they are still written and read back.
  checkWritten(message);
  return 0;
}
