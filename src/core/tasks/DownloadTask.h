// One download of the receiving side: the file of one offered item, its thumbnail, or
// every file of one offered album or folder. The task's id is its record's share id.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/channel/share/ShareCollection.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentItem.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/Task.h"

namespace sdk::tasks {

class DownloadTask : public Task {
 public:
  // Id = the record's share id, total = the record's total size, completed = 0.
  DownloadTask(bool isThumbnail, const sdk::channel::ShareRecordPtr& record);
  ~DownloadTask() override;

  // "id = <Task text>, url = ..., file = ...".
  std::string toString() const override;
  // Removes the temporary file of the file or the album or folder member last downloaded
  // (without one, the task's file's own), with the record of its offer; a file there
  // without our record is left. A cancelled task keeps it, for a resume.
  void cleanup() override;

  // Fills the local target, the folder-exists flag and the URL, before each execution:
  // a thumbnail goes to the store's thumbnail path with ".png"; a file of an item to
  // getLocalItemPath; a collection to the folder chooseCollectionFolder gives (chosen once:
  // the flag tells whether it continues an earlier receive of the same offer). Item tasks
  // get the full item URL, collection tasks keep the peer's base URL.
  void prepare(const std::string& baseUrl);
  // base?metadatatype=<type>&metadataid=<%XX id>&filetype=<raw|thumbnail>&msgid=<share
  // id>&deviceid=<local device id>, and "&version=3.0" for a contact.
  std::string buildDownloadUrl(const std::string& baseUrl) const;

  // The file name a received item is stored under, reduced to one safe component: the
  // name with ".apk" for an app, with ".vcf" for a contact, else the last component of
  // the item's file path (the name when that is empty).
  static std::wstring createItemFileInfo(const sdk::content::ContentItemPtr& item);
  // The store's folder for the item's type joined with createItemFileInfo; empty when
  // there is no item or the store gives no folder.
  static std::wstring getLocalItemPath(const sdk::content::ContentItemPtr& item);
  // The store's folder for the collection's type joined with the collection's name (its
  // illegal characters replaced); empty when the store gives no folder.
  static std::wstring getLocalCollectionPath(const sdk::channel::ShareCollectionPtr& collection);

  // What identifies an album or folder offer from one receive to the next: its sender, the
  // collection's known id, its size, and the newest modification time of its members.
  static OfferIdentity collectionOffer(const sdk::channel::ShareRecordPtr& record);
  // The folder a collection record is received into (PartialFile::folderFor below the store's
  // folder for its type, named by getLocalCollectionPath): made, with `continued` telling
  // whether it holds an earlier, interrupted receive of this very offer. Empty when none.
  static std::wstring chooseCollectionFolder(const sdk::channel::ShareRecordPtr& record,
                                             bool* continued);

  std::string getUrl() const;
  void setUrl(const std::string& url);
  std::wstring getFile() const;
  void setFile(const std::wstring& file);
  // The temporary file of the file or album or folder member being downloaded.
  void setMemberTempFile(const std::wstring& file);

  std::atomic<int32_t> mSleepMs{0};
  const bool mIsThumbnail;
  // For a collection: its folder continues an earlier receive of the same offer.
  std::atomic<bool> mFileExists{false};
  // For an item: every byte of it arrived in its temporary file during this task, but the
  // file could not be put in place. The task fails, and keeps that file: an attempt that
  // follows, or the same item offered again, puts it in place without asking the sender.
  std::atomic<bool> mArrivedWhole{false};
  // For an item: the bytes fetched from the sender over all attempts of this task. A file put
  // in place with none fetched (its whole temporary file kept from an earlier receive) was
  // never served by its sender, which learns that it arrived from the receiver.
  std::atomic<int64_t> mFetchedBytes{0};

 private:
  mutable std::mutex mPathsMutex;
  std::string mUrl;
  std::wstring mFile;
  std::wstring mMemberTempFile;
};

using DownloadTaskPtr = std::shared_ptr<DownloadTask>;

}  // namespace sdk::tasks
