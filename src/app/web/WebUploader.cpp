/*
 * Serves one folder to a browser over HTTP: a page, listings, downloads, uploads, moves, deletions
 * and new folders. dispatch picks the route; GET and HEAD are answered at once, while the POST
 * routes return an exchange that takes in the body and acts in finish(). Paths from clients are
 * resolved by a Sandbox before the disk is touched, then pass the hidden-name, extension, hook and
 * precondition checks that the route has. The delegate is told only after a step has succeeded.
 * Settings may change while requests run, so they are read and written under mLock.
 */
#include "app/web/WebUploader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <variant>

#include "app/web/WebText.h"
#include "core/common/DisplayText.h"
#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/files/FileOps.h"
#include "platform/http/FormParser.h"
#include "platform/http/HttpUtil.h"
#include "platform/http/Preconditions.h"

namespace fs = std::filesystem;
using platform::http::Exchange;
using platform::http::Request;
using platform::http::Response;

namespace {

constexpr char kTag[] = "WebUploader";
constexpr size_t kMaxFilesPerUpload = 64;

// Always hands over two arguments; a format with a single "%@" simply leaves the second unused,
// which is why b may be omitted.
std::string quoted(const std::string& format, const std::string& a, const std::string& b = "") {
  return webtext::format(format, {a, b});
}

Response emptyJson(const std::string& contentType = "application/json") {
  return Response::data(200, "{}", contentType);
}

std::string fileNameOf(const fs::path& path) { return path.filename().native(); }

// The result is lower case and without the dot, the form setAllowedFileExtensions stores:
// "a.TAR.GZ" gives "gz". A name whose only dot is the first character, such as ".profile", has no
// extension, and neither has a name without a dot.
std::string extensionOf(const std::string& name) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return sdk::common::toLowerAscii(name.substr(dot + 1));
}

// The name a browser gave a file: after its last "/", else after its last "\".
std::string uploadedName(const std::string& fileName) {
  // Some browsers send a whole path, so "C:\docs\a.txt" becomes "a.txt". The result is only a
  // candidate name: beginFile still has to pass it through nameProblem.
  size_t slash = fileName.find_last_of('/');
  if (slash != std::string::npos && slash > 0) return fileName.substr(slash + 1);
  size_t backslash = fileName.find_last_of('\\');
  if (backslash != std::string::npos && backslash > 0) return fileName.substr(backslash + 1);
  return fileName;
}

// Follows links, so a link to a folder counts as one; callers that must tell them apart also ask
// is_symlink. A failed lookup counts as "not a directory" and does not throw.
bool isDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

// Looks at the entry itself, not at what it links to. A link whose target is gone therefore still
// exists here and can be moved or deleted.
bool existsNoFollow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Keeps the error number beside the system's message, for the detail line of an error page.
std::string describe(const std::error_code& error) {
  return "[" + std::to_string(error.value()) + "] " + error.message();
}

// The status for a failed file operation: what the client asked for cannot be (4xx), or
// the device failed (5xx).
int statusFor(const std::error_code& error) {
  // The values are compared as errno numbers, so the error must come from a system call. Anything
  // not listed counts as a failure of the device.
  switch (error.value()) {
    case ENAMETOOLONG:
    case EINVAL:
      return 400;
    case EACCES:
    case EPERM:
    case EROFS:
      return 403;
    case ENOENT:
    // The request was well formed but clashes with what is on disk now, for instance because a
    // parent folder has gone; the client can reload the listing and try again.
    case ENOTDIR:
    case EEXIST:
    case ENOTEMPTY:
    case ELOOP:
      return 409;
    case ENOSPC:
    case EDQUOT:
      return 507;
    default:
      return 500;
  }
}

// Why a name the client wants made is refused, or empty when it may be made: it must be
// one clean component (no NUL, control or bidi character, valid UTF-8) of a length the
// file system keeps.
std::string nameProblem(const std::string& name) {
  if (!sdk::common::isCleanName(name)) {
    return webtext::format("The name \"%@\" holds characters that are not allowed", {name});
  }
  // NAME_MAX counts bytes, not characters: 100 characters of three UTF-8 bytes each make 300 bytes
  // and exceed a limit of 255. The message shows the name cut short, so that an overlong name does
  // not fill the reply.
  if (name.size() > NAME_MAX) {
    return webtext::format("The name \"%@\" is too long",
                           {sdk::common::cutToDisplayWidth(name, 40)});
  }
  return {};
}

// The path of an entry of the served folder as the routes name it ("/" and the path below
// the folder, with a final "/" for a folder).
std::string routePath(const web::Sandbox& box, const fs::path& absolute, bool folder) {
  // Works on the path text alone, without touching the disk. With the root "/srv/f", the folder
  // "/srv/f/a/b" gives "/a/b/"; the root itself is relative to itself as ".", hence the special
  // case for "/.".
  std::string path = "/" + absolute.lexically_relative(box.root()).generic_string();
  if (path == "/.") path = "/";
  if (folder && path.back() != '/') path += "/";
  return path;
}

// What a change made, for its reply: where the entry now is and under which name, and,
// when that is not the name asked for (it was taken: a " (N)" form was used), that name.
Json::Value placedEntry(const web::Sandbox& box, const fs::path& placed, bool folder,
                        const std::string& requestedName) {
  Json::Value entry(Json::objectValue);
  const std::string path = routePath(box, placed, folder);
  // A folder above may have a name another program made; JSON carries only valid text.
  if (sdk::common::isValidUtf8(path)) entry["path"] = path;
  const std::string name = placed.filename().native();
  entry["name"] = name;
  // If "name" was taken and "name (1)" was made, the reply carries "name (1)" as name and "name"
  // as requestedName. A client can thus detect the renaming by the mere presence of the field.
  if (name != requestedName) entry["requestedName"] = requestedName;
  return entry;
}

