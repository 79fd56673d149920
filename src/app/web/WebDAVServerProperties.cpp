// The WebDAV methods over properties: PROPFIND (depth 0 and 1; a folder's whole tree is
// refused; all, some or the names of the properties) and PROPPATCH of dead properties (all changes
// of a request or none). The live properties are computed from the file; the dead ones are kept in
// the DavPropertyStore.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "app/web/DavXml.h"
#include "app/web/WebDAVServer.h"
#include "app/web/WebDAVServerInternal.h"
#include "core/common/StringUtils.h"
#include "platform/http/HttpUtil.h"
#include "platform/http/Preconditions.h"

namespace fs = std::filesystem;
using platform::http::Request;
using platform::http::Response;
using web::dav::DavPropertyStore;
using web::dav::PropertyName;
using namespace web::dav::server_internal;

namespace {

// The live properties: computed from the file, never stored, protected from PROPPATCH.
constexpr const char* kLive[] = {"resourcetype", "getcontentlength", "getlastmodified",
                                 "creationdate", "getcontenttype",   "getetag",
                                 "displayname",  "supportedlock",    "lockdiscovery"};

// The namespace must be exactly "DAV:". A "getetag" in some other namespace is an ordinary dead
// property and may be stored.
bool isLive(const PropertyName& p) {
  if (p.ns != "DAV:") return false;
  return std::any_of(std::begin(kLive), std::end(kLive),
                     [&](const char* name) { return p.name == name; });
}

std::string statusLine(int code) {
  switch (code) {
    case 200: return "HTTP/1.1 200 OK";
    case 403: return "HTTP/1.1 403 Forbidden";
    case 404: return "HTTP/1.1 404 Not Found";
    case 423: return "HTTP/1.1 423 Locked";
    case 424: return "HTTP/1.1 424 Failed Dependency";
    case 507: return "HTTP/1.1 507 Insufficient Storage";
    default: return "HTTP/1.1 " + std::to_string(code) + " Status";
  }
}

// The time is given in UTC: 0 becomes "1970-01-01T00:00:00Z". That is 20 characters, which fits
// the buffer with its terminator.
std::string isoDate(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r fills the local tm, so concurrent requests do not share a static buffer as they would
  // with gmtime.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

// Works in three stages: read from the body which properties are wanted, collect the entries, then
// write one response element per entry. Errors about the request as a whole return early with
// their own status; after that the reply is 207, even if properties are missing.
Response WebDAVServer::propfind(const Request& request, const std::string& body) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (!existsNoFollow(resolved.absolute)) return status(404);
  // Trimmed and lower-cased so that " Infinity " compares equal to "infinity".
  const std::string depth =
      platform::http::lowerAscii(platform::http::trimmed(request.header("Depth")));
  // A folder's whole tree in one answer could be the whole Documents folder: refused with the
  // precondition a client takes as "ask level by level" (a file's tree is the file itself).
  if (depth == "infinity" && isDirectory(resolved.absolute)) {
    return Response::data(
        403,
        std::string(kXmlHead) + "<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/></D:error>",
        kXmlType);
  }

  // All is also the mode for an empty body and for a propfind with neither propname nor prop.
  enum class Mode { All, Names, Some } mode = Mode::All;
  std::vector<PropertyName> wanted;  // for Some, or the include of All
  if (!sdk::common::isBlank(body)) {
    std::unique_ptr<web::dav::XmlBody> doc = web::dav::XmlBody::parse(body);
    xmlNodePtr root = doc ? doc->root() : nullptr;
    if (!web::dav::isDav(root, "propfind")) return plain(400, "the body is not a propfind");
    xmlNodePtr list = nullptr;
    // propname is tested first, so it wins if a body holds both it and prop.
    if (web::dav::firstDavChild(root, "propname")) {
      mode = Mode::Names;
    } else if (xmlNodePtr prop = web::dav::firstDavChild(root, "prop")) {
      mode = Mode::Some;
      list = prop;
    } else {
      list = web::dav::firstDavChild(root, "include");
    }
    // Only elements name properties; whitespace and comments between them are other node types and
    // are skipped.
    for (xmlNodePtr c = list ? list->children : nullptr; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) wanted.push_back(web::dav::nameOf(c));
    }
  }
  // Asked after the body is parsed, so a malformed body gets its 400 before any condition is
  // looked at.
  if (std::optional<Response> unmet = unmetConditions(request, resolved.absolute))
    return std::move(*unmet);
  // A missing Depth lists the children as "1" does. A folder with "infinity" was refused above, so
  // that value gets here for non-folders only, which have no children to list.
  bool children = depth != "0";

