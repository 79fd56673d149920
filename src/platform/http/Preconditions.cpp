/*
 * Weighs a request's conditional header fields against the present state of its target and turns
 * the outcome into a reply, or into leave to go on. A caller takes Validators from a stat result
 * or a path and hands them to preconditionReply, which gets its verdict from evaluatePreconditions
 * and builds the 304 or 412. Tag conditions are read through entityTags, date conditions through
 * dateOf and parseHttpDate. No state is kept between calls.
 */
#include "platform/http/Preconditions.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/http/HttpUtil.h"

namespace platform::http {

namespace {

// The quotes stay on so that a tag compares directly with Validators::entityTag, which carries
// them too.
struct EntityTag {
  bool weak = false;
  std::string opaque;  // with its quotes
};

// The field's entity tags (several fields of the name read as one list), or none for "*".
// Elements that are no entity tag are left out: they match nothing.
std::optional<std::vector<EntityTag>> entityTags(const Request& request, std::string_view name,
                                                 bool* any) {
  *any = false;
  std::vector<EntityTag> tags;
  auto [first, last] = request.headers().equal_range(name);
  for (auto it = first; it != last; ++it) {
    std::string_view rest = trimmed(it->second);
    // Each pass takes at least one character off the front, so the loop ends on malformed input
    // too. W/"a", "b" gives a weak "a" and a strong "b".
    while (!(rest = trimmed(rest)).empty()) {
      if (rest.front() == ',') {
        rest.remove_prefix(1);
        continue;
      }
      if (rest.front() == '*') {
        *any = true;
        rest.remove_prefix(1);
        continue;
      }
      EntityTag tag;
      // The prefix is case-sensitive: with "w/" the element does not start with a quote and is
      // skipped as no entity tag.
      if (rest.size() >= 2 && rest.substr(0, 2) == "W/") {
        tag.weak = true;
        rest.remove_prefix(2);
      }
      // The search starts at 1 to pass over the opening quote. A comma between the quotes belongs
      // to the tag, so "a,b" is one tag and not two.
      const size_t close =
          rest.empty() || rest.front() != '"' ? std::string_view::npos : rest.find('"', 1);
      if (close == std::string_view::npos) {
        // Not an entity tag: skip to the next element.
        const size_t comma = rest.find(',');
        // The comma itself is kept; the next pass removes it.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma);
        continue;
      }
      tag.opaque = std::string(rest.substr(0, close + 1));
      tags.push_back(std::move(tag));
      rest.remove_prefix(close + 1);
    }
  }
  // None is returned exactly when *any is set, so a caller that has tested it may dereference the
  // result.
  if (*any) return std::nullopt;
  return tags;
}

bool isSafeMethod(const Request& request) {
  return request.method() == "GET" || request.method() == "HEAD";
}

// If-Match: "*" holds when the target exists; a list when one of its tags is the target's
// (strong comparison).
bool ifMatchHolds(const Request& request, const Validators& target) {
  bool any = false;
  std::optional<std::vector<EntityTag>> tags = entityTags(request, "If-Match", &any);
  if (any) return target.exists;
  // A list names tags, and a target without one can match none of them, so the condition fails.
  if (!target.exists || !target.entityTag) return false;
  for (const EntityTag& tag : *tags) {
    if (!tag.weak && tag.opaque == *target.entityTag) return true;
  }
  return false;
}

// If-None-Match: "*" holds when the target does not exist; a list when none of its tags is
// the target's (weak comparison).
bool ifNoneMatchHolds(const Request& request, const Validators& target) {
  bool any = false;
  std::optional<std::vector<EntityTag>> tags = entityTags(request, "If-None-Match", &any);
  if (any) return !target.exists;
  // With no tag to compare there can be no match, so the condition holds and the request goes on.
  if (!target.exists || !target.entityTag) return true;
  for (const EntityTag& tag : *tags) {
    // The weak flag is left unread on purpose of the weak comparison: W/"x" matches a target
    // tagged "x".
    if (tag.opaque == *target.entityTag) return false;
  }
  return true;
}

std::optional<int64_t> dateOf(const Request& request, std::string_view name) {
  // A field given twice has no single date, so it is treated like an absent one and its condition
  // is left out.
  if (request.headers().count(name) != 1) return std::nullopt;
  return parseHttpDate(request.header(name));
}

// Counts from 0, as tm_mon does; -1 for an unknown name. The comparison is case-sensitive.
int monthOf(std::string_view name) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (name == kMonths[i]) return i;
  }
  return -1;
}

}  // namespace

std::string entityTagOf(const struct stat& st) {
  // Seconds and nanoseconds are joined into one count of nanoseconds. Inode 16, size 255 and a
  // time of 1 s and 5 ns give "10-ff-3b9aca05".
  const uint64_t modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                            static_cast<uint64_t>(st.st_mtim.tv_nsec);
  // Three numbers of at most 16 hex digits, two dashes, two quotes and the final zero need 53
  // bytes.
  char text[96];
  std::snprintf(text, sizeof text, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64 "\"",
                static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size), modified);
  return text;
}