Response jsonReply(const Json::Value& value, const std::string& contentType = "application/json") {
  return Response::data(200, jsonToString(value), contentType);
}


// A path with a component or a length no file system keeps names nothing that could exist:
// the client's mistake.
Response tooLong(const std::string& path) {
  return WebUploader::errorResponse(
      400, webtext::format("The path \"%@\" is too long", {sdk::common::cutToDisplayWidth(path, 60)}));
}

Response missingArgument(const char* key) {
  return WebUploader::errorResponse(400, quoted("Missing \"%@\" argument", key));
}

// The reply to a request whose conditions (If-Match, If-None-Match, ...) the file or folder at
// the path does not meet; none when it meets them.
std::optional<Response> unmetConditions(const Request& request, const fs::path& path) {
  // Validators are read from the path at this moment, so callers ask right before they change
  // anything. The path may also name nothing yet, as it does for a folder about to be created.
  return platform::http::preconditionReply(request,
                                           platform::http::Validators::ofPath(path.native()));
}

// A path a request names, as it wrote it and as it resolves in the served folder.
struct NamedPath {
  // The client's own spelling is kept for error messages, so that a reply quotes the path as it
  // was sent and not where it lies on the device.
  std::string text;
  web::ResolvedPath resolved;
};

// The path resolved in the sandbox, or the reply that refuses one too long to look at.
std::variant<NamedPath, Response> resolvePath(const web::Sandbox& box, std::string text) {
  // Only length is refused here. Outside and Hidden stay in the resolved path for each route to
  // judge, because the routes answer them differently.
  web::ResolvedPath resolved = box.resolve(text);
  if (resolved.tooLong) return tooLong(text);
  // The text is moved only now, after both resolve and the refusal above have had their use of it.
  return NamedPath{std::move(text), std::move(resolved)};
}

// The path argument of a form under the key, resolved; the refusal when it is missing.
std::variant<NamedPath, Response> pathArgument(const web::Sandbox& box,
                                               const std::map<std::string, std::string>& form,
                                               const char* key) {
  // Only an absent key is refused as missing; a key with an empty value goes on to the sandbox
  // like any other path.
  auto it = form.find(key);
  if (it == form.end()) return missingArgument(key);
  return resolvePath(box, it->second);
}

}  // namespace

// ---------------------------------------------------------------------------------------

// Receives "/upload": file parts stream into anonymous files; when the body is complete each
// is published under a unique name in the requested folder.
class WebUploader::UploadExchange : public Exchange, public platform::http::FilePartListener {
 public:
  // Holding the owner by shared pointer keeps the uploader alive for the whole transfer. The
  // sandbox is built once here, so the rule on hidden items stays the same from the first byte to
  // finish(), whereas allowed extensions are looked up per file.
  UploadExchange(std::shared_ptr<WebUploader> owner, Request& request)
      : mOwner(std::move(owner)),
        mRequest(request),
        mParser(request, this),
        mSandbox(mOwner->sandbox()) {
    std::string accept = request.header("Accept");
    std::string lower = sdk::common::toLowerAscii(accept);
    // Only the label of the success reply depends on this; its body is JSON either way. Clients
    // that do not name application/json in Accept get it as plain text.
    mContentType = lower.find("application/json") != std::string::npos
                       ? "application/json"
                       : "text/plain; charset=utf-8";
  }

  // The parser calls beginFile and fileData from within feed. When one of them has set mError,
  // that reply is more exact than "malformed" and must not be overwritten. Once an error is set,
  // further body data is refused.
  bool onBody(const char* data, size_t size) override {
    if (mError) return false;
    if (!mParser.feed(data, size)) {
      if (!mError) mError.emplace(errorResponse(400, "Malformed upload form"));
      return false;
    }
    return true;
  }

  bool beginFile(const std::string& field, const std::string& fileName,
                 const std::string&) override {
    if (field != "files[]") {
      // File parts under other field names are read and dropped: returning true keeps the parser
      // going, and mIgnoring makes fileData discard their bytes. They do not count towards the
      // file limit either.
      mIgnoring = true;
      return true;
    }
    mIgnoring = false;
    std::string name = uploadedName(fileName);
    std::string problem = nameProblem(name);
    if (!problem.empty()) {
      mError.emplace(errorResponse(400, problem));
      return false;
    }
    // These checks come before a file is opened, so a refused name costs no disk space. A single
    // refused file ends the whole upload, including files already received.
    if (mSandbox.isHiddenName(name) || !mOwner->extensionAllowed(name)) {
      mError.emplace(errorResponse(403, quoted("Uploaded file name \"%@\" is not allowed", name)));
      return false;
    }
    // Checked before the new file is added: with 64 files held, the 65th is refused.
    if (mFiles.size() >= kMaxFilesPerUpload) {
      mError.emplace(errorResponse(400, "Too many files in one upload"));
      return false;
    }
    // Receive beside the destination when it is already known, else in the served folder;
    // publishing copies across file systems where it must.
    fs::path folder = mSandbox.root();
    // Form fields arrive in the order the client sent them, so "path" is known here only if it
    // came before this file part. The choice affects only where the bytes wait; finish() resolves
    // the destination again and reports any problem with it.
    auto path = mParser.fields().find("path");
    if (path != mParser.fields().end()) {
      web::ResolvedPath resolved = mSandbox.resolve(path->second);
      if (resolved.check == web::PathCheck::Inside && isDirectory(resolved.absolute)) {
        folder = resolved.absolute;
      }
    }
    std::error_code error;
    std::unique_ptr<web::IncomingFile> file = web::IncomingFile::create(folder, error);
    if (!file) {
      mError.emplace(errorResponse(statusFor(error),
                                   quoted("Failed receiving uploaded file \"%@\"", name),
                                   describe(error)));
      return false;
    }
    // From now on fileData writes to the last element, so the entry must exist before the first
    // data of this part arrives.
    mFiles.push_back({name, std::move(file)});
    return true;
  }

