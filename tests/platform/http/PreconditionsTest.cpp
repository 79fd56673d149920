/*
 * Checks how conditional request headers are judged against a target's entity tag and modification
 * time, and which replies follow from that. Each test builds a request in memory and hands it to
 * the functions under test together with a set of validators, so no server or socket is involved.
 * One fixed time runs through all the tests, as a number in the validators and as text in the
 * headers, and the two must denote the same second. The tests share no mutable state and can run
 * in any order.
 */
#include "platform/http/Preconditions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::http;

namespace {

constexpr int64_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// A target that exists, with a strong tag and the fixed time. The quotes are part of the tag's
// value, as they are in a header, so a header field has to carry them too in order to match.
Validators existing() {
  Validators v;
  v.exists = true;
  v.entityTag = "\"abc\"";
  v.lastModified = kModified;
  return v;
}

// The path is the same for every request, so the outcomes differ only through method, header
// fields and target.
Request requestOf(const std::string& method,
                  const std::vector<std::pair<std::string, std::string>>& fields) {
  HeaderMap headers;
  for (const auto& [name, value] : fields) headers.emplace(name, value);
  return Request(method, "/f", std::move(headers));
}

// The second form has a two-digit year, 94, which must be read as 1994; the third pads a one-digit
// day with a second space and names no zone, yet gives the same second.
TEST(Preconditions, HttpDatesInTheirThreeForms) {
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), kModified);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), kModified);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), kModified);
  // Each entry breaks one thing: no text, no date at all, a missing zone, a misspelt month, hour
  // 25, and text after a complete date.
  for (const char* bad :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nox 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT trailing"}) {
    EXPECT_FALSE(parseHttpDate(bad)) << bad;
  }
}

