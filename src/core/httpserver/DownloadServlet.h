// The core's end of "/download": the web server serves offered files itself and reports
// their serving here, keyed by share id; the servlet relays each report to its one
// listener (the share channel while sharing runs). Reports without a listener are
// dropped; nothing a listener throws reaches the web server.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "core/channel/share/ISendFileListener.h"
#include "core/httpserver/Servlet.h"

namespace sdk::channel {

class DownloadServlet : public httpserver::Servlet {
 public:
  explicit DownloadServlet(std::string name);
  ~DownloadServlet() override;

  // Serves nothing: the web server answers "/download" with the offered file itself.
  void service(const std::string& url) override;

  virtual void fireOnStarted(const std::string& key, int64_t total, int64_t read);
  void fireOnProgress(const std::string& key, int64_t total, int64_t read);
  virtual void fireOnCompleted(const std::string& key, int64_t total, int64_t read);
  virtual void fireOnServed(const std::string& key, int64_t total, int64_t from, int64_t to);
  virtual void fireOnError(const std::string& key, int32_t code, const std::string& cookie);

  // Borrowed; null clears. Clearing waits until calls under way have returned.
  void setSendFileListener(ISendFileListener* listener);
  ISendFileListener* getSendFileListener() const;

 private:
  mutable std::shared_mutex mLock;
  ISendFileListener* mListener = nullptr;
};

using DownloadServletPtr = std::shared_ptr<DownloadServlet>;

class DownloadServletInstance {
 public:
  // The one servlet of the process, named "download", made on the first call.
  static DownloadServletPtr get();
};

}  // namespace sdk::channel