  bool fileData(const char* data, size_t size) override {
    // Must come before mFiles.back(): when the first file part is an ignored one, the list is
    // still empty.
    if (mIgnoring) return true;
    std::error_code error;
    if (!mFiles.back().file->write(data, size, error)) {
      // Nothing of the upload stays: its files are anonymous until published, and none is.
      mError.emplace(errorResponse(
          statusFor(error), quoted("Failed receiving uploaded file \"%@\"", mFiles.back().name),
          describe(error)));
      return false;
    }
    return true;
  }

  // Nothing is published at the end of a part, because a later part may still fail and the
  // destination may not have been named yet.
  bool endFile() override { return true; }

  // Nothing is visible in the folder until this point. The checks run from the most specific error
  // to the general ones, and those on the destination and on the request's conditions come before
  // the first file is published.
  Response finish() override {
    bool complete = mParser.finish();
    if (mError) return std::move(*mError);
    if (!mParser.valid() || !complete) return errorResponse(400, "Malformed upload form");
    auto pathField = mParser.fields().find("path");
    if (pathField == mParser.fields().end()) return missingArgument("path");
    if (mFiles.empty()) return missingArgument("files[]");
    const std::string& path = pathField->second;
    web::ResolvedPath folder = mSandbox.resolve(path);
    if (folder.tooLong) return tooLong(path);
    // A hidden folder is let through here on purpose: the loop below answers it with 403, whereas
    // a path outside the folder, or one that is no folder, is reported as not existing.
    if (folder.check == web::PathCheck::Outside ||
        (folder.check == web::PathCheck::Inside && !isDirectory(folder.absolute))) {
      return errorResponse(404, quoted("\"%@\" does not exist", path));
    }
    // The conditions are those of the folder the files go to.
    if (auto unmet = unmetConditions(mRequest, folder.absolute)) return std::move(*unmet);
    Json::Value stored(Json::arrayValue);
    // Each file is published, recorded and reported before the next is tried. An error return in
    // the loop therefore leaves the earlier files in place, already told to the delegate.
    for (Received& received : mFiles) {
      fs::path target = folder.absolute / received.name;
      // The hook receives the path asked for, before any " (N)" is added. The temporary file is
      // passed as an empty string because an anonymous file has no path to give.
      if (folder.check == web::PathCheck::Hidden ||
          !mOwner->shouldUploadFileAtPathWithTemporaryFile(target.native(), "")) {
        return errorResponse(
            403, quoted("Uploading file \"%@\" to \"%@\" is not permitted", received.name, path));
      }
      std::error_code error;
      std::optional<fs::path> published = received.file->publishUnique(target, error);
      if (!published) {
        return errorResponse(statusFor(error),
                             quoted("Failed moving uploaded file to \"%@\"", path),
                             describe(error));
      }
      // Lets go of the incoming file right away, so a large upload does not hold all its files
      // until the exchange ends.
      received.file.reset();
      stored.append(placedEntry(mSandbox, *published, false, received.name));
      // Copied into the callback by value, since the delegate may be called through an executor
      // and must not depend on locals of this loop.
      std::string storedPath = published->native();
      mOwner->tellDelegate([storedPath](WebUploaderDelegate& d, WebUploader& u) {
        d.webUploaderDidUploadFileAtPath(u, storedPath);
      });
    }
    Json::Value reply(Json::objectValue);
    reply["files"] = stored;
    return jsonReply(reply, mContentType);
  }

 private:
  // One accepted "files[]" part: the name to publish under, already checked by beginFile, and the
  // sole ownership of its received bytes.
  struct Received {
    std::string name;
    std::unique_ptr<web::IncomingFile> file;
  };
  std::shared_ptr<WebUploader> mOwner;
  Request mRequest;  // its headers, for the conditions
  platform::http::FormParser mParser;
  web::Sandbox mSandbox;
  std::string mContentType;
  std::vector<Received> mFiles;
  // True while the current part is a file the form does not ask for; set anew by beginFile for
  // each part.
  bool mIgnoring = false;
  // The first refusal met while the body streamed in. Once set it stops the intake and becomes the
  // reply.
  std::optional<Response> mError;
};

// Reads a small URL-encoded (or multipart) form, then runs the handler on its fields.
class WebUploader::FormExchange : public Exchange {
 public:
  using Handler =
      std::function<Response(const Request&, const std::map<std::string, std::string>&)>;
  // No listener is given for file parts, since these routes use plain fields only. The request is
  // copied because the handler runs after the body has arrived and still needs its headers.
  FormExchange(Request& request, Handler handler)
      : mRequest(request), mParser(request, nullptr), mHandler(std::move(handler)) {}
  bool onBody(const char* data, size_t size) override { return mParser.feed(data, size); }
  Response finish() override {
    // A body the parser cannot take as a form runs the handler with no fields, so the client is
    // told which argument is missing. A form that began properly but ended early is reported as
    // malformed instead.
    if (!mParser.valid()) return mHandler(mRequest, {});
    if (!mParser.finish()) return errorResponse(400, "Malformed form");
    return mHandler(mRequest, mParser.fields());
  }

 private:
  Request mRequest;
  platform::http::FormParser mParser;
  Handler mHandler;
};

// ---------------------------------------------------------------------------------------