Validators Validators::of(const struct stat& st) {
  Validators v;
  v.exists = true;
  v.entityTag = entityTagOf(st);
  // HTTP dates carry whole seconds, so the nanoseconds are dropped here and count only in the
  // entity tag.
  v.lastModified = static_cast<int64_t>(st.st_mtim.tv_sec);
  return v;
}

Validators Validators::ofPath(const std::string& path) {
  struct stat st {};
  // When lstat fails, or a link leads nowhere, the default Validators say that no target exists.
  if (::lstat(path.c_str(), &st) != 0) return {};
  // What a link leads to is what is served.
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return {};
  return of(st);
}

std::optional<int64_t> parseHttpDate(std::string_view text) {
  text = trimmed(text);
  std::string copy(text);
  std::tm tm{};
  char weekday[16] = {0};
  char month[8] = {0};
  // Set by %n, which sscanf leaves out of its count of 7. If the text after the last number does
  // not match, the count is still 7 but this stays 0, so the comparison with the size refuses a
  // missing "GMT" as well as trailing text.
  int consumed = 0;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (std::sscanf(copy.c_str(), "%3[A-Za-z], %2d %3s %4d %2d:%2d:%2d GMT%n", weekday, &day, month,
                  &year, &hour, &minute, &second, &consumed) == 7 &&
      static_cast<size_t>(consumed) == copy.size()) {
  } else if (std::sscanf(copy.c_str(), "%9[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d GMT%n", weekday, &day,
                         month, &year, &hour, &minute, &second, &consumed) == 7 &&
             static_cast<size_t>(consumed) == copy.size()) {
    // RFC 850: a two-digit year more than 50 years ahead is in the past century.
    year += year < 70 ? 2000 : 1900;
  } else if (std::sscanf(copy.c_str(), "%3[A-Za-z] %3s %2d %2d:%2d:%2d %4d%n", weekday, month, &day,
                         &hour, &minute, &second, &year, &consumed) == 7 &&
             static_cast<size_t>(consumed) == copy.size()) {
    // asctime.
  } else {
    return std::nullopt;
  }
  const int m = monthOf(month);
  // A second of 60 allows for a leap second; timegm carries it into the next minute.
  if (m < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1900) {
    return std::nullopt;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = m;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the local time zone is: "Sun, 06 Nov 1994 08:49:37
  // GMT" gives 784111777.
  return static_cast<int64_t>(::timegm(&tm));
}

Precondition evaluatePreconditions(const Request& request, const Validators& target) {
  // Methods that select no representation take no conditions.
  if (request.method() == "OPTIONS" || request.method() == "CONNECT" ||
      request.method() == "TRACE") {
    return Precondition::Proceed;
  }
  const HeaderMap& headers = request.headers();
  // Presence alone decides, not content: an If-Match without one readable tag still shuts out the
  // date condition, and fails because its list is empty.
  if (headers.count("If-Match") != 0) {
    if (!ifMatchHolds(request, target)) return Precondition::Failed;
  } else if (std::optional<int64_t> since = dateOf(request, "If-Unmodified-Since")) {
    // An equal second passes: with a date of 100, a target modified at 100 proceeds and one
    // modified at 101 fails.
    if (target.lastModified && *target.lastModified > *since) return Precondition::Failed;
  }
  // Reached also after an If-Match that held, since both groups of conditions must let the request
  // through.
  if (headers.count("If-None-Match") != 0) {
    if (!ifNoneMatchHolds(request, target)) {
      return isSafeMethod(request) ? Precondition::NotModified : Precondition::Failed;
    }
  } else if (isSafeMethod(request)) {
    if (std::optional<int64_t> since = dateOf(request, "If-Modified-Since")) {
      if (target.lastModified && *target.lastModified <= *since) return Precondition::NotModified;
    }
  }
  return Precondition::Proceed;
}

std::optional<Response> preconditionReply(const Request& request, const Validators& target) {
  switch (evaluatePreconditions(request, target)) {
    case Precondition::Proceed:
      return std::nullopt;
    case Precondition::NotModified: {
      Response r = Response::empty(304);
      if (target.entityTag) r.setHeader("ETag", *target.entityTag);
      if (target.lastModified) r.setHeader("Last-Modified", httpDate(*target.lastModified));
      return r;
    }
    case Precondition::Failed:
      return Response::data(412, "A precondition of the request does not hold\n",
                            "text/plain; charset=utf-8");
  }
  return std::nullopt;
}

bool rangeApplies(const Request& request, const Validators& target) {
  if (!request.hasHeader("If-Range")) return true;
  const std::string value(trimmed(request.header("If-Range")));
  // A weak tag starts with W and not with a quote, so it falls through to the date reading, fails
  // there and never matches.
  if (!value.empty() && value.front() == '"') {
    return target.entityTag && value == *target.entityTag;
  }
  // A date matches only the exact modification time (a weak validator otherwise).
  std::optional<int64_t> date = parseHttpDate(value);
  return date && target.lastModified && *date == *target.lastModified;
}

}  // namespace platform::http
