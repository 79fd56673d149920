// One framework session with one nearby peer, and the named stream pairs that run over it.
//
// The inviting side makes a stream (allocStream) and opens its output once the session is
// connected; the invited side gets that as input, makes its own stream of the same name and
// opens an output back; the inviting side gets that as input for its existing stream. Each
// side posts "PAIR_STREAM_CONNECTED" once per stream, when its input arrives: the pair then
// has both directions. A session that stops being connected tears its own streams down (and
// no other session's).
//
// State changes and incoming streams are moved to the main queue before anything else
// happens; incoming data is handed on at once on the framework's thread. `streams` is shared
// between those threads and guarded.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/values/ADPeer.h"
#include "app/multipeer/ADStream.h"
#include "platform/multipeer/NearbySession.h"
#include "platform/notify/NotificationCenter.h"

class ADSession : public std::enable_shared_from_this<ADSession> {
 public:
  static constexpr const char* kSessionConnected = "SESSION_CONNECTED";
  static constexpr const char* kSessionDisconnected = "SESSION_DISCONNECTED";
  static constexpr const char* kPairStreamConnected = "PAIR_STREAM_CONNECTED";
  // How long the streams of a session the peer ended go on reading what it sent before.
  static constexpr std::chrono::milliseconds kReadToEndLimit{2000};

  struct Context {
    platform::notify::NotificationCenter* center = nullptr;  // the default centre when null
    ADStream::MainQueue main;                                // the shared main loop when empty
    std::weak_ptr<ADStreamDelegate> delegate;                // given to every stream made here
  };

  // Wraps the framework session (may be null: an invitation that was never sent) with the
  // peer; state connecting. Use create(): the framework's calls are bound to the new object.
  static std::shared_ptr<ADSession> create(std::shared_ptr<ADPeer> peer,
                                           std::shared_ptr<platform::multipeer::NearbySession> session,
                                           Context context);
  // Release: a connected session is reported disconnected once (with the session as the
  // notice's object), then the framework session ends. The destructor does the same for a
  // session dropped without it (the notice then names the session only as its sender).
  void disconnect();
  ~ADSession();
  ADSession(const ADSession&) = delete;
  ADSession& operator=(const ADSession&) = delete;

  // The framework's calls of this session, for the finder to install before the session
  // can report anything.
  platform::multipeer::NearbySession::Handlers frameworkHandlers();

  std::shared_ptr<ADStream> allocStream();
  void closeStream(const std::shared_ptr<ADStream>& stream);
  std::string displayName() const;

  const std::shared_ptr<platform::multipeer::NearbySession>& session() const { return mSession; }
  const std::shared_ptr<ADPeer>& peer() const { return mPeer; }
  const platform::multipeer::NearbyPeerId& peerID() const { return mPeerID; }
  int status() const { return mStatus.load(); }
  void setStatus(int status) { mStatus = status; }
  std::any info(const std::string& key) const;
  void setInfo(const std::string& key, std::any value);
  std::map<std::string, std::shared_ptr<ADStream>> streams() const;

  // The framework's session calls, as moved to their threads.
  void sessionPeerDidChangeState(platform::multipeer::NearbySession::State state);
  void sessionDidReceiveData(const std::vector<std::uint8_t>& data);
  void sessionDidReceiveStreamWithName(const std::string& name,
                                       std::shared_ptr<platform::multipeer::NearbyByteStream> stream);

 private:
  ADSession(std::shared_ptr<ADPeer> peer,
            std::shared_ptr<platform::multipeer::NearbySession> session, Context context);
  void post(const char* name, std::any object, const void* sender);
  void tearDownStreams();

  const std::shared_ptr<ADPeer> mPeer;
  const platform::multipeer::NearbyPeerId mPeerID;
  const std::shared_ptr<platform::multipeer::NearbySession> mSession;
  const Context mContext;
  std::atomic<int> mStatus{1};
  mutable std::mutex mMutex;
  std::map<std::string, std::any> mInfo;                      // guarded by mMutex
  std::map<std::string, std::shared_ptr<ADStream>> mStreams;  // guarded by mMutex
};