std::shared_ptr<WebUploader> WebUploader::initWithUploadDirectory(
    const std::string& uploadDirectory, const std::string& resources) {
  // Gives null when the upload folder is not a directory or the page template cannot be read;
  // callers must check for it.
  if (!isDirectory(uploadDirectory)) return nullptr;
  // The object has to be owned by a shared pointer from the start: start, dispatch and
  // tellDelegate rely on weak_from_this and shared_from_this.
  std::shared_ptr<WebUploader> uploader(new WebUploader(uploadDirectory, resources));
  if (!uploader->loadResources()) return nullptr;
  // Runs only after everything else has succeeded, so a failed setup changes nothing in the user's
  // folder. It also comes before the server can start and create temporaries of its own.
  web::removeStaleTemporaries(uploader->mUploadDirectory);
  return uploader;
}

WebUploader::WebUploader(fs::path directory, fs::path resources) : mResources(std::move(resources)) {
  std::error_code ec;
  fs::path canonical = fs::canonical(directory, ec);
  // The canonical form has links resolved, which gives the sandboxes one stable root. If that
  // lookup fails, the absolute path with "." and ".." folded is used instead.
  mUploadDirectory = (ec ? fs::absolute(directory).lexically_normal() : canonical).native();
  // One byte less than the buffer is offered, so the last one stays zero and the name is
  // terminated even when gethostname cuts it short.
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) == 0) mDeviceName = host;
}

// Stops the server before the members its requests use are destroyed.
WebUploader::~WebUploader() { stop(); }

// Template and strings are read once and kept in memory, so later edits to these files show only
// in a newly made uploader. A missing index.html is a failure; missing strings only leave texts
// empty.
bool WebUploader::loadResources() {
  std::ifstream in(mResources / "index.html", std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  mTemplate = text.str();
  mStrings = webtext::loadStrings(mResources / "strings");
  return true;
}

// Returns a copy, as a reference would be read outside the lock while a setter replaces the list.
std::vector<std::string> WebUploader::allowedFileExtensions() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mAllowedExtensions;
}

void WebUploader::setAllowedFileExtensions(std::vector<std::string> extensions) {
  // Folded to lower case to match extensionOf, which makes the later comparison exact. Extensions
  // are to be given without a dot: "TXT" is stored as "txt" and matches, while ".txt" would match
  // no file.
  for (std::string& e : extensions) e = sdk::common::toLowerAscii(e);
  std::lock_guard<std::mutex> guard(mLock);
  mAllowedExtensions = std::move(extensions);
}

bool WebUploader::refusesHiddenItems() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mRefuseHidden;
}

void WebUploader::setRefuseHiddenItems(bool refuse) {
  std::lock_guard<std::mutex> guard(mLock);
  mRefuseHidden = refuse;
}

// The caller gets its own share of the handler, so a request in progress keeps it alive even if
// setServelt replaces it meanwhile.
std::shared_ptr<DownloadHandler> WebUploader::servelt() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mServlet;
}

void WebUploader::setServelt(std::shared_ptr<DownloadHandler> servlet) {
  std::lock_guard<std::mutex> guard(mLock);
  mServlet = std::move(servlet);
}

void WebUploader::setDelegate(std::weak_ptr<WebUploaderDelegate> delegate) {
  mDelegateLink.setDelegate(std::move(delegate));
}

void WebUploader::setDelegateExecutor(Executor executor) {
  mDelegateLink.setExecutor(std::move(executor));
}

// The field must be one of this object's texts guarded by mLock, as renderPage reads them under
// that lock. Passing no value brings back the default text.
void WebUploader::setText(std::optional<std::string>& field, std::optional<std::string> value) {
  std::lock_guard<std::mutex> guard(mLock);
  field = std::move(value);
}

void WebUploader::setDeviceName(std::string name) {
  std::lock_guard<std::mutex> guard(mLock);
  mDeviceName = std::move(name);
}

// The lock is held for the whole rendering, so one page never mixes old and new settings. For the
// same reason nothing called in here may take mLock again: the mutex is not recursive.
std::string WebUploader::renderPage() const {
  std::lock_guard<std::mutex> guard(mLock);
  auto text = [this](const char* key) {
    auto it = mStrings.find(key);
    return it == mStrings.end() ? std::string() : it->second;
  };
  const std::string displayName = webtext::kDisplayName;
  std::string title = mTitle.value_or(displayName);
  // Device, title, header and footer are plain text and are escaped; the prologue, notice and
  // epilogue go in as HTML, so their setters must be given markup. The header falls back to the
  // title, and the title to the display name: with only a title "Lab" set, both read "Lab".
  std::map<std::string, std::string> variables = {
      {"device", platform::http::escapeHtml(mDeviceName)},
      {"title", platform::http::escapeHtml(title)},
      {"header", platform::http::escapeHtml(mHeader.value_or(title))},
      // The texts of the page's own strings tables may carry markup.
      {"prologue", mPrologue.value_or(text("PROLOGUE"))},
      {"TarvoloNotice", mTarvoloNotice.value_or(text("TARVOLONOTICE"))},
      {"epilogue", mEpilogue.value_or(text("EPILOGUE"))},
      {"footer", platform::http::escapeHtml(mFooter.value_or(
                     webtext::format(text("FOOTER_FORMAT"), {displayName, BRINDLOW_VERSION})))},
  };
  return webtext::fillTemplate(mTemplate, variables);
}

bool WebUploader::start(const platform::http::ServerOptions& options, std::string* error) {
  // The server gets a weak reference, so a running server does not by itself keep the uploader
  // alive.
  return mServer.start(weak_from_this(), options, kTag, mUploadDirectory, error);
}

void WebUploader::stop() { mServer.stop(); }

bool WebUploader::isRunning() const { return mServer.isRunning(); }

uint16_t WebUploader::port() const { return mServer.port(); }

