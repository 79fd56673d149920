// The client side of a hotspot station: a peer at the hotspot's gateway that answers HTTP
// with a catalogue of its videos, banner pictures and files ("sclist"), and serves each
// item's file and thumbnail ("/download").
//
// The station's address and the test that tells a station network ("the device's address
// begins with ...") are settings with the usual hotspot values as defaults. Nothing is asked
// of a station while a test runs outside a network namespace of its own, unless the station
// is on loopback.
//
// Completions and failures arrive on the main loop; download progress on the thread that
// runs the transfer. A file is never held in memory: it streams into a hidden file beside
// its target, is flushed and renamed into place, and the completion is told the path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/BWBaseEngine.h"
#include "app/content/BWStationItem.h"
#include "app/foundation/system/BWSettings.h"
#include "app/library/BWShareRecord.h"
#include "platform/image/Image.h"

// A request that the caller may end; its callbacks are then not called.
class BWPeerOperation {
 public:
  void cancel() { mCancelled->store(true); }
  bool cancelled() const { return mCancelled->load(); }
  std::shared_ptr<const std::atomic<bool>> flag() const { return mCancelled; }
  // Whether its outcome was delivered (or dropped) on the main loop.
  bool finished() const { return mFinished.load(); }
  void markFinished() { mFinished.store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> mCancelled = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> mFinished{false};
};
using BWPeerOperationPtr = std::shared_ptr<BWPeerOperation>;

struct BWStationLimits {
  std::chrono::milliseconds connectTimeout{4000};
  // The catalogue exchange as a whole.
  std::chrono::milliseconds catalogueTimeout{15000};
  std::size_t maxCatalogueBytes = 8 * 1024 * 1024;
  std::size_t maxThumbnailBytes = 4 * 1024 * 1024;
  std::chrono::milliseconds thumbnailTimeout{15000};
  // A file download has no overall bound (it may be gigabytes); it fails after this silence.
  std::chrono::milliseconds stallTimeout{20000};
};

class BWSharePeerEngine : public BWBaseEngine {
 public:
  // "host:port" of the station; the gateway of a hotspot when unset.
  static constexpr const char* kAddressKey = kBWSettingStationAddress;
  // The start of this device's address on a station network.
  static constexpr const char* kNetworkKey = kBWSettingStationNetwork;

  static std::string configuredAddress();
  // Whether the station's address was set by hand (then it is asked on any network).
  static bool addressSetByHand();
  static std::string stationNetworkPrefix();
  // Whether a device at this address is on a station network.
  static bool isStationNetwork(const std::string& localAddress);

  using Items = std::optional<std::vector<BWStationItemPtr>>;
  // The items are handed over: the receiver may let each go once it has used it.
  using ItemsHandler = std::function<void(Items items)>;
  using Progress = std::function<void(double fraction)>;
  using FileHandler = std::function<void(const std::string& absolutePath)>;
  using ThumbnailHandler = std::function<void(const platform::Image& picture)>;

  // The station at "host:port" (the configured one by default).
  explicit BWSharePeerEngine(const std::string& address = configuredAddress(),
                             BWStationLimits limits = {}, Options options = {});

  // The catalogue of one kind: the items in reply order, or none when the station listed
  // none ("items" missing, empty or not an array). Elements that are not objects are
  // skipped. Every item gets its download address, and a thumbnail address when it has one.
  void loadItemsType(uint32_t type, ItemsHandler response, ErrorHandler onError);

  // The items of a catalogue reply from the station at `address`, as loadItemsType gives
  // them.
  static Items itemsOfCatalogue(Json::Value reply, const std::string& address);

  std::string downloadUrlFromItem(const BWStationItem& item) const;
  std::string thumbnailUrlFromItem(const BWStationItem& item) const;

  // Downloads the file of a station row into target (an absolute path). A completed row
  // (status 2) asks nothing and calls nothing. Only a whole reply of status 200, no longer
  // than the row's catalogue size, completes; anything else fails with code 2 and leaves
  // target as it was.
  void download(const BWShareRecord& record, const std::string& target, Progress progress,
                FileHandler completed, ErrorHandler onError);
  // Downloads and decodes the row's thumbnail; a reply that is no picture, or a picture
  // over the decoder's size limit, fails. The operation may be cancelled.
  BWPeerOperationPtr downloadThumbnail(const BWShareRecord& record, ThumbnailHandler thumbnail,
                                       ErrorHandler onError);

  // Downloads and decodes the picture at an address of this station (a banner). An address
  // on any other host, or with another scheme, fails without a request: a station cannot
  // send this device to fetch from elsewhere.
  BWPeerOperationPtr downloadPicture(const std::string& url, ThumbnailHandler picture,
                                     ErrorHandler onError);
  // Whether the address is one of this station's ("http://host:port/...").
  bool isStationUrl(const std::string& url) const;

  using BWBaseEngine::dispatcher;

 private:
  // The query of a download: the kind's name, the id and the file type.
  static std::string downloadQuery(uint32_t type, const std::string& contentId,
                                   const std::string& fileType);
  static std::string itemUrl(const std::string& address, const BWStationItem& item,
                             const std::string& fileType);
  BWPeerOperationPtr fetchPicture(const std::string& url, ThumbnailHandler picture,
                                  ErrorHandler onError);
  // An operation that ended before it began: onError is told why (failWithMessage).
  BWPeerOperationPtr failed(ErrorHandler onError, const std::string& why);
  // Why nothing may be asked of this station now; empty when it may.
  std::string refusal() const;

  std::string mAddress;
  BWStationLimits mLimits;
};
