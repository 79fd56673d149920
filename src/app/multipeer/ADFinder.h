// This device on the nearby transport: its peer identifier, the receiver role (advertising
// with discovery information), the sender role (browsing, with the list of nearby peers), and
// invitations both ways. It talks to the multipeer service through notices only:
// "AIR_DROP_FIND_PEER" and "AIR_DROP_LOST_PEER" with the ADPeer, "SESSION_CONNECTED" with an
// ADSession accepted here (and ADSession's own notices).
//
// Browser and invitation calls run on the transport's threads and post there. The list of
// nearby peers is changed there and read by the service from other threads: it is guarded.
// A flood of made-up peers fills at most the transport's bounded list.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "app/foundation/values/ADPeer.h"
#include "app/multipeer/ADSession.h"
#include "platform/multipeer/NearbySession.h"
#include "platform/multipeer/NearbyTransport.h"

class ADFinder : public std::enable_shared_from_this<ADFinder> {
 public:
  static constexpr const char* kFindPeer = "AIR_DROP_FIND_PEER";
  static constexpr const char* kLostPeer = "AIR_DROP_LOST_PEER";

  struct Options {
    // The link-local transport when null.
    std::unique_ptr<platform::multipeer::NearbyTransport> transport;
    platform::multipeer::NearbySessionSettings sessions;
    ADSession::Context context;
  };

  // This device's peer identifier has the display name `name` (at most 63 UTF-8 bytes, as
  // the service passes it). The session listener starts here; without it (no port to be had)
  // neither role can start.
  static std::shared_ptr<ADFinder> initWithName(const std::string& name, Options options = {});
  ~ADFinder();  // stopService()
  ADFinder(const ADFinder&) = delete;
  ADFinder& operator=(const ADFinder&) = delete;

  void startServiceAsSender();
  // Number values of the dictionary (int, long long, double) are advertised as their decimal
  // text, strings as they are; values of other types are left out.
  void startServiceAsReceiverWithInfo(const std::map<std::string, std::any>& info);
  void stopService();

  // A session with the peer, inviting it with the JSON text of `info` as context; when the
  // browser does not run, no invitation is sent and the session stays connecting.
  std::shared_ptr<ADSession> connectToPeerInfo(const std::shared_ptr<ADPeer>& peer,
                                               const Json::Value& info);

  const std::string& displayName() const { return mName; }
  const std::string& instance() const { return mTransport->instance(); }
  std::vector<std::shared_ptr<ADPeer>> nearbyPeers() const;

 private:
  ADFinder(std::string name, Options options);
  void foundPeer(const platform::multipeer::NearbyPeer& found);
  void lostPeer(const std::string& instance);
  bool invited(const platform::multipeer::NearbyNode::Invitation& invitation,
               const std::shared_ptr<platform::multipeer::NearbySession>& session);
  void post(const char* name, std::any object, const void* sender);

  const std::string mName;
  std::unique_ptr<platform::multipeer::NearbyTransport> mTransport;
  std::shared_ptr<platform::multipeer::NearbyNode> mNode;
  const ADSession::Context mContext;
  mutable std::mutex mMutex;
  bool mBrowsing = false;                            // guarded by mMutex
  bool mAdvertising = false;                         // guarded by mMutex
  std::vector<std::shared_ptr<ADPeer>> mNearbyPeers;  // guarded by mMutex
  // Sessions accepted here, kept until they end (the service takes them from the notice).
  std::vector<std::shared_ptr<ADSession>> mAccepted;  // guarded by mMutex
};

// The info of a peer from an invitation's context: the members of a JSON object (strings as
// std::string, integers as long long, other numbers as double, booleans as bool, anything
// else as Json::Value); empty when the context is no JSON object.
std::map<std::string, std::any> infoFromContext(const std::vector<std::uint8_t>& context);