// The four hooks below permit everything here. The routes ask them after their own checks and
// before any change on disk, and turn a false into a 403.
bool WebUploader::shouldUploadFileAtPathWithTemporaryFile(const std::string&, const std::string&) {
  return true;
}
bool WebUploader::shouldMoveItemFromPathToPath(const std::string&, const std::string&) {
  return true;
}
bool WebUploader::shouldDeleteItemAtPath(const std::string&) { return true; }
bool WebUploader::shouldCreateDirectoryAtPath(const std::string&) { return true; }

// Messages quote names and paths sent by clients, so both texts are made displayable first and
// escaped for HTML last. The detail line, usually a system error, appears only when there is one.
Response WebUploader::errorResponse(int status, const std::string& message,
                                    const std::string& detail) {
  std::string body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>HTTP Error " +
                     std::to_string(status) + "</title></head><body><h1>HTTP Error " +
                     std::to_string(status) + ": " +
                     platform::http::escapeHtml(sdk::common::escapeForDisplay(message)) + "</h1>";
  if (!detail.empty()) {
    body += "<h3>" + platform::http::escapeHtml(sdk::common::escapeForDisplay(detail)) + "</h3>";
  }
  body += "</body></html>";
  return Response::data(status, std::move(body), "text/html; charset=utf-8");
}

web::Sandbox WebUploader::sandbox() const {
  // Made anew for each request, so a changed rule on hidden items applies from the next request
  // on. It takes mLock through refusesHiddenItems and must not be called with the lock held.
  return web::Sandbox(mUploadDirectory, refusesHiddenItems());
}

bool WebUploader::extensionAllowed(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mLock);
  // An empty list means no restriction. With a non-empty list, a name without an extension is
  // looked up as the empty string and is normally refused.
  if (mAllowedExtensions.empty()) return true;
  return std::find(mAllowedExtensions.begin(), mAllowedExtensions.end(), extensionOf(name)) !=
         mAllowedExtensions.end();
}

// Passes a weak reference along with the call, so a notification still waiting does not prolong
// the uploader's life.
void WebUploader::tellDelegate(std::function<void(WebUploaderDelegate&, WebUploader&)> call) {
  mDelegateLink.tell(weak_from_this(), std::move(call));
}

// ---------------------------------------------------------------------------------------

bool WebUploader::isPageOpen() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mPageOpen;
}

void WebUploader::setPageOpen(bool open) {
  std::lock_guard<std::mutex> guard(mLock);
  mPageOpen = open;
}

// The page check comes first, so with the page closed even unknown routes and methods get the 403.
// Handlers for GET and HEAD run here, before the exchange is returned; those for POST run later,
// in finish().
std::unique_ptr<Exchange> WebUploader::dispatch(Request& request) {
  const std::string& method = request.method();
  const std::string& path = request.path();
  // A download without "path" is not for the browser page but for the handler set with setServelt,
  // so it works while the page is closed. Adding a "path" turns the same route into a file
  // download, which needs the page open.
  const bool peerDownload =
      (method == "GET" || method == "HEAD") && path == "/download" && !request.hasQuery("path");
  if (!peerDownload && !isPageOpen()) {
    return platform::http::respond(errorResponse(
        403,
        "The browser page of this device is not open. Open it on the device (Connect to "
        "computer, or \"brindlow serve\") and load this page again."));
  }
  if (method == "GET" || method == "HEAD") {
    if (path == "/") {
      // The page is made anew for every request: it has no validators, only its existence.
      platform::http::Validators page;
      page.exists = true;
      if (std::optional<Response> unmet = platform::http::preconditionReply(request, page)) {
        return platform::http::respond(std::move(*unmet));
      }
      Response reply = Response::data(200, renderPage(), "text/html; charset=utf-8");
      // The page shows settings that can change at any time, so a browser has to ask again before
      // it reuses a stored copy.
      reply.setHeader("Cache-Control", "no-cache");
      return platform::http::respond(std::move(reply));
    }
    if (path == "/list") return platform::http::respond(listDirectory(request));
    if (path == "/download") {
      if (request.hasQuery("path")) return platform::http::respond(downloadFile(request));
      std::shared_ptr<DownloadHandler> servlet = servelt();
      // Without a handler, or when the handler has no answer, the reply is an empty 404 and not
      // the HTML error page.
      std::optional<Response> answer;
      if (servlet) answer = servlet->downloadFile(request);
      return platform::http::respond(answer ? std::move(*answer) : Response::empty(404));
    }
    return platform::http::respond(staticFile(request));
  }
  if (method == "POST") {
    // The lambdas below hold this share, so the uploader outlives a body that is still arriving.
    std::shared_ptr<WebUploader> self = shared_from_this();
    if (path == "/upload") return std::make_unique<UploadExchange>(self, request);
    if (path == "/move") {
      return std::make_unique<FormExchange>(
          request, [self](const Request& r, const auto& f) { return self->moveItem(r, f); });
    }
    if (path == "/delete") {
      return std::make_unique<FormExchange>(
          request, [self](const Request& r, const auto& f) { return self->deleteItem(r, f); });
    }
    if (path == "/create") {
      return std::make_unique<FormExchange>(
          request, [self](const Request& r, const auto& f) { return self->createDirectory(r, f); });
    }
    return platform::http::respond(errorResponse(404, "Not found"));
  }
  Response r = errorResponse(405, "Method not allowed");
  // HTTP requires a 405 to list the methods that would work.
  r.setHeader("Allow", "GET, HEAD, POST");
  return platform::http::respond(std::move(r));
}

