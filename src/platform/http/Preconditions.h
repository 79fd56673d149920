// Conditional requests (RFC 9110 section 13): a client makes a request depend on the state
// of its target, as it last saw it, so that a write does not overwrite a change it has not
// seen, and a read does not fetch again what it already holds.
//
// The conditions are evaluated in the order the RFC gives (13.2.2), once a handler knows
// the request would otherwise succeed (a request that fails anyway gets that failure):
//   1. If-Match, when present: false → 412;
//   2. else If-Unmodified-Since: false → 412;
//   3. If-None-Match, when present: false → 304 for GET and HEAD, 412 for any other method;
//   4. else, for GET and HEAD, If-Modified-Since: false → 304.
// If-Range decides whether a Range is honoured (rangeApplies). Entity tags are compared
// strongly for If-Match and If-Range, weakly for If-None-Match; a date that cannot be read
// leaves its condition out, as does a target without a modification date.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpServer.h"

namespace platform::http {

// What the conditions are compared against: the target's current state.
struct Validators {
  bool exists = false;                   // the target has a current representation
  std::optional<std::string> entityTag;  // strong, with its quotes
  std::optional<int64_t> lastModified;   // seconds since the epoch

  // A file or folder as it is now.
  static Validators of(const struct stat& st);
  // Whatever is at the path now (nothing there: exists false).
  static Validators ofPath(const std::string& path);
};

// The strong entity tag of a file or folder. It changes with any write: a file replaced
// whole is a new inode, and the modification time counts to the nanosecond.
std::string entityTagOf(const struct stat& st);

// Seconds since the epoch of an HTTP date in any of its three forms; none when malformed.
std::optional<int64_t> parseHttpDate(std::string_view text);

enum class Precondition {
  Proceed,
  NotModified,  // 304
  Failed,       // 412
};

Precondition evaluatePreconditions(const Request& request, const Validators& target);

// The reply to a request whose preconditions did not hold: 304 with the target's validators,
// or 412. None when they held.
std::optional<Response> preconditionReply(const Request& request, const Validators& target);

// Whether the request's Range is to be honoured: it has no If-Range, or its If-Range names
// the target as it is now.
bool rangeApplies(const Request& request, const Validators& target);

}  // namespace platform::http
