// Answers peers' "/download" requests (those without "path") with offered items, and
// relays the serving reports to the core's download servlet ("download"), which passes
// them to the share channel.
//
// An item is served only when the request's share id ("recordid", else
// "collection_share_id", else "msgid") names a record this device offered (the share
// channel's send cache, reached through the installed ISendCacheHolder) and the
// requested type and content id are that record's item or a file member of its album or
// folder. Anything else - no share id, no share channel, an unknown or finished share, a
// content id the record does not hold, an item that cannot be found or opened - is
// answered 404 with no body, and only an opened item is reported. An offered item asked
// for from any address but its receiver's (as the user registry knows the device the
// record went to) is answered 403 with no body, and nothing of it is reported.
//
// It also tells the web server which clients are the peers a transfer serves (they may use
// the connections kept for peers): an address it served an offered item in the last ten
// minutes, or that of a device connected to this one over a sharing pipe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/web/TarvoloFileResponse.h"
#include "app/web/WebUploader.h"
#include "core/channel/share/ISendCacheHolder.h"
#include "core/channel/share/ShareRecord.h"

class BWDownloadServlet : public DownloadHandler,
                          public TarvoloFileResponseDelegate,
                          public std::enable_shared_from_this<BWDownloadServlet> {
 public:
  static std::shared_ptr<BWDownloadServlet> init() { return std::make_shared<BWDownloadServlet>(); }

  // The share channel's lookup of offered records (held weakly); none serves nothing.
  void setSendCacheHolder(std::weak_ptr<sdk::channel::ISendCacheHolder> holder);

  // DownloadHandler: the streamed item, a 416 for a range past its end, a 403 for a client
  // that is not the record's receiver, or none (404).
  std::optional<platform::http::Response> downloadFile(
      const platform::http::Request& request) override;

  // Whether the record holds the item of that type and content id: an item record's
  // item, or a file node (not a folder) of a collection record's tree.
  static bool recordHoldsContent(const sdk::channel::ShareRecordPtr& record,
                                 const std::string& typeName, const std::string& contentId);

  // Whether the client address (numeric) is that of the device the record was offered to.
  static bool offeredTo(const sdk::channel::ShareRecordPtr& record, const std::string& address);

  // Whether the client address (numeric, IPv4 as such) is a peer of a transfer.
  bool isPeerAddress(const std::string& address) const;

  // TarvoloFileResponseDelegate: to the core servlet, the share id as text (empty when
  // none), the cookie as text (empty when none).
  void onStartWithTotalLengthWithRead(const std::optional<std::string>& shareId, uint64_t total,
                                      uint64_t read) override;
  void onProgressWithTotalLengthWithRead(const std::optional<std::string>& shareId,
                                         uint64_t total, uint64_t read) override;
  void onCompleteWithTotalLengthWithRead(const std::optional<std::string>& shareId,
                                         uint64_t total, uint64_t read) override;
  void onServedWithTotalLengthFromTo(const std::optional<std::string>& shareId, uint64_t total,
                                     uint64_t from, uint64_t to) override;
  void onErrorWithErrorCodeWithCookie(const std::optional<std::string>& shareId, int32_t code,
                                      const std::optional<std::string>& cookie) override;

 private:
  sdk::channel::ShareRecordPtr offeredRecord(const platform::http::Request& request,
                                             const std::string& shareId) const;

  void rememberPeer(const std::string& address);

  mutable std::mutex mLock;
  std::weak_ptr<sdk::channel::ISendCacheHolder> mHolder;
  // Addresses served an offered item, with when they last were (a bounded few).
  std::map<std::string, std::chrono::steady_clock::time_point> mPeers;
};