// Serves the page's own scripts, styles and images from the resources folder. That folder gets its
// own sandbox, which refuses hidden names whatever the user's setting for the upload folder is.
Response WebUploader::staticFile(const Request& request) {
  web::Sandbox files(mResources, true);
  web::ResolvedPath resolved = files.resolve(request.path());
  fs::path relative = resolved.absolute.lexically_relative(files.root());
  // The raw template and the strings tables are not served as files: the page goes out only
  // through "/", with its variables filled in. Comparing the first path component covers
  // everything below "strings", for instance "strings/en.strings".
  if (resolved.check != web::PathCheck::Inside || resolved.isRoot ||
      relative == fs::path("index.html") || *relative.begin() == fs::path("strings")) {
    return errorResponse(404, "Not found");
  }
  int fd = ::open(resolved.absolute.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Type, size and validators come from the open descriptor, so they describe the very file that
  // is sent even if the path is replaced meanwhile. Each early return from here on has to close
  // the descriptor.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return errorResponse(404, "Not found");
  }
  const platform::http::Validators validators = platform::http::Validators::of(st);
  if (std::optional<Response> unmet = platform::http::preconditionReply(request, validators)) {
    ::close(fd);
    // The short reply carries the same caching rule as the full one, so a browser that revalidates
    // its copy may keep it for another hour.
    unmet->setHeader("Cache-Control", "public, max-age=3600");
    return std::move(*unmet);
  }
  // The descriptor goes to the response from here on and must not be closed in this function.
  Response r = Response::file(200, fd, 0, static_cast<uint64_t>(st.st_size),
                              platform::http::contentTypeForPath(resolved.absolute.native()));
  r.setHeader("Cache-Control", "public, max-age=3600");
  r.setHeader("ETag", *validators.entityTag);
  r.setHeader("Last-Modified", platform::http::httpDate(st.st_mtim.tv_sec));
  return r;
}

Response WebUploader::listDirectory(const Request& request) {
  if (!request.hasQuery("path")) return missingArgument("path");
  web::Sandbox box = sandbox();
  auto named = resolvePath(box, request.queryValue("path"));
  if (auto* refused = std::get_if<Response>(&named)) return std::move(*refused);
  const auto& [relative, resolved] = std::get<NamedPath>(named);
  // Existence is settled before anything else, so a missing hidden folder gives 404 while an
  // existing one gives the 403 further down.
  if (resolved.check == web::PathCheck::Outside || !existsNoFollow(resolved.absolute)) {
    return errorResponse(404, quoted("\"%@\" does not exist", relative));
  }
  if (!isDirectory(resolved.absolute)) {
    return errorResponse(400, quoted("\"%@\" is not a directory", relative));
  }
  if (resolved.check == web::PathCheck::Hidden) {
    return errorResponse(403, quoted("Listing directory name \"%@\" is not allowed",
                                     fileNameOf(resolved.absolute)));
  }
  // A listing is made anew (its sizes change without the folder's time): the folder gives
  // only its existence.
  platform::http::Validators folderState;
  folderState.exists = true;
  if (std::optional<Response> unmet = platform::http::preconditionReply(request, folderState)) {
    return std::move(*unmet);
  }
  struct Entry {
    std::string name;
    bool folder;
    uint64_t size;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(resolved.absolute, ec);
  if (ec) {
    return errorResponse(500, quoted("Failed listing directory \"%@\"", relative), describe(ec));
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      return errorResponse(500, quoted("Failed listing directory \"%@\"", relative), describe(ec));
    }
    std::string name = it->path().filename().native();
    // Hidden entries are left out silently; refusing the whole listing because of one of them
    // would make the folder unusable.
    if (box.isHiddenName(name)) continue;
    std::error_code statError;
    fs::file_status status = it->status(statError);  // follows links, as a file browser does
    if (statError) continue;
    // Only regular files and folders are listed. Sockets, devices and links whose target is gone
    // match neither branch and drop out.
    if (fs::is_regular_file(status)) {
      // The extension rule applies to files only; folders are shown whatever their name.
      if (!extensionAllowed(name)) continue;
      // A link that leads out of the served folder is not listed.
      if (it->is_symlink(statError) && !box.contains(it->path())) continue;
      entries.push_back({name, false, static_cast<uint64_t>(fs::file_size(it->path(), statError))});
    } else if (fs::is_directory(status)) {
      if (it->is_symlink(statError) && !box.contains(it->path())) continue;
      // The zero is a filler: "size" is sent for files only.
      entries.push_back({name, true, 0});
    }
  }
  // Names in the order a file browser shows them: by locale, with numbers by value.
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::getDefault();
  // Under the "C" or "POSIX" locale ICU picks a variant that sorts all capitals before small
  // letters. The root locale gives the usual alphabetical order instead.
  if (std::strcmp(locale.getVariant(), "POSIX") == 0) locale = icu::Locale::getRoot();
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_SUCCESS(status)) {
    // Digits compare by value, so "file2" comes before "file10".
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      UErrorCode s = U_ZERO_ERROR;
      return collator->compareUTF8(a.name, b.name, s) == UCOL_LESS;
    });
  } else {
    // Without a collator the names are sorted by their bytes, which is less pleasing but still a
    // fixed order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  }
  // Must end with "/", because entry names are appended directly: "/docs/" and the folder "a" give
  // "/docs/a/".
  std::string base = resolved.isRoot ? "/" : routePath(box, resolved.absolute, true);
  Json::Value array(Json::arrayValue);
  for (const Entry& e : entries) {
    // Other programs may have made names that are no valid UTF-8 or that hold controls or
    // bidi characters: "display" is always safe to show; "name" and "path" are exact when
    // the name is valid UTF-8 (JSON escapes its controls), and a path that is not cannot be
    // given exactly, so the entry then has none (a lossy one could name another entry).
    const std::string path = base + e.name + (e.folder ? "/" : "");
    const std::string display = sdk::common::escapeForDisplay(e.name);
    Json::Value item(Json::objectValue);
    // The whole path is tested, not just the name: below a folder with an invalid name even a
    // well-named entry has no "path".
    if (sdk::common::isValidUtf8(path)) item["path"] = path;
    item["name"] = sdk::common::isValidUtf8(e.name) ? e.name : display;
    item["display"] = display;
    if (!e.folder) item["size"] = Json::UInt64(e.size);
    array.append(item);
  }
  std::string body = jsonToString(array);
  Response r = Response::data(200, std::move(body), "application/json");
  // File sizes change without any sign a cache could check, so no copy of a listing may be kept.
  r.setHeader("Cache-Control", "no-store");
  return r;
}

