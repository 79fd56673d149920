// The WebDAV If request header: lists of conditions on state tokens (lock tokens) and
// entity tags, each list either about the request's own resource (untagged) or about the
// resource its tag names.
//
//   If: (<opaquelocktoken:a> ["etag"]) (Not <DAV:no-lock>)
//   If: <http://host/doc.txt> (<opaquelocktoken:a>) </other> (["etag"])
//
// A condition holds when the resource has the entity tag (weak comparison) or lies in the
// scope of a lock with the token; "Not" turns it round. A list holds when all its
// conditions hold, the header when any list holds. The lock tokens a request submits are
// the ones named, without "Not", in a list that holds: only those open a lock.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace web::dav {

struct IfCondition {
  bool negated = false;
  bool isEntityTag = false;
  // The token without its angle brackets, or the entity tag as written (W/ and quotes kept).
  std::string value;
};

struct IfList {
  // The resource tag without its angle brackets; none for an untagged list.
  std::optional<std::string> resource;
  std::vector<IfCondition> conditions;
};

struct IfHeader {
  std::vector<IfList> lists;
};

// None when the text is not an If header (malformed, empty lists, tagged and untagged
// lists mixed).
std::optional<IfHeader> parseIfHeader(std::string_view text);

// What a condition is tested against: the resource's entity tag (none when it does not
// exist) and whether a lock with a given token covers it.
struct IfResource {
  std::optional<std::string> entityTag;
  std::function<bool(const std::string& token)> lockedWith;
};

struct IfOutcome {
  bool holds = true;
  std::set<std::string> submittedTokens;
};

// `lookup` is asked for each list's resource: the tag, or none for the request's resource.
IfOutcome evaluateIf(const IfHeader& header,
                     const std::function<IfResource(const std::optional<std::string>&)>& lookup);

// Entity tags equal under the weak comparison (a "W/" in front does not count).
bool entityTagsMatch(std::string_view a, std::string_view b);

}  // namespace web::dav
