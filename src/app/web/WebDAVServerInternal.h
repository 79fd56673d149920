// What the files of WebDAVServer share: the log tag, reply helpers, the HTTP conditions,
// where a URI of a request header leads, and the served form of a path. Private to
// WebDAVServer*.cpp; nothing else includes it.
#pragma once

#include <sys/stat.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/common/StringUtils.h"
#include "core/common/UrlUtils.h"
#include "platform/http/HttpServer.h"
#include "platform/http/Preconditions.h"

namespace web::dav::server_internal {

using platform::http::Response;

inline constexpr char kTag[] = "WebDAV";
inline constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
inline constexpr char kXmlType[] = "application/xml; charset=utf-8";

inline Response status(int code) { return Response::empty(code); }

inline Response plain(int code, const std::string& text) {
  return Response::data(code, text + "\n", "text/plain; charset=utf-8");
}

// The reply when the request's HTTP conditions (If-Match, If-None-Match, If-Modified-Since,
// If-Unmodified-Since) do not hold for what is at the path now; none when they hold. Each
// method asks once the request would otherwise succeed, just before it acts.
inline std::optional<Response> unmetConditions(const platform::http::Request& request,
                                               const std::filesystem::path& absolute) {
  return platform::http::preconditionReply(request,
                                           platform::http::Validators::ofPath(absolute.native()));
}

// "host:port" lower-cased, without the default port of http.
inline std::string normalAuthority(const std::string& authority) {
  std::string a = sdk::common::toLower(authority);
  if (a.size() > 3 && a.compare(a.size() - 3, 3, ":80") == 0) a.resize(a.size() - 3);
  return a;
}

// Where a URI of a request header (Destination, an If resource tag) leads.
struct UriTarget {
  enum Kind { Here, Elsewhere, Invalid } kind = Invalid;
  std::string path;  // decoded, for Here
};

// An absolute URI counts as this server's only with the scheme http and the request's Host
// (when it sent one); an absolute path is this server's. A NUL anywhere makes it invalid.
inline UriTarget uriTarget(const std::string& uri, const std::string& host) {
  UriTarget target;
  std::string path = uri;
  size_t scheme = uri.find("://");
  if (scheme != std::string::npos) {
    size_t slash = uri.find('/', scheme + 3);
    std::string authority = uri.substr(scheme + 3, slash == std::string::npos ? std::string::npos
                                                                               : slash - scheme - 3);
    if (sdk::common::toLower(uri.substr(0, scheme)) != "http" ||
        (!host.empty() && normalAuthority(authority) != normalAuthority(host))) {
      target.kind = UriTarget::Elsewhere;
      return target;
    }
    path = slash == std::string::npos ? "/" : uri.substr(slash);
  }
  if (path.empty() || path.front() != '/') return target;
  path = path.substr(0, path.find_first_of("?#"));
  // urlDecode stops at a NUL byte: a name holding one is refused before it is decoded.
  if (path.find('\0') != std::string::npos || path.find("%00") != std::string::npos) {
    return target;
  }
  target.kind = UriTarget::Here;
  target.path = urlDecode(path, false);
  return target;
}

inline bool isUnder(const std::string& path, const std::string& folder) {
  if (folder == "/") return path != "/";
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The served path of an absolute path inside the folder: "/" or "/a/b" (no trailing "/").
inline std::string servedPath(const std::filesystem::path& absolute,
                              const std::filesystem::path& root) {
  std::filesystem::path relative = absolute.lexically_normal().lexically_relative(root);
  std::string text = relative.generic_string();
  if (text.empty() || text == ".") return "/";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return "/" + text;
}

inline bool isDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::status(path, ec));
}

inline bool existsNoFollow(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace web::dav::server_internal
