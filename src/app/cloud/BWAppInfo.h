// What the public application store says of this application (one result of a store lookup).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <json/value.h>

struct BWAppInfoLookup;

struct BWAppInfo {
  uint32_t artistId = 0;
  std::string artistName;
  std::string version;
  std::string releaseDate;
  std::string sellerName;
  std::string bundleId;
  std::string artistViewUrl;
  std::string trackViewUrl;
  uint32_t userRatingCountForCurrentVersion = 0;
  std::string trackContentRating;
  float averageUserRating = 0;
  uint32_t userRatingCount = 0;
  std::string releaseNotes;

  // Fills every field from the member of the same name. A member that is missing or not of
  // the field's type (a text; a whole number from 0 to 2^32-1; a number within the float
  // range) leaves the field empty or 0.
  static BWAppInfo fromJson(const Json::Value& result);

  // The application of a lookup reply: the last of "results" when "resultCount" is a whole
  // number above 0. None when the store does not know the application ("resultCount"
  // missing, not a whole number, or 0 or less). A reply that is not an object, or that
  // counts results but holds no object as the last of "results", is malformed: ok is false.
  static BWAppInfoLookup fromLookupReply(const Json::Value& reply);
};

struct BWAppInfoLookup {
  bool ok = true;
  std::optional<BWAppInfo> info;
};

using BWAppInfoPtr = std::shared_ptr<const BWAppInfo>;