  // The requested resource comes first, followed by its children in sorted order.
  std::vector<fs::path> entries = {resolved.absolute};
  if (children && isDirectory(resolved.absolute)) {
    std::error_code ec;
    std::vector<fs::path> found;
    // The error_code forms end the loop on a failed open or step instead of throwing, so the
    // entries found up to then are still reported.
    for (fs::directory_iterator it(resolved.absolute, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().native();
      // These names come straight from the directory and not through resolve(), so the hidden-name
      // rule and the symbolic link rule have to be applied here again.
      if (box.isHiddenName(name)) continue;
      if (it->is_symlink() && !box.contains(it->path())) continue;  // leads out: not shown
      found.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting makes the answers repeatable.
    std::sort(found.begin(), found.end());
    entries.insert(entries.end(), found.begin(), found.end());
  }

  // May be null. The entries are then answered with their live properties only.
  DavPropertyStore* deadStore = store();
  std::string out = std::string(kXmlHead) + "<D:multistatus xmlns:D=\"DAV:\">";
  for (const fs::path& entry : entries) {
    struct stat st {};
    // stat follows links, so an entry that vanished since the listing or a link that leads nowhere
    // is left out, and the other entries are still answered.
    if (::stat(entry.c_str(), &st) != 0) continue;
    bool folder = S_ISDIR(st.st_mode);
    std::string path = servedPath(entry, box.root());
    // A folder's href ends in "/", for example "/a/", while locks and stored properties are looked
    // up by the form without it, "/a".
    std::string href = path == "/" ? "/" : path + (folder ? "/" : "");
    // A live property's content, or none when the resource has no such property.
    auto live = [&](const std::string& name) -> std::optional<std::string> {
      // The result goes into the element as markup, so text values have to be escaped before they
      // are returned. An empty string is a property with no content, as for a plain file here;
      // nullopt means the resource does not have the property.
      if (name == "resourcetype") return folder ? "<D:collection/>" : "";
      if (name == "getcontentlength") {
        if (folder) return std::nullopt;
        return std::to_string(st.st_size);
      }
      if (name == "getlastmodified") return platform::http::httpDate(st.st_mtim.tv_sec);
      if (name == "creationdate") return isoDate(st.st_ctim.tv_sec);
      if (name == "getcontenttype") {
        if (folder) return std::nullopt;
        return web::dav::escapeText(platform::http::contentTypeForPath(entry.native()));
      }
      if (name == "getetag") return web::dav::escapeText(platform::http::entityTagOf(st));
      if (name == "displayname") {
        // The served root has no name within the tree, so the upload folder's own name is shown.
        return web::dav::safeText(path == "/" ? fs::path(mUploadDirectory).filename().native()
                                              : entry.filename().native());
      }
      if (name == "supportedlock") {
        // The same for every entry, and in step with lock(), which grants both scopes.
        return "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
               "</D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope>"
               "<D:locktype><D:write/></D:locktype></D:lockentry>";
      }
      // This takes mLock once for each entry, so propfind must not hold it. A path without locks
      // gives an empty string, which still counts as present.
      if (name == "lockdiscovery") return lockDiscovery(path);
      return std::nullopt;
    };
    std::vector<web::dav::DeadProperty> dead;
    if (deadStore) dead = deadStore->properties(path);

    // Properties to be reported with 200 gather in found, those with 404 in missing.
    std::string found;
    std::string missing;
    if (mode == Mode::Names) {
      for (const char* name : kLive) {
        // The value is worked out only to learn whether the property exists; a folder thus does
        // not list getcontentlength.
        if (live(name)) found += web::dav::emptyElement({"DAV:", name});
      }
      for (const auto& p : dead) found += web::dav::emptyElement(p.name);
    } else {
      if (mode == Mode::All) {
        for (const char* name : kLive) {
          if (std::optional<std::string> v = live(name)) {
            found += web::dav::elementWith({"DAV:", name}, *v);
          }
        }
        // The stored element is already complete XML, as proppatch() serialised it, so it is added
        // without a wrapper.
        for (const auto& p : dead) found += p.element;
      }
      for (const PropertyName& p : wanted) {
        if (mode == Mode::All && isLive(p)) continue;  // already there
        // A name in the DAV: namespace that is not live yields nullopt here and is then looked for
        // among the dead properties.
        std::optional<std::string> v = p.ns == "DAV:" ? live(p.name) : std::nullopt;
        if (v) {
          found += web::dav::elementWith(p, *v);
          continue;
        }
        auto stored = std::find_if(dead.begin(), dead.end(),
                                   [&](const web::dav::DeadProperty& d) { return d.name == p; });
        if (stored != dead.end()) {
          // In All mode the dead properties were written above, so an included one is neither
          // repeated nor reported as missing.
          if (mode == Mode::Some) found += stored->element;
        } else {
          missing += web::dav::emptyElement(p);
        }
      }
    }
    // Percent-encoding comes first because it works on the path's bytes; XML escaping then
    // protects what is left, such as "&".
    out += "<D:response><D:href>" + web::dav::escapeText(platform::http::encodePath(href)) +
           "</D:href>";
    // A response needs at least one propstat. If nothing was asked for and nothing is missing, an
    // empty one with 200 is written.
    if (!found.empty() || missing.empty()) {
      out += "<D:propstat><D:prop>" + found + "</D:prop><D:status>" + statusLine(200) +
             "</D:status></D:propstat>";
    }
    if (!missing.empty()) {
      out += "<D:propstat><D:prop>" + missing + "</D:prop><D:status>" + statusLine(404) +
             "</D:status></D:propstat>";
    }
    out += "</D:response>";
  }
  out += "</D:multistatus>";
  return Response::data(207, std::move(out), kXmlType);
}

// Collects the changes, refuses live properties, hands the rest to the store in a single apply()
// and reports a status for each name. codes runs parallel to changes, so the same index belongs to
// the same instruction in both.
Response WebDAVServer::proppatch(const Request& request, const std::string& body,
                                 const Tokens& tokens) {
  web::Sandbox box = sandbox();
  web::ResolvedPath resolved = box.resolve(request.path());
  if (!existsNoFollow(resolved.absolute)) return status(404);
  std::string path = servedPath(resolved.absolute, box.root());
  // Both flags are false because only this resource's properties change: locks on members do not
  // matter, nor does a depth 0 lock on the parent.
  if (lockedAgainst(path, tokens, false, false)) return status(423);
  if (std::optional<Response> unmet = unmetConditions(request, resolved.absolute))
    return std::move(*unmet);
  std::unique_ptr<web::dav::XmlBody> doc = web::dav::XmlBody::parse(body);
  xmlNodePtr root = doc ? doc->root() : nullptr;
  if (!web::dav::isDav(root, "propertyupdate")) return plain(400, "the body is not a propertyupdate");

  // The instructions in document order: a later one on the same name wins.
  std::vector<web::dav::PropertyChange> changes;
  // Unknown elements and text are passed over at each level. One set or remove may hold several
  // prop elements, and each of their child elements becomes a change of its own.
  for (xmlNodePtr action = root->children; action; action = action->next) {
    bool set = web::dav::isDav(action, "set");
    if (!set && !web::dav::isDav(action, "remove")) continue;
    for (xmlNodePtr prop = action->children; prop; prop = prop->next) {
      if (!web::dav::isDav(prop, "prop")) continue;
      for (xmlNodePtr c = prop->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        web::dav::PropertyChange change;
        change.remove = !set;
        change.property.name = web::dav::nameOf(c);
        // The whole element is kept, not just its text, because propfind() returns this string as
        // it stands. A removal needs only the name.
        if (set) change.property.element = web::dav::writeElement(c);
        changes.push_back(std::move(change));
      }
    }
  }
  if (changes.empty()) return plain(400, "the propertyupdate names no property");

  // Each property's status; when one fails, all the others are 424 and nothing changes.
  std::vector<int> codes(changes.size(), 200);
  bool failed = false;
  // The loop does not stop at the first live property, so each one gets its own 403. All of this
  // happens before the store is touched.
  for (size_t i = 0; i < changes.size(); ++i) {
    if (isLive(changes[i].property.name)) {
      codes[i] = 403;
      failed = true;
    }
  }
  if (!failed) {
    DavPropertyStore* deadStore = store();
    if (!deadStore) return plain(500, "properties cannot be stored");
    // Read only after TooLarge, as the index in changes of the property that did not fit.
    size_t failing = 0;
    switch (deadStore->apply(path, changes, &failing)) {
      case DavPropertyStore::Outcome::Done: break;
      case DavPropertyStore::Outcome::TooLarge:
        codes[failing] = 507;
        failed = true;
        break;
      case DavPropertyStore::Outcome::Failed: return plain(500, "properties cannot be stored");
    }
  }
  if (failed) {
    // With "getetag" from DAV: and a dead property in one request, the codes go from 403, 200 to
    // 403, 424.
    for (int& code : codes) {
      if (code == 200) code = 424;
    }
  }
  // Gives one propstat for each status, in ascending order. A name set twice in the request is
  // listed once under its code.
  std::map<int, std::vector<PropertyName>> byCode;
  for (size_t i = 0; i < changes.size(); ++i) {
    std::vector<PropertyName>& names = byCode[codes[i]];
    if (std::find(names.begin(), names.end(), changes[i].property.name) == names.end()) {
      names.push_back(changes[i].property.name);
    }
  }
  bool folder = isDirectory(resolved.absolute);
  std::string href = path == "/" ? "/" : path + (folder ? "/" : "");
  std::string out = std::string(kXmlHead) + "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
                    web::dav::escapeText(platform::http::encodePath(href)) + "</D:href>";
  for (const auto& [code, names] : byCode) {
    out += "<D:propstat><D:prop>";
    for (const PropertyName& name : names) out += web::dav::emptyElement(name);
    out += "</D:prop><D:status>" + statusLine(code) + "</D:status></D:propstat>";
  }
  out += "</D:response></D:multistatus>";
  return Response::data(207, std::move(out), kXmlType);
}
