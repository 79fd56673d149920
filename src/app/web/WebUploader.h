// The web upload service: a computer's browser lists, downloads, uploads, moves, deletes and
// creates files and folders in the served folder through one page and a few JSON routes.
// Peers' "/download" requests without a "path" argument go to the download handler.
//
// The page and its routes answer only while the page is open (setPageOpen); while it is
// closed, the server answers a peer's download of an offered item and nothing else: every
// other request gets 403 with a line saying how to open the page. The server runs during
// every transfer, for the peers' downloads; the page is the user's to open.
//
//   GET  /            the page (template with %device%, %title%, %header%, %prologue%,
//                     %TarvoloNotice%, %epilogue%, %footer%)
//   GET  /<file>      the page's static files (cached for an hour)
//   GET  /list        ?path=        JSON array of {"path","name"[,"size"]}; folders end in "/"
//   GET  /download    ?path=        the file as an attachment (byte ranges honoured)
//   POST /upload      multipart: "path" and file parts "files[]"
//   POST /move        form: "oldPath", "newPath"
//   POST /delete      form: "path"
//   POST /create      form: "path"
//
// Every route takes the HTTP conditions (If-Match, If-None-Match, If-Modified-Since,
// If-Unmodified-Since; platform/http/Preconditions.h) of what it acts on: the file or
// folder moved, deleted or downloaded, the name to be created, the folder uploaded to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/web/DelegateLink.h"
#include "app/web/ServedServer.h"
#include "app/web/WebFiles.h"
#include "platform/http/HttpServer.h"

class WebUploader;

// Told of every change a browser made, with absolute paths, after the change.
class WebUploaderDelegate {
 public:
  virtual ~WebUploaderDelegate() = default;
  virtual void webUploaderDidDownloadFileAtPath(WebUploader&, const std::string&) {}
  virtual void webUploaderDidUploadFileAtPath(WebUploader&, const std::string&) {}
  virtual void webUploaderDidMoveFileFromPathToPath(WebUploader&, const std::string&,
                                                    const std::string&) {}
  virtual void webUploaderDidMoveDirectoryFromPathToPath(WebUploader&, const std::string&,
                                                         const std::string&) {}
  virtual void webUploaderDidDeleteFileAtPath(WebUploader&, const std::string&) {}
  virtual void webUploaderDidDeleteDirectoryAtPath(WebUploader&, const std::string&) {}
  virtual void webUploaderDidCreateDirectoryAtPath(WebUploader&, const std::string&) {}
};

// Answers "/download" requests that carry no "path" argument (peers fetching offered items).
class DownloadHandler {
 public:
  virtual ~DownloadHandler() = default;
  // The response for the request, or none when it names nothing that may be served.
  virtual std::optional<platform::http::Response> downloadFile(
      const platform::http::Request& request) = 0;
};

class WebUploader : public std::enable_shared_from_this<WebUploader> {
 public:
  using Executor = web::DelegateLink<WebUploaderDelegate, WebUploader>::Executor;

  // The uploader of the folder, with the page's files from `resources` (the folder holding
  // index.html); none when the folder or the page's files are missing.
  static std::shared_ptr<WebUploader> initWithUploadDirectory(const std::string& uploadDirectory,
                                                              const std::string& resources);
  virtual ~WebUploader();

  const std::string& uploadDirectory() const { return mUploadDirectory; }
  // Lower-case extensions; empty allows every extension.
  std::vector<std::string> allowedFileExtensions() const;
  void setAllowedFileExtensions(std::vector<std::string> extensions);
  // True refuses every name beginning with "." and leaves such names out of listings.
  bool refusesHiddenItems() const;
  void setRefuseHiddenItems(bool refuse);
  std::shared_ptr<DownloadHandler> servelt() const;
  void setServelt(std::shared_ptr<DownloadHandler> servlet);
  // Whether the page and its routes answer (open until closed).
  bool isPageOpen() const;
  void setPageOpen(bool open);
  void setDelegate(std::weak_ptr<WebUploaderDelegate> delegate);
  // Where delegate calls run (the main queue in the application); inline when unset.
  void setDelegateExecutor(Executor executor);

  // Texts of the page; unset selects the defaults.
  void setTitle(std::optional<std::string> v) { setText(mTitle, std::move(v)); }
  void setHeader(std::optional<std::string> v) { setText(mHeader, std::move(v)); }
  void setDeviceName(std::string name);
  // The page with its variables filled in.
  std::string renderPage() const;

  bool start(const platform::http::ServerOptions& options, std::string* error = nullptr);
  void stop();
  bool isRunning() const;
  uint16_t port() const;

  // Routes one request (the server's dispatcher).
  std::unique_ptr<platform::http::Exchange> dispatch(platform::http::Request& request);

  // Refinement hooks; all allow.
  virtual bool shouldUploadFileAtPathWithTemporaryFile(const std::string& path,
                                                       const std::string& temporary);
  virtual bool shouldMoveItemFromPathToPath(const std::string& from, const std::string& to);
  virtual bool shouldDeleteItemAtPath(const std::string& path);
  virtual bool shouldCreateDirectoryAtPath(const std::string& path);

  // The error reply: status and a small HTML page carrying the message.
  static platform::http::Response errorResponse(int status, const std::string& message,
                                                const std::string& detail = "");

 protected:
  WebUploader(std::filesystem::path directory, std::filesystem::path resources);

 private:
  class UploadExchange;
  class FormExchange;

  void setText(std::optional<std::string>& field, std::optional<std::string> value);
  bool loadResources();
  web::Sandbox sandbox() const;
  bool extensionAllowed(const std::string& name) const;
  void tellDelegate(std::function<void(WebUploaderDelegate&, WebUploader&)> call);

  platform::http::Response staticFile(const platform::http::Request& request);
  platform::http::Response listDirectory(const platform::http::Request& request);
  platform::http::Response downloadFile(const platform::http::Request& request);
  platform::http::Response moveItem(const platform::http::Request& request,
                                    const std::map<std::string, std::string>& form);
  platform::http::Response deleteItem(const platform::http::Request& request,
                                      const std::map<std::string, std::string>& form);
  platform::http::Response createDirectory(const platform::http::Request& request,
                                           const std::map<std::string, std::string>& form);

  std::string mUploadDirectory;
  std::filesystem::path mResources;
  std::string mTemplate;
  std::map<std::string, std::string> mStrings;

  mutable std::mutex mLock;
  std::vector<std::string> mAllowedExtensions;
  bool mRefuseHidden = false;
  bool mPageOpen = true;
  std::shared_ptr<DownloadHandler> mServlet;
  web::DelegateLink<WebUploaderDelegate, WebUploader> mDelegateLink;
  std::optional<std::string> mTitle, mHeader, mPrologue, mTarvoloNotice, mEpilogue, mFooter;
  std::string mDeviceName;

  web::ServedServer mServer;
};
