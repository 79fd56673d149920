/*
 * Reads an If header into lists of conditions and tests them against the state of resources.
 * parseIfHeader moves a Scanner forward once over the text and gives up on the whole header at the
 * first fault, so no partly read header reaches evaluateIf. evaluateIf gets resource state only
 * through the caller's lookup and collects the lock tokens of the lists that hold.
 */
#include "app/web/DavIfHeader.h"

#include <map>

namespace web::dav {

namespace {

// A forward-only cursor over text it does not own, which must outlive it. Looking at or taking a
// character first skips white space; until() does not, so a space right after "<" is refused.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : mText(text) {}

  void skipSpace() {
    while (mPos < mText.size() && (mText[mPos] == ' ' || mText[mPos] == '\t' ||
                                   mText[mPos] == '\r' || mText[mPos] == '\n')) {
      ++mPos;
    }
  }
  bool atEnd() {
    skipSpace();
    return mPos == mText.size();
  }
  char peek() {
    skipSpace();
    return mPos < mText.size() ? mText[mPos] : '\0';
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++mPos;
    return true;
  }
  // "Not" in any case, followed by a space or the start of a condition.
  bool takeNot() {
    skipSpace();
    if (mText.size() - mPos < 3) return false;
    std::string_view word = mText.substr(mPos, 3);
    for (size_t i = 0; i < 3; ++i) {
      // Setting bit 0x20 folds case: 'N' (0x4E) becomes 'n' (0x6E). On a mismatch only white space
      // has been consumed, so the caller can go on with "<" or "[".
      if ((word[i] | 0x20) != "not"[i]) return false;
    }
    mPos += 3;
    return true;
  }
  // The text up to `close` (not included, which must follow, and is consumed); none when
  // it never comes or the text is empty. Quoted strings may hold `close`.
  std::optional<std::string> until(char close, bool quotes) {
    size_t start = mPos;
    bool quoted = false;
    for (; mPos < mText.size(); ++mPos) {
      char c = mText[mPos];
      if (quotes && c == '"') quoted = !quoted;
      if (quotes && quoted && c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string. In
        // ["a\"]b"] the first "]" is still quoted and the second one closes, giving "a\"]b" with
        // its outer quotes.
        ++mPos;
        continue;
      }
      if (!quoted && c == close) {
        std::string inner(mText.substr(start, mPos - start));
        ++mPos;
        if (inner.empty()) return std::nullopt;
        return inner;
      }
      // Angle-bracketed URIs hold no spaces or controls.
      if (!quotes && (static_cast<unsigned char>(c) <= ' ' || c == '<')) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::string_view mText;
  size_t mPos = 0;
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool validEntityTag(std::string_view tag) {
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  // The size test keeps a lone quote, which is both first and last character, from passing as a
  // tag.
  return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"';
}

}  // namespace

std::optional<IfHeader> parseIfHeader(std::string_view text) {
  Scanner in(text);
  IfHeader header;
  // Unset until the first tag or list decides the form. The comparison with false below is not met
  // while it is unset, so a leading tag is accepted.
  std::optional<bool> tagged;
  std::optional<std::string> resource;
  while (!in.atEnd()) {
    if (in.take('<')) {
      if (tagged == false) return std::nullopt;
      tagged = true;
      resource = in.until('>', false);
      // A tag must be followed by a list. It stays in force for the lists after it until another
      // tag comes: in "<x> (<t>) (<u>)" both lists are about x.
      if (!resource || in.peek() != '(') return std::nullopt;
      continue;
    }
    if (!in.take('(')) return std::nullopt;
    if (!tagged) tagged = false;
    IfList list;
    list.resource = resource;
    // At the end of the text take fails and no condition can start, so an unclosed list is refused
    // rather than looped over.
    while (!in.take(')')) {
      IfCondition condition;
      condition.negated = in.takeNot();
      if (in.take('<')) {
        std::optional<std::string> token = in.until('>', false);
        if (!token) return std::nullopt;
        condition.value = *token;
      } else if (in.take('[')) {
        std::optional<std::string> tag = in.until(']', true);
        if (!tag || !validEntityTag(trimmed(*tag))) return std::nullopt;
        condition.isEntityTag = true;
        condition.value = std::string(trimmed(*tag));
      } else {
        return std::nullopt;
      }
      list.conditions.push_back(std::move(condition));
    }
    if (list.conditions.empty()) return std::nullopt;
    header.lists.push_back(std::move(list));
  }
  if (header.lists.empty()) return std::nullopt;
  return header;
}

bool entityTagsMatch(std::string_view a, std::string_view b) {
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

IfOutcome evaluateIf(const IfHeader& header,
                     const std::function<IfResource(const std::optional<std::string>&)>& lookup) {
  IfOutcome outcome;
  outcome.holds = false;
  // Keeps the answers by tag, with none as the key of the untagged lists, so lookup runs once for
  // each distinct resource.
  std::map<std::optional<std::string>, IfResource> resources;
  for (const IfList& list : header.lists) {
    auto found = resources.find(list.resource);
    if (found == resources.end()) {
      found = resources.emplace(list.resource, lookup(list.resource)).first;
    }
    const IfResource& resource = found->second;
    bool holds = true;
    for (const IfCondition& condition : list.conditions) {
      bool matches = condition.isEntityTag
                         ? resource.entityTag && entityTagsMatch(*resource.entityTag, condition.value)
                         : resource.lockedWith && resource.lockedWith(condition.value);
      // A condition fails when matches equals negated. For a resource without an entity tag, ["a"]
      // fails (false, false) and Not ["a"] holds (false, true).
      if (matches == condition.negated) {
        holds = false;
        break;
      }
    }
    if (!holds) continue;
    // The loop goes on after a list that holds, since later ones may submit further tokens: when
    // (<t>) and (<u>) both hold, t and u are both collected.
    outcome.holds = true;
    for (const IfCondition& condition : list.conditions) {
      if (!condition.isEntityTag && !condition.negated) {
        outcome.submittedTokens.insert(condition.value);
      }
    }
  }
  return outcome;
}

}  // namespace web::dav
