/*
 * Copies a store's JSON reply into plain structs, testing the type of each member before reading
 * it, so an unexpected value gives an empty or zero field instead of a conversion error.
 * fromLookupReply checks the envelope and picks one result, which fromJson then fills in through
 * the small readers.
 */
#include "app/cloud/BWAppInfo.h"

#include <cmath>
#include <string>
#include <limits>

namespace {

// Null when the key is absent. find must be given an object, so both public methods test isObject
// before they come here.
const Json::Value* member(const Json::Value& holder, const char* key) {
  return holder.find(key, key + std::char_traits<char>::length(key));
}

std::string text(const Json::Value& holder, const char* key) {
  const Json::Value* v = member(holder, key);
  return v && v->isString() ? v->asString() : std::string();
}

uint32_t unsigned32(const Json::Value& holder, const char* key) {
  const Json::Value* v = member(holder, key);
  // isUInt: a whole number (also written as a real without fraction) from 0 to 2^32-1.
  return v && v->isUInt() ? v->asUInt() : 0;
}

float float32(const Json::Value& holder, const char* key) {
  const Json::Value* v = member(holder, key);
  // A boolean is refused explicitly, so true cannot be read as 1.
  if (!v || !v->isNumeric() || v->isBool()) return 0;
  const double value = v->asDouble();
  // Converting a double outside the float range is undefined, so 1e39 gives 0 here instead of
  // reaching the cast.
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return 0;
  return static_cast<float>(value);
}

}  // namespace

BWAppInfo BWAppInfo::fromJson(const Json::Value& result) {
  BWAppInfo info;
  if (!result.isObject()) return info;
  info.artistId = unsigned32(result, "artistId");
  info.artistName = text(result, "artistName");
  info.version = text(result, "version");
  info.releaseDate = text(result, "releaseDate");
  info.sellerName = text(result, "sellerName");
  info.bundleId = text(result, "bundleId");
  info.artistViewUrl = text(result, "artistViewUrl");
  info.trackViewUrl = text(result, "trackViewUrl");
  info.userRatingCountForCurrentVersion = unsigned32(result, "userRatingCountForCurrentVersion");
  info.trackContentRating = text(result, "trackContentRating");
  info.averageUserRating = float32(result, "averageUserRating");
  info.userRatingCount = unsigned32(result, "userRatingCount");
  info.releaseNotes = text(result, "releaseNotes");
  return info;
}

BWAppInfoLookup BWAppInfo::fromLookupReply(const Json::Value& reply) {
  BWAppInfoLookup out;
  if (!reply.isObject()) {
    out.ok = false;
    return out;
  }
  const Json::Value* count = member(reply, "resultCount");
  if (!count || !count->isInt64() || count->asInt64() <= 0) return out;
  const Json::Value* results = member(reply, "results");
  // The empty test must come before size() - 1, which would wrap around for an unsigned 0. A
  // "resultCount" of 1 with an empty "results" is therefore malformed.
  if (!results || !results->isArray() || results->empty() ||
      !(*results)[results->size() - 1].isObject()) {
    out.ok = false;
    return out;
  }
  out.info = fromJson((*results)[results->size() - 1]);
  return out;
}
