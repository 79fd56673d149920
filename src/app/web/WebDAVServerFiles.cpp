// The WebDAV methods over files and folders: GET and HEAD (a file with byte ranges, a folder as
// a plain listing), PUT (streamed to disk, published whole), DELETE, MKCOL, MOVE and COPY.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app/web/DavXml.h"
#include "app/web/WebDAVServer.h"
#include "app/web/WebDAVServerInternal.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/files/FileOps.h"
#include "platform/http/HttpUtil.h"
#include "platform/http/Preconditions.h"

namespace fs = std::filesystem;
using platform::http::Exchange;
using platform::http::Request;
using platform::http::Response;
using web::dav::DavPropertyStore;
using namespace web::dav::server_internal;

namespace {

// Copies a file so that the destination appears only whole.
bool copyFileWhole(const fs::path& from, const fs::path& to, std::error_code& error) {
  // Opening follows symbolic links, but copyTree has dealt with links before it calls this.
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  // The temporary file is created in the destination's own folder, so publishing it need not cross
  // file systems.
  std::unique_ptr<web::IncomingFile> file = web::IncomingFile::create(to.parent_path(), error);
  // If creation failed, the loop is skipped, but control still reaches the close below, so the
  // descriptor is not leaked.
  bool ok = file != nullptr;
  // 256 * 1024 = 262,144 bytes a read. A file of 600,000 bytes typically takes two full reads, one
  // of 75,712 bytes, and a last one that returns 0 and ends the loop.
  std::vector<char> buffer(256 * 1024);
  while (ok) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before it got any data, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::error_code(errno, std::generic_category());
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      ok = file->write(buffer.data(), static_cast<size_t>(n), error);
    }
  }
  ::close(fd);
  // After a failed read or write nothing is published, and the destination name is left as it was.
  return ok && file->publishReplacing(to, error);
}

// Copies one entry and calls itself for the members of a folder: for "a" holding "x/y" it runs on
// a, a/x and a/x/y in turn. moveOrCopy has already refused a destination inside the source, where
// the walk would meet its own output.
bool copyTree(const fs::path& from, const fs::path& to, bool recursive, std::error_code& error) {
  // Links are tested apart from folders: a link to a folder is copied as a link and not descended
  // into, so links that form a loop cannot make this recurse without end.
  if (!isDirectory(from) || fs::is_symlink(from)) {
    if (fs::is_symlink(from)) {
      fs::copy_symlink(from, to, error);
      return !error;
    }
    return copyFileWhole(from, to, error);
  }
  // create_directory returns false without an error when the folder is already there; the copy
  // then goes on into it.
  if (!fs::create_directory(to, error) && error) return false;
  // A copy with Depth 0 makes the folder but leaves out its members.
  if (!recursive) return true;
  // The iterator reports through the error code instead of throwing, and a failed step ends the
  // loop, so the return below must look at the error again.
  for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
    if (!copyTree(it->path(), to / it->path().filename(), true, error)) return false;
  }
  return !error;
}

}  // namespace

// --- PUT --------------------------------------------------------------------------------

// PUT: the body streams into an anonymous file beside the target, which replaces the target
// only once the whole body has arrived and been synced. The dead properties of a file it
// replaces stay with the path.
class WebDAVServer::PutExchange : public Exchange {
 public:
  // Built by put() once its checks have passed. The shared owner keeps the server alive while the
  // body streams in.
  PutExchange(std::shared_ptr<WebDAVServer> owner, fs::path target, std::string path,
              std::unique_ptr<web::IncomingFile> file, bool existed,
              DavPropertyStore::Identity before)
      : mOwner(std::move(owner)), mTarget(std::move(target)), mPath(std::move(path)),
        mFile(std::move(file)), mExisted(existed), mBefore(before) {}

  bool onBody(const char* data, size_t size) override {
    // The first failed write is remembered in mError; later data is refused, and finish() turns
    // the error into the reply.
    if (mError) return false;
    if (!mFile->write(data, size, mError)) return false;
    return true;
  }

