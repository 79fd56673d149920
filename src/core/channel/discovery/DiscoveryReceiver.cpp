/*
 * Keeps one platform receiver and its factory behind a mutex and passes the calls of each
 * DiscoveryReceiver on to it. The instances hold nothing of their own, so stopping or clearing the
 * listener through one affects them all. Starting, stopping and setting or clearing the listener
 * each make the receiver if there is none and a factory is set; datagramText needs neither.
 */
#include "core/channel/discovery/DiscoveryReceiver.h"

#include <cstring>
#include <mutex>

#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

namespace {
const char* const kTag = "DiscoveryReceiver";

struct Shared {
  std::mutex mutex;
  DiscoveryReceiver::Factory factory;
  std::shared_ptr<IDiscoveryReceiverPlatform> receiver;
};

Shared& shared() {
  static Shared s;
  return s;
}

// The process-wide receiver, made with the factory when there is none yet.
std::shared_ptr<IDiscoveryReceiverPlatform> platformReceiver() {
  Shared& s = shared();
  // Held while the factory runs, so that two threads cannot make two receivers. The factory must
  // not come back here, as the mutex is not recursive.
  std::lock_guard lock(s.mutex);
  if (!s.receiver && s.factory) s.receiver = s.factory(DiscoveryReceiver::kPort);
  if (!s.receiver) LogMgr::error(kTag, "no discovery receiver available");
  return s.receiver;
}
}  // namespace

void DiscoveryReceiver::setPlatformFactory(Factory factory) {
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  // A receiver already made stays in use; the new factory serves only when there is none.
  s.factory = std::move(factory);
}

void DiscoveryReceiver::resetForTesting() {
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  s.factory = nullptr;
  s.receiver.reset();
}

bool DiscoveryReceiver::datagramText(const char* data, std::size_t size, std::string* text) {
  if (!data || !text) return false;
  const void* zero = std::memchr(data, 0, size);
  // The bytes "ab", zero, "c" have size 4 and give length 2.
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - data) : size;
  std::string candidate(data, length);
  // Any change made by the cleaning means the text was not valid UTF-8; *text is then left as it
  // was.
  if (sdk::common::sanitizeUtf8(candidate, candidate.size()) != candidate) return false;
  *text = std::move(candidate);
  return true;
}

DiscoveryReceiver::DiscoveryReceiver() = default;

DiscoveryReceiver::~DiscoveryReceiver() {
  LogMgr::debug(kTag, "DiscoveryReceiver::~DiscoveryReceiver");
}

bool DiscoveryReceiver::start(int /*port*/) {
  std::shared_ptr<IDiscoveryReceiverPlatform> receiver = platformReceiver();
  if (!receiver) return false;
  if (!receiver->start()) {
    LogMgr::warn(kTag, "discovery receiver cannot listen on port %d", kPort);
    return false;
  }
  return true;
}

void DiscoveryReceiver::stop() {
  if (auto receiver = platformReceiver()) receiver->stop();
}

void DiscoveryReceiver::setListener(std::shared_ptr<DiscoveryPacketListener> listener) {
  if (auto receiver = platformReceiver()) receiver->setCppReceiver(std::move(listener));
}

void DiscoveryReceiver::clearListener() {
  if (auto receiver = platformReceiver()) receiver->setCppReceiver(nullptr);
}

}  // namespace sdk::channel