Response WebUploader::downloadFile(const Request& request) {
  web::Sandbox box = sandbox();
  // No check for a missing argument is needed, since dispatch comes here only when the query has
  // "path".
  auto named = resolvePath(box, request.queryValue("path"));
  if (auto* refused = std::get_if<Response>(&named)) return std::move(*refused);
  const auto& [relative, resolved] = std::get<NamedPath>(named);
  if (resolved.check == web::PathCheck::Outside || !existsNoFollow(resolved.absolute)) {
    return errorResponse(404, quoted("\"%@\" does not exist", relative));
  }
  if (isDirectory(resolved.absolute)) {
    return errorResponse(400, quoted("\"%@\" is a directory", relative));
  }
  std::string name = fileNameOf(resolved.absolute);
  // The same hidden and extension rules as in the listing, so a file left out there cannot be
  // fetched by typing its path.
  if (resolved.check == web::PathCheck::Hidden || !extensionAllowed(name)) {
    return errorResponse(403, quoted("Downlading file name \"%@\" is not allowed", name));
  }
  int fd = ::open(resolved.absolute.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // The path may have changed since the checks above, so the opened file is examined again.
  // Whatever is not a regular file is answered as if it did not exist.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return errorResponse(404, quoted("\"%@\" does not exist", relative));
  }
  const platform::http::Validators validators = platform::http::Validators::of(st);
  if (std::optional<Response> unmet = platform::http::preconditionReply(request, validators)) {
    ::close(fd);
    return std::move(*unmet);
  }
  std::string absolute = resolved.absolute.native();
  // Placed after the conditions, so a client whose cached copy is still current is not reported as
  // a download.
  tellDelegate([absolute](WebUploaderDelegate& d, WebUploader& u) {
    d.webUploaderDidDownloadFileAtPath(u, absolute);
  });
  // A Range header counts only while the client's partial copy belongs to this version of the
  // file. Otherwise the range is passed as empty, so that pieces of two versions are not joined.
  const std::string range =
      platform::http::rangeApplies(request, validators) ? request.header("Range") : std::string();
  Response r = platform::http::fileResponse(fd, static_cast<uint64_t>(st.st_size), range,
                                            platform::http::contentTypeForPath(name));
  r.setHeader("Content-Disposition", platform::http::attachmentDisposition(name));
  r.setHeader("ETag", *validators.entityTag);
  r.setHeader("Last-Modified", platform::http::httpDate(st.st_mtim.tv_sec));
  return r;
}

Response WebUploader::moveItem(const Request& request,
                               const std::map<std::string, std::string>& form) {
  // Both arguments are asked for before either path is looked at.
  for (const char* key : {"oldPath", "newPath"}) {
    if (!form.count(key)) return missingArgument(key);
  }
  web::Sandbox box = sandbox();
  auto moving = pathArgument(box, form, "oldPath");
  if (auto* refused = std::get_if<Response>(&moving)) return std::move(*refused);
  const auto& [oldPath, source] = std::get<NamedPath>(moving);
  // The source is looked at as an entry, so even a link with a missing target can be renamed.
  if (source.check == web::PathCheck::Outside || !existsNoFollow(source.absolute)) {
    return errorResponse(404, quoted("\"%@\" does not exist", oldPath));
  }
  auto into = pathArgument(box, form, "newPath");
  if (auto* refused = std::get_if<Response>(&into)) return std::move(*refused);
  const auto& [newPath, target] = std::get<NamedPath>(into);
  if (target.check == web::PathCheck::Outside || target.isRoot) {
    return errorResponse(404, quoted("\"%@\" does not exist", newPath));
  }
  // Comes after both lookups, so a path that names nothing is reported as such before the question
  // of permission arises.
  if (source.isRoot || source.check == web::PathCheck::Hidden) {
    return errorResponse(403, quoted("Moving \"%@\" to \"%@\" is not permitted", oldPath, newPath));
  }
  // A link to a folder is not a folder here: the link itself is moved, its new name has to pass
  // the extension rule, and the delegate hears of a file.
  bool folder = isDirectory(source.absolute) && !fs::is_symlink(source.absolute);
  std::string targetName = fileNameOf(target.absolute);
  // A rename to the name it has changes nothing (it must not become "name (1)").
  if (source.absolute.lexically_normal() == target.absolute.lexically_normal()) {
    return jsonReply(placedEntry(box, source.absolute, folder, targetName));
  }
  std::string problem = nameProblem(targetName);
  if (!problem.empty()) return errorResponse(400, problem);
  // Rules apply to the new name, as that is what will be in the folder afterwards. Folders are
  // free of the extension rule.
  if (target.check == web::PathCheck::Hidden || (!folder && !extensionAllowed(targetName))) {
    return errorResponse(403, quoted("Moving to item name \"%@\" is not allowed", targetName));
  }
  // The target's parent is tested because the target need not exist yet. Moving "/a" to "/a/b/c"
  // is refused, as "/a/b" lies in "/a"; renaming "/a" to "/ab" passes, as its parent is the root.
  if (folder && web::Sandbox(source.absolute, false).contains(target.absolute.parent_path())) {
    return errorResponse(409, quoted("\"%@\" cannot be moved into itself", oldPath));
  }
  if (!shouldMoveItemFromPathToPath(source.absolute.native(), target.absolute.native())) {
    return errorResponse(403, quoted("Moving \"%@\" to \"%@\" is not permitted", oldPath, newPath));
  }
  // The conditions are those of the item moved.
  if (auto unmet = unmetConditions(request, source.absolute)) return std::move(*unmet);
  std::error_code error;
  // If the target name is taken, a free one is used instead, so the path returned, not the one
  // asked for, goes to the delegate and into the reply.
  std::optional<fs::path> moved =
      platform::files::moveToFreeName(source.absolute, target.absolute, &error);
  if (!moved) {
    return errorResponse(statusFor(error),
                         quoted("Failed moving \"%@\" to \"%@\"", oldPath, newPath),
                         describe(error));
  }
  std::string from = source.absolute.native();
  std::string to = moved->native();
  tellDelegate([folder, from, to](WebUploaderDelegate& d, WebUploader& u) {
    if (folder) {
      d.webUploaderDidMoveDirectoryFromPathToPath(u, from, to);
    } else {
      d.webUploaderDidMoveFileFromPathToPath(u, from, to);
    }
  });
  return jsonReply(placedEntry(box, *moved, folder, targetName));
}