  Response finish() override {
    if (mError) {
      LogMgr::warn(kTag, "PUT %s failed: %s", mTarget.c_str(), mError.message().c_str());
      // A full disk is told apart as 507, so the client can distinguish it from other failures,
      // which are 500.
      return plain(mError == std::errc::no_space_on_device ? 507 : 500, mError.message());
    }
    // Null when dead properties cannot be kept; the upload then goes on without them.
    DavPropertyStore* store = mOwner->store();
    // Whatever a file that was here before left behind is not the new file's.
    if (store && !mExisted) store->removed(mPath);
    std::error_code error;
    if (!mFile->publishReplacing(mTarget, error)) return plain(500, error.message());
    // The temporary file's object is released once published, before the delegate hears of the
    // upload.
    mFile.reset();
    // Runs after publishing, when the path already names the new file; mBefore was taken by put()
    // before the body arrived, so the store can tell the old file from the new.
    if (store && mExisted) store->replaced(mPath, mBefore);
    // The callback captures a copy of the path, because it may run after this exchange is gone.
    std::string path = mTarget.native();
    mOwner->tellDelegate([path](WebDAVServerDelegate& d, WebDAVServer& s) {
      d.davServerDidUploadFileAtPath(s, path);
    });
    // Rests on what put() found before the body came: 204 for a replaced file, 201 for a new one.
    Response r = status(mExisted ? 204 : 201);
    struct stat st {};
    // Taken from the published file, so the client can use it in its next conditional request. If
    // stat fails the upload still succeeds, just without an ETag.
    if (::stat(mTarget.c_str(), &st) == 0) r.setHeader("ETag", platform::http::entityTagOf(st));
    return r;
  }

 private:
  std::shared_ptr<WebDAVServer> mOwner;
  fs::path mTarget;
  // The path as served, which is the key for the property store; mTarget is the place on disk.
  std::string mPath;
  std::unique_ptr<web::IncomingFile> mFile;
  // Found once in put() and not asked again: it chooses between clearing and keeping the dead
  // properties, and between 201 and 204.
  bool mExisted;
  DavPropertyStore::Identity mBefore;
  std::error_code mError;
};

std::unique_ptr<Exchange> WebDAVServer::put(const Request& request,
                                            const web::ResolvedPath& resolved,
                                            const web::Sandbox& box, const Tokens& tokens) {
  // A PUT writes the whole file: a part of it would become the file (a partial PUT is not
  // implemented).
  if (request.hasHeader("Content-Range")) {
    return platform::http::respond(plain(400, "a PUT with Content-Range is not supported"));
  }
  // A folder cannot be overwritten by a file, so this is 405 before any temporary file is made.
  if (resolved.isRoot || isDirectory(resolved.absolute)) {
    return platform::http::respond(status(405));
  }
  bool existed = existsNoFollow(resolved.absolute);
  // Only a new name is checked, so a file already in the folder under an unusual name can still be
  // updated.
  if (!existed && !sdk::common::isCleanName(resolved.absolute.filename().native())) {
    return platform::http::respond(plain(400, "the name is not allowed"));
  }
  // Missing parents are not created: a PUT of /a/b/c.txt without a folder /a/b gets 409.
  if (!isDirectory(resolved.absolute.parent_path())) return platform::http::respond(status(409));
  std::string path = servedPath(resolved.absolute, box.root());
  // A file has nothing below it, hence false. A new name changes the parent's membership, so a
  // lock on the parent counts then, but not when an existing file is overwritten.
  if (lockedAgainst(path, tokens, false, !existed)) return platform::http::respond(status(423));
  // Asked after the lock check, so a request that fails both gets 423.
  if (std::optional<Response> unmet = unmetConditions(request, resolved.absolute)) {
    return platform::http::respond(std::move(*unmet));
  }
  std::error_code error;
  std::unique_ptr<web::IncomingFile> file =
      web::IncomingFile::create(resolved.absolute.parent_path(), error);
  if (!file) return platform::http::respond(plain(500, error.message()));
  // Stays at its default for a new file, or when there is no store.
  DavPropertyStore::Identity before;
  if (existed) {
    if (DavPropertyStore* s = store()) before = s->identify(path);
  }
  return std::make_unique<PutExchange>(shared_from_this(), resolved.absolute, path, std::move(file),
                                       existed, before);
}

// --- GET, DELETE, MKCOL, MOVE and COPY ---------------------------------------------------

