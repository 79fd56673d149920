// The station's catalogue as rows that look like received transfers, and their downloads.
// Each catalogue item becomes a received record (share type 1) of the station user, whose
// item is the station item as the item table keeps it (kind in data1, raw name in data2); a
// downloaded item lands in the station folder of the received files and in the history and
// item tables like any received file.
//
// Built video and file lists stay in memory for the life of the service (the same record
// objects, so later downloads show in them); an empty list is kept too, a failed one is not.
// Banners are asked for every time.
//
// Called on the main loop; the callbacks arrive there too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/BWSharePeerEngine.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/library/BWShareRecord.h"

class BWStationService {
 public:
  using Rows = std::optional<std::vector<BWShareRecordPtr>>;
  using RowsHandler = std::function<void(const Rows& rows)>;
  using Banners = std::optional<std::vector<std::string>>;
  using BannersHandler = std::function<void(const Banners& addresses)>;
  using DownloadBlock = std::function<void(const BWShareRecordPtr& record)>;
  using ErrorBlock = std::function<void(const BWShareRecordPtr& record, const BWError& error)>;
  using ThumbnailBlock =
      std::function<void(const BWShareRecordPtr& record, const platform::Image& picture)>;

  // The process's one service, over the configured station.
  static BWStationService& defaultStationService();

  explicit BWStationService(std::shared_ptr<BWSharePeerEngine> engine);

  BWSharePeerEngine& peerEngine() { return *mEngine; }
  BWUserInfoPtr remoteUser() const { return mRemoteUser; }
  void setRemoteUser(const BWUserInfoPtr& user) { mRemoteUser = user; }
  // Told of download progress and of each finished download.
  void setDownloadBlock(DownloadBlock block) { mDownloadBlock = std::move(block); }
  // Told of each failed download.
  void setErrorBlock(ErrorBlock block) { mErrorBlock = std::move(block); }

  // The rows of one kind: from memory when built before (at once, before returning), else
  // from the station; none when the station could not be asked or did not answer.
  void loadShareRecordsType(uint32_t type, RowsHandler response);
  void loadVideoShareRecords(RowsHandler response);
  void loadFileShareRecords(RowsHandler response);
  // The download addresses of the banner pictures; none on failure, empty for no banners.
  void loadBannerImages(BannersHandler response);

  // Downloads a row's file, or completes it at once when the item table knows its file and
  // the file is there, or when the row is completed and its file is there. A completed row
  // whose file has gone is downloaded again. A row whose raw name gives no usable file name
  // fails without a request.
  void downloadShareRecord(const BWShareRecordPtr& record);
  // The row as never downloaded: status 0, progress 0, item not present; saved. The file is
  // left alone.
  void resetShareRecord(const BWShareRecordPtr& record);
  // The row's thumbnail: from its file when there (the block is called before returning,
  // and the result is none), else downloaded, kept as a JPEG and then handed to the block.
  // A failed download is dropped. None also when the row has no usable raw name.
  BWPeerOperationPtr loadShareRecordThumbnailBlock(const BWShareRecordPtr& record,
                                                   ThumbnailBlock block);

  bool cached() const { return mCached; }
  void clearCache();

  // The single file name a station's raw name is stored under: its last path component
  // without leading dots; none when nothing clean is left ("", "..", "/", control bytes).
  static std::optional<std::string> safeFileName(const std::optional<std::string>& raw);
  // The stored path of the station folder of the received files (made when missing).
  static std::string stationFolder();

 private:
  std::vector<BWShareRecordPtr> buildRows(BWSharePeerEngine::Items items);
  void finish(const BWShareRecordPtr& record);
  void fail(const BWShareRecordPtr& record, const BWError& error);

  std::shared_ptr<BWSharePeerEngine> mEngine;
  std::map<std::string, std::vector<BWShareRecordPtr>> mCache;
  bool mCached = false;
  BWUserInfoPtr mRemoteUser;
  DownloadBlock mDownloadBlock;
  ErrorBlock mErrorBlock;
};