Response WebUploader::deleteItem(const Request& request,
                                 const std::map<std::string, std::string>& form) {
  web::Sandbox box = sandbox();
  auto named = pathArgument(box, form, "path");
  if (auto* refused = std::get_if<Response>(&named)) return std::move(*refused);
  const auto& [path, resolved] = std::get<NamedPath>(named);
  if (resolved.check == web::PathCheck::Outside || !existsNoFollow(resolved.absolute)) {
    return errorResponse(404, quoted("\"%@\" does not exist", path));
  }
  // The served folder itself resolves like any other path, so it needs its own refusal; without it
  // the whole folder could be removed.
  if (resolved.isRoot) {
    return errorResponse(403, quoted("Deleting \"%@\" is not permitted", path));
  }
  // A link to a folder counts as a single entry, so the plain remove below takes away the link and
  // leaves the folder it points to.
  bool folder = isDirectory(resolved.absolute) && !fs::is_symlink(resolved.absolute);
  std::string name = fileNameOf(resolved.absolute);
  if (resolved.check == web::PathCheck::Hidden || (!folder && !extensionAllowed(name))) {
    return errorResponse(403, quoted("Deleting item name \"%@\" is not allowed", name));
  }
  if (!shouldDeleteItemAtPath(resolved.absolute.native())) {
    return errorResponse(403, quoted("Deleting \"%@\" is not permitted", path));
  }
  // The last check before the deletion: a client that sends If-Match with an old tag does not
  // delete a version it has not seen.
  if (auto unmet = unmetConditions(request, resolved.absolute)) return std::move(*unmet);
  std::error_code error;
  if (folder) {
    // Removes the folder with all its content, including hidden entries and files whose extension
    // is not allowed; only the folder's own name was checked. Links inside are removed without
    // being followed.
    fs::remove_all(resolved.absolute, error);
  } else {
    fs::remove(resolved.absolute, error);
  }
  if (error) return errorResponse(500, quoted("Failed deleting \"%@\"", path), describe(error));
  std::string absolute = resolved.absolute.native();
  tellDelegate([folder, absolute](WebUploaderDelegate& d, WebUploader& u) {
    if (folder) {
      d.webUploaderDidDeleteDirectoryAtPath(u, absolute);
    } else {
      d.webUploaderDidDeleteFileAtPath(u, absolute);
    }
  });
  // A deletion leaves no entry to describe, so the reply is an empty object.
  return emptyJson();
}

Response WebUploader::createDirectory(const Request& request,
                                      const std::map<std::string, std::string>& form) {
  web::Sandbox box = sandbox();
  auto named = pathArgument(box, form, "path");
  if (auto* refused = std::get_if<Response>(&named)) return std::move(*refused);
  const auto& [path, resolved] = std::get<NamedPath>(named);
  // The root always exists and cannot be made, so it is refused along with paths outside the
  // folder. Any other target may be free or taken.
  if (resolved.check == web::PathCheck::Outside || resolved.isRoot) {
    return errorResponse(404, quoted("\"%@\" does not exist", path));
  }
  const std::string name = fileNameOf(resolved.absolute);
  // The name is judged before the hidden rule, so a malformed one gives 400 even where a hidden
  // one would give 403.
  std::string problem = nameProblem(name);
  if (!problem.empty()) return errorResponse(400, problem);
  if (resolved.check == web::PathCheck::Hidden) {
    return errorResponse(403, quoted("Creating directory name \"%@\" is not allowed", name));
  }
  if (!shouldCreateDirectoryAtPath(resolved.absolute.native())) {
    return errorResponse(403, quoted("Creating directory \"%@\" is not permitted", path));
  }
  // The conditions are those of the name asked for ("If-None-Match: *": only while it is
  // free, rather than under a numbered name).
  if (auto unmet = unmetConditions(request, resolved.absolute)) return std::move(*unmet);
  std::error_code error;
  // A taken name is no error: a numbered one is made instead. A parent folder that does not exist
  // does show up here, and statusFor turns its ENOENT into 409.
  std::optional<fs::path> created = web::createUniqueDirectory(resolved.absolute, error);
  if (!created) {
    return errorResponse(statusFor(error), quoted("Failed creating directory \"%@\"", path),
                         describe(error));
  }
  std::string absolute = created->native();
  tellDelegate([absolute](WebUploaderDelegate& d, WebUploader& u) {
    d.webUploaderDidCreateDirectoryAtPath(u, absolute);
  });
  // Passing the name asked for lets the reply show whether the folder got a numbered name instead.
  return jsonReply(placedEntry(box, *created, true, name));
}
