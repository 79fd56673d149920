// A peer found over the multipeer transport: its platform identifier and an info dictionary
// that holds, under "stream", the peer's stream object and, under "user", the BWUserInfo made
// for it. Safe to use from any thread.
#pragma once

#include <any>
#include <map>
#include <mutex>
#include <string>

#include "platform/multipeer/NearbyPeerId.h"

class ADPeer {
 public:
  static constexpr const char* kStreamKey = "stream";
  static constexpr const char* kUserKey = "user";

  explicit ADPeer(std::string peerID) : mPeerID(std::move(peerID)) {}
  // A nearby peer: its interned framework identifier (peerID() is its instance id) and a copy
  // of the dictionary it came with (discovery info, or the parsed invitation context).
  ADPeer(platform::multipeer::NearbyPeerId nearbyID, std::map<std::string, std::any> info)
      : mPeerID(nearbyID ? nearbyID->instance() : std::string()),
        mNearbyID(std::move(nearbyID)),
        mInfo(std::move(info)) {}
  ADPeer(const ADPeer&) = delete;
  ADPeer& operator=(const ADPeer&) = delete;

  const std::string& peerID() const { return mPeerID; }
  const platform::multipeer::NearbyPeerId& nearbyPeerID() const { return mNearbyID; }

  // The info entry of the key; an empty value when there is none.
  std::any info(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mInfo.find(key);
    return it == mInfo.end() ? std::any() : it->second;
  }
  // Stores the entry; an empty value removes it.
  void setInfo(const std::string& key, std::any value) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (value.has_value()) {
      mInfo[key] = std::move(value);
    } else {
      mInfo.erase(key);
    }
  }

 private:
  const std::string mPeerID;
  const platform::multipeer::NearbyPeerId mNearbyID;
  mutable std::mutex mMutex;
  std::map<std::string, std::any> mInfo;
};
