/*
 * Keeps the receivers in one vector guarded by mMutex. add and remove both find a receiver through
 * sameReceiver, and displayUsers filters the vector anew on each call, so no second list has to be
 * kept in step.
 */
#include "app/screens/transfer/BWReceiverSet.h"

#include "core/common/DisplayText.h"

namespace {

// Long enough for any real device name; a name past it is cut with an ellipsis.
constexpr std::size_t kMaxNameColumns = 48;

}  // namespace

bool BWReceiverSet::sameReceiver(const BWUserInfo& a, const BWUserInfo& b) {
  if (&a == &b) return true;
  const bool peerA = a.peer() != nullptr, peerB = b.peer() != nullptr;
  if (peerA && peerB) return a.isEqual(b);
  if (peerA || peerB) return false;
  const std::string id = a.deviceId();
  // An empty id names nobody: two network users without one are different unless they are the same
  // object.
  return !id.empty() && id == b.deviceId();
}

std::string BWReceiverSet::displayName(const std::string& userName) {
  // Escaped first, so that the 48 columns are counted on the text as shown.
  return sdk::common::cutToDisplayWidth(sdk::common::escapeForDisplay(userName), kMaxNameColumns);
}

bool BWReceiverSet::add(const BWUserInfoPtr& user) {
  if (!user) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& known : mUsers) {
    if (sameReceiver(*known, *user)) {
      // Replaced in its place, so the order holds; false here means the set did not grow.
      known = user;
      return false;
    }
  }
  mUsers.push_back(user);
  return true;
}

bool BWReceiverSet::remove(const BWUserInfoPtr& user) {
  if (!user) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto it = mUsers.begin(); it != mUsers.end(); ++it) {
    if (sameReceiver(**it, *user)) {
      mUsers.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<BWUserInfoPtr> BWReceiverSet::users() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mUsers;
}

std::vector<BWUserInfoPtr> BWReceiverSet::displayUsers() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<BWUserInfoPtr> shown;
  for (const auto& user : mUsers) {
    bool hidden = false;
    if (user->peer()) {
      const std::string id = user->deviceId();
      for (const auto& other : mUsers) {
        // If a multipeer and a network user both have the id "A7", the multipeer one is hidden. An
        // empty id hides nothing.
        if (!other->peer() && !id.empty() && other->deviceId() == id) hidden = true;
      }
    }
    if (!hidden) shown.push_back(user);
  }
  return shown;
}