Response WebDAVServer::get(const Request& request) {
  web::Sandbox box = sandbox();
  // Resolved again, because dispatch passes on the request alone; it has already turned away paths
  // that are outside or hidden.
  web::ResolvedPath resolved = box.resolve(request.path());
  if (!existsNoFollow(resolved.absolute)) return status(404);
  if (isDirectory(resolved.absolute)) {
    if (std::optional<Response> unmet = unmetConditions(request, resolved.absolute))
      return std::move(*unmet);
    // A plain listing for a browser that opens the address.
    std::string base = servedPath(resolved.absolute, box.root());
    // Names are appended directly to base, so "/docs" becomes "/docs/", while the root "/" stays
    // as it is.
    if (base.back() != '/') base += "/";
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                       web::dav::safeText(base) + "</title></head><body><h1>" +
                       web::dav::safeText(base) + "</h1><ul>";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(resolved.absolute, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().native();
      // Applies the sandbox's hidden-name rule, so the listing does not offer names whose requests
      // would be refused.
      if (box.isHiddenName(name)) continue;
      // The slash is part of the name when sorting, which goes by byte value: "a.txt" comes before
      // the folder "a/", because '.' is 46 and '/' is 47.
      names.push_back(name + (isDirectory(it->path()) ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // Two encodings in this order: first percent-encoding for the URL, so "a b" becomes "a%20b",
      // then escaping for the attribute. The visible text needs no URL encoding.
      html += "<li><a href=\"" + web::dav::escapeText(platform::http::encodePath(base + name)) +
              "\">" + web::dav::safeText(name) + "</a></li>";
    }
    html += "</ul></body></html>";
    return Response::data(200, std::move(html), "text/html; charset=utf-8");
  }
  int fd = ::open(resolved.absolute.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // The type and size come from the open descriptor, not from the path, so a file swapped in
  // meanwhile cannot mix them up. The descriptor is closed only if open succeeded.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return status(404);
  }
  // The file as opened is the one the conditions are asked of and the one served.
  const platform::http::Validators validators = platform::http::Validators::of(st);
  // The descriptor still belongs to this method here, so this early return has to close it.
  if (std::optional<Response> unmet = platform::http::preconditionReply(request, validators)) {
    ::close(fd);
    return std::move(*unmet);
  }
  // A Range that does not apply to the file as it is now is replaced by an empty string.
  const std::string range =
      platform::http::rangeApplies(request, validators) ? request.header("Range") : std::string();
  // The descriptor is handed over here; this method must not close it afterwards.
  Response r =
      platform::http::fileResponse(fd, static_cast<uint64_t>(st.st_size), range,
                                   platform::http::contentTypeForPath(resolved.absolute.native()));
  r.setHeader("ETag", platform::http::entityTagOf(st));
  r.setHeader("Last-Modified", platform::http::httpDate(st.st_mtim.tv_sec));
  // HEAD shares the path up to this point but is not reported as a download. The delegate is told
  // when the response is built, not when its last byte is sent.
  if (request.method() == "GET") {
    std::string path = resolved.absolute.native();
    tellDelegate([path](WebDAVServerDelegate& d, WebDAVServer& s) {
      d.davServerDidDownloadFileAtPath(s, path);
    });
  }
  return r;
}

Response WebDAVServer::remove(const Request& request, const Tokens& tokens) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (resolved.isRoot) return status(403);
  if (!existsNoFollow(resolved.absolute)) return status(404);
  std::string path = servedPath(resolved.absolute, box.root());
  // Both flags are set: deleting /a also removes a locked /a/b/c, and takes the name "a" out of
  // its parent.
  if (lockedAgainst(path, tokens, true, true)) return status(423);
  if (std::optional<Response> unmet = unmetConditions(request, resolved.absolute))
    return std::move(*unmet);
  std::error_code error;
  // A symbolic link is itself removed; what it points to stays.
  fs::remove_all(resolved.absolute, error);
  if (error) return plain(500, error.message());
  // Properties and locks are dropped after the files are gone, so a failed removal returns before
  // touching either.
  if (DavPropertyStore* s = store()) s->removed(path);
  dropLocksUnder(path);
  std::string absolute = resolved.absolute.native();
  tellDelegate([absolute](WebDAVServerDelegate& d, WebDAVServer& s) {
    d.davServerDidDeleteItemAtPath(s, absolute);
  });
  return status(204);
}

Response WebDAVServer::mkcol(const Request& request, const Tokens& tokens) {
  // No kind of MKCOL body is understood here, so one is refused as an unsupported type before the
  // path is looked at.
  if (request.hasBody()) return status(415);
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  // Covers files as well as folders; the served root also ends here.
  if (existsNoFollow(resolved.absolute)) return status(405);
  if (!sdk::common::isCleanName(resolved.absolute.filename().native())) {
    return plain(400, "the name is not allowed");
  }
  if (!isDirectory(resolved.absolute.parent_path())) return status(409);
  std::string path = servedPath(resolved.absolute, box.root());
  // A folder still to be made has no members to be locked, but its name is added to the parent.
  if (lockedAgainst(path, tokens, false, true)) return status(423);
  if (std::optional<Response> unmet = unmetConditions(request, resolved.absolute))
    return std::move(*unmet);
  // Clears what an earlier resource of this name may have left, so the new folder does not inherit
  // its properties.
  if (DavPropertyStore* s = store()) s->removed(path);
  std::error_code error;
  if (!fs::create_directory(resolved.absolute, error)) {
    // False without an error means the folder appeared after the check above, so the answer is the
    // same 405.
    return error ? plain(500, error.message()) : status(405);
  }
  std::string absolute = resolved.absolute.native();
  tellDelegate([absolute](WebDAVServerDelegate& d, WebDAVServer& s) {
    d.davServerDidCreateDirectoryAtPath(s, absolute);
  });
  return status(201);
}

Response WebDAVServer::moveOrCopy(const Request& request, bool move, const Tokens& tokens) {
  web::Sandbox box = sandbox();
  web::ResolvedPath source = box.resolve(request.path());
  if (!existsNoFollow(source.absolute)) return status(404);
  if (source.isRoot && move) return status(403);

  // dispatch has checked the request's own path but not this header, so the destination goes
  // through the sandbox here.
  std::string destination = request.header("Destination");
  if (destination.empty()) return plain(400, "no Destination");
  UriTarget where = uriTarget(destination, request.header("Host"));
  if (where.kind == UriTarget::Elsewhere) return plain(502, "the Destination is on another server");
  if (where.kind == UriTarget::Invalid) return plain(400, "the Destination is not allowed");
  web::ResolvedPath target = box.resolve(where.path);
  // A destination on this server that climbs out of the served folder, or that a symbolic
  // link leads out of, is one this server will not write.
  if (target.check == web::PathCheck::Outside) {
    return plain(403, "the Destination lies outside the served folder");
  }
  if (target.check == web::PathCheck::Hidden || target.isRoot) return status(403);

  std::string from = servedPath(source.absolute, box.root());
  // Served paths make the test below simple: /a to /a/b puts the source inside itself, and /a/b to
  // /a would replace the folder that holds the source.
  std::string to = servedPath(target.absolute, box.root());
  // Onto itself, into itself, or onto a folder holding it (replacing that would delete the
  // source first).
  if (from == to || isUnder(to, from) || isUnder(from, to)) return status(403);
  bool existed = existsNoFollow(target.absolute);
  if (!existed && !sdk::common::isCleanName(target.absolute.filename().native())) {
    return plain(400, "the name is not allowed");
  }
  if (!isDirectory(target.absolute.parent_path())) return status(409);
  std::string overwrite = request.header("Overwrite");
  // A missing header counts as "T". Any other value, such as "F", keeps an existing target and
  // leads to 412.
  bool mayReplace = overwrite.empty() || overwrite == "T" || overwrite == "t";
  if (existed && !mayReplace) return status(412);
  // A copy leaves its source as it was, so only a move needs the source free of locks; the
  // destination is checked for both.
  if ((move && lockedAgainst(from, tokens, true, true)) || lockedAgainst(to, tokens, true, true)) {
    return status(423);
  }
  // The request's conditions are asked of the source, not of the destination.
  if (std::optional<Response> unmet = unmetConditions(request, source.absolute))
    return std::move(*unmet);

  DavPropertyStore* deadStore = store();
  std::error_code error;
  // The old target is removed first, so a folder is replaced and not merged with the new one. The
  // delegate hears of this as a deletion of its own, before the move or copy.
  if (existed) {
    fs::remove_all(target.absolute, error);
    if (error) return plain(500, error.message());
    dropLocksUnder(to);
    std::string replaced = target.absolute.native();
    tellDelegate([replaced](WebDAVServerDelegate& d, WebDAVServer& s) {
      d.davServerDidDeleteItemAtPath(s, replaced);
    });
  }
  // Done even when nothing was there, so leftover properties do not attach to what arrives.
  if (deadStore) deadStore->removed(to);
  if (move) {
    // Never onto a name that another client took since the target was cleared.
    if (!platform::files::moveNoReplace(source.absolute, target.absolute, &error)) {
      // The name was taken again after the target was cleared, so this is answered like a target
      // that may not be replaced.
      if (error == std::errc::file_exists) return status(412);
      return plain(500, error.message());
    }
    if (deadStore) deadStore->moved(from, to);
    // Properties follow the resource to its new path, but locks do not: those on the old path end
    // here.
    dropLocksUnder(from);
  } else {
    // Without a Depth header the copy is recursive. "Depth: 0" on a folder copies it empty; for a
    // single file it makes no difference.
    bool recursive = request.header("Depth") != "0";
    if (!copyTree(source.absolute, target.absolute, recursive, error)) {
      return plain(500, error.message());
    }
    // Passes the same flag as the file copy, so the store covers members only when they were
    // copied.
    if (deadStore) deadStore->copied(from, to, recursive);
  }
  // Plain copies for the callback, which may run after this method has returned.
  std::string a = source.absolute.native();
  std::string b = target.absolute.native();
  tellDelegate([move, a, b](WebDAVServerDelegate& d, WebDAVServer& s) {
    if (move) {
      d.davServerDidMoveItemFromPathToPath(s, a, b);
    } else {
      d.davServerDidCopyItemFromPathToPath(s, a, b);
    }
  });
  return status(existed ? 204 : 201);
}
