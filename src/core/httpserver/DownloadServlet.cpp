/*
 * Relays serving reports to a single borrowed listener. Each report holds the shared lock for the
 * whole callback, so reports may run in parallel, while replacing the listener takes the lock
 * exclusively and waits for them. Exceptions from the listener are logged and end here.
 */
#include "core/httpserver/DownloadServlet.h"

#include <exception>
#include <mutex>

#include "core/common/Log.h"

namespace sdk::channel {

namespace {
// Only progress failures are logged under kTag; the other reports use kHttpTag.
const char* const kHttpTag = "HttpServlet";
const char* const kTag = "DownloadServlet";
}  // namespace

DownloadServlet::DownloadServlet(std::string name) : httpserver::Servlet(std::move(name)) {}

DownloadServlet::~DownloadServlet() = default;

void DownloadServlet::service(const std::string& url) { (void)url; }

void DownloadServlet::fireOnStarted(const std::string& key, int64_t total, int64_t read) {
  // Held through the callback so the listener cannot be replaced during it. A listener must
  // therefore not set or get the listener from inside a callback: this thread already holds the
  // lock and could deadlock.
  std::shared_lock lock(mLock);
  if (!mListener) return;
  try {
    mListener->onSendStart(std::string(key), total, read);
  } catch (...) {
    LogMgr::warn(kHttpTag, "fireOnStarted exception!");
  }
}

void DownloadServlet::fireOnProgress(const std::string& key, int64_t total, int64_t read) {
  std::shared_lock lock(mLock);
  if (!mListener) return;
  try {
    mListener->onSendProgress(std::string(key), total, read);
  } catch (const std::exception& e) {
    LogMgr::warn(kTag, "fireOnProgress exception, error=%s!", e.what());
  } catch (...) {
    LogMgr::warn(kTag, "fireOnProgress exception, a kernel exception!");
  }
}

void DownloadServlet::fireOnCompleted(const std::string& key, int64_t total, int64_t read) {
  std::shared_lock lock(mLock);
  if (!mListener) return;
  try {
    mListener->onSendCompleted(std::string(key), total, read);
  } catch (...) {
    LogMgr::warn(kHttpTag, "fireOnCompleted exception!");
  }
}

void DownloadServlet::fireOnServed(const std::string& key, int64_t total, int64_t from,
                                   int64_t to) {
  std::shared_lock lock(mLock);
  if (!mListener) return;
  try {
    mListener->onSendServed(std::string(key), total, from, to);
  } catch (...) {
    LogMgr::warn(kHttpTag, "fireOnServed exception!");
  }
}

void DownloadServlet::fireOnError(const std::string& key, int32_t code, const std::string& cookie) {
  std::shared_lock lock(mLock);
  if (!mListener) return;
  try {
    // The number is cast unchecked, so a code without an enumerator reaches the listener as it is.
    mListener->onSendError(std::string(key), static_cast<ErrorCode>(code), std::string(cookie));
  } catch (...) {
    LogMgr::warn(kHttpTag, "fireOnError exception!");
  }
}

void DownloadServlet::setSendFileListener(ISendFileListener* listener) {
  // Once this returns, no report is still using the previous listener, so its owner may destroy
  // it.
  std::unique_lock lock(mLock);
  mListener = listener;
}

// The lock ends with the call, so the caller must know by other means that the listener still
// lives.
ISendFileListener* DownloadServlet::getSendFileListener() const {
  std::shared_lock lock(mLock);
  return mListener;
}

DownloadServletPtr DownloadServletInstance::get() {
  static std::mutex mutex;
  static DownloadServletPtr instance;
  // Covers both the check and the creation, so two first callers cannot make two servlets.
  std::lock_guard lock(mutex);
  if (!instance) instance = std::make_shared<DownloadServlet>("download");
  return instance;
}

}  // namespace sdk::channel