// The order of RFC 9110 section 13.2.2, case by case.
TEST(Preconditions, EvaluatedInTheOrderTheStandardGives) {
  // One day before and one day after the target's time, at the same time of day: 784025377 and
  // 784198177 around 784111777.
  const std::string past = "Sat, 05 Nov 1994 08:49:37 GMT";
  const std::string same = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string later = "Mon, 07 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* what;
    std::string method;
    std::vector<std::pair<std::string, std::string>> fields;
    // False stands for a target that does not exist; it is then given default validators.
    bool exists;
    Precondition expected;
  };
  using P = Precondition;
  // Where two fields are present, the expected value shows which one decided. With a failing
  // If-Match and a matching If-None-Match on a GET, the second alone would give NotModified, so
  // Failed proves the first was judged before it.
  const std::vector<Case> cases = {
      {"no condition", "PUT", {}, true, P::Proceed},
      {"If-Match of the current tag", "PUT", {{"If-Match", "\"x\", \"abc\""}}, true, P::Proceed},
      {"If-Match of another tag", "PUT", {{"If-Match", "\"nope\""}}, true, P::Failed},
      {"If-Match of a weak tag", "PUT", {{"If-Match", "W/\"abc\""}}, true, P::Failed},
      {"If-Match * of something", "DELETE", {{"If-Match", "*"}}, true, P::Proceed},
      {"If-Match * of nothing", "PUT", {{"If-Match", "*"}}, false, P::Failed},
      {"If-Match on a read", "GET", {{"If-Match", "\"nope\""}}, true, P::Failed},
      {"If-Match garbage", "PUT", {{"If-Match", "abc"}}, true, P::Failed},
      {"If-Unmodified-Since in the past", "PUT", {{"If-Unmodified-Since", past}}, true, P::Failed},
      {"If-Unmodified-Since its time", "PUT", {{"If-Unmodified-Since", same}}, true, P::Proceed},
      {"If-Unmodified-Since unreadable",
       "PUT",
       {{"If-Unmodified-Since", "soon"}},
       true,
       P::Proceed},
      {"If-Unmodified-Since ignored beside If-Match",
       "PUT",
       {{"If-Match", "\"abc\""}, {"If-Unmodified-Since", past}},
       true,
       P::Proceed},
      {"If-Unmodified-Since of nothing", "PUT", {{"If-Unmodified-Since", past}}, false, P::Proceed},
      {"If-None-Match * of something, a write", "PUT", {{"If-None-Match", "*"}}, true, P::Failed},
      {"If-None-Match * of nothing", "PUT", {{"If-None-Match", "*"}}, false, P::Proceed},
      {"If-None-Match of the tag, a read",
       "GET",
       {{"If-None-Match", "\"abc\""}},
       true,
       P::NotModified},
      {"If-None-Match of the weak tag, a read",
       "HEAD",
       {{"If-None-Match", "W/\"abc\""}},
       true,
       P::NotModified},
      {"If-None-Match of the tag, a write",
       "DELETE",
       {{"If-None-Match", "\"abc\""}},
       true,
       P::Failed},
      {"If-None-Match of another tag", "GET", {{"If-None-Match", "\"x\""}}, true, P::Proceed},
      {"If-Modified-Since its time", "GET", {{"If-Modified-Since", same}}, true, P::NotModified},
      {"If-Modified-Since later", "GET", {{"If-Modified-Since", later}}, true, P::NotModified},
      {"If-Modified-Since before", "GET", {{"If-Modified-Since", past}}, true, P::Proceed},
      {"If-Modified-Since on a write", "PUT", {{"If-Modified-Since", same}}, true, P::Proceed},
      {"If-Modified-Since ignored beside If-None-Match",
       "GET",
       {{"If-None-Match", "\"x\""}, {"If-Modified-Since", same}},
       true,
       P::Proceed},
      {"If-Match fails before If-None-Match",
       "GET",
       {{"If-Match", "\"nope\""}, {"If-None-Match", "\"abc\""}},
       true,
       P::Failed},
      {"OPTIONS takes none", "OPTIONS", {{"If-Match", "\"nope\""}}, true, P::Proceed},
  };
  for (const Case& c : cases) {
    // The rows for a missing target rely on default validators meaning that nothing exists:
    // If-Match * must then fail and If-None-Match * must pass.
    Validators target = c.exists ? existing() : Validators();
    EXPECT_EQ(evaluatePreconditions(requestOf(c.method, c.fields), target), c.expected) << c.what;
  }
}

TEST(Preconditions, RepliesAndRanges) {
  const Validators target = existing();
  std::optional<Response> notModified =
      preconditionReply(requestOf("GET", {{"If-None-Match", "\"abc\""}}), target);
  // Stops the test here if there is no reply, since the lines below dereference it.
  ASSERT_TRUE(notModified);
  EXPECT_EQ(notModified->status(), 304);
  EXPECT_EQ(notModified->header("ETag"), "\"abc\"");
  EXPECT_EQ(notModified->header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
  std::optional<Response> failed =
      preconditionReply(requestOf("PUT", {{"If-Match", "\"x\""}}), target);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status(), 412);
  // No reply means the request goes ahead, so a caller has to test the result before using it.
  EXPECT_FALSE(preconditionReply(requestOf("PUT", {}), target));

  EXPECT_TRUE(rangeApplies(requestOf("GET", {}), target));
  EXPECT_TRUE(rangeApplies(requestOf("GET", {{"If-Range", "\"abc\""}}), target));
  EXPECT_FALSE(rangeApplies(requestOf("GET", {{"If-Range", "\"old\""}}), target));
  EXPECT_TRUE(
      rangeApplies(requestOf("GET", {{"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}), target));
  // If-Range needs the exact time, unlike If-Modified-Since: a date one day later than the
  // target's does not let the range apply, though the target has not changed since then.
  EXPECT_FALSE(
      rangeApplies(requestOf("GET", {{"If-Range", "Mon, 07 Nov 1994 08:49:37 GMT"}}), target));
}

}  // namespace
