// The body of a reply from the maker's services, the public store or a hotspot station, as
// the engines read it: the JSON reply, then each reader of its fields (the cloud
// configuration, a feedback posted and a feedback's state, the store's lookup, the station's
// catalogue with the download addresses and file names made of it).
#include <chrono>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "app/cloud/BWAppInfo.h"
#include "app/cloud/BWBaseEngine.h"
#include "app/cloud/BWBrindlowEngine.h"
#include "app/cloud/BWCloudConfig.h"
#include "app/cloud/BWFeedbackEngine.h"
#include "app/cloud/BWSharePeerEngine.h"
#include "app/cloud/BWStationService.h"
#include "core/common/DisplayText.h"

using fuzz::check;

namespace {

constexpr const char* kStation = "192.168.43.1:2999";

// An address made of a catalogue: the station's download address with an encoded query.
void checkAddress(const std::optional<std::string>& url) {
  check(url.has_value(), "a catalogue item has its download address");
  const std::string prefix = std::string("http://") + kStation + "/download?";
  check(url->compare(0, prefix.size(), prefix) == 0, "an item is fetched from its station", *url);
  for (unsigned char c : *url) {
    check(c > ' ' && c < 0x7f && c != '#', "an address holds only encoded bytes", *url);
  }
}

void station(const Json::Value& reply) {
  const BWSharePeerEngine::Items items = BWSharePeerEngine::itemsOfCatalogue(reply, kStation);
  if (!items) return;
  check(!items->empty(), "a catalogue that lists nothing is none");
  for (const BWStationItemPtr& item : *items) {
    check(item != nullptr, "a catalogue holds no empty item");
    checkAddress(item->rawUrl());
    if (item->hasThumbnail()) checkAddress(item->thumbUrl());
    check(item->type() <= BWStationItem::kTypeBanner, "a station kind is known");
    fuzz::checkDisplayable(item->name().value_or(""));
    // The name its file is stored under: one clean component of the station folder.
    if (auto name = BWStationService::safeFileName(item->rawfilename())) {
      check(sdk::common::isCleanName(*name) && name->front() != '.',
            "a station file is stored under a clean visible name", *name);
    }
    Json::Value again;
    item->encodeToJson(again);
    BWStationItem reread;
    reread.decodeFromJson(again);
    check(reread.rawfilename() == item->rawfilename() && reread.type() == item->type(),
          "a station item written reads back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::optional<Json::Value> reply = BWBaseEngine::parseReply(body);
  if (!reply) return 0;
  check(reply->isObject() || reply->isArray(), "a reply is an object or an array");

  BWCloudConfig config;
  config.setScEnable(true);
  if (!BWBrindlowEngine::applyReply(*reply, config)) {
    check(config.scEnable(), "a malformed configuration changes nothing");
  }

  const auto now = std::chrono::system_clock::now();
  if (auto posted = BWFeedbackEngine::feedbackFromPostReply(*reply, now)) {
    check(posted->createDate() == now, "a posted feedback is dated when it was sent");
    fuzz::checkDisplayable(posted->content().value_or(""));
    if (auto state = BWFeedbackEngine::feedbackFromStateReply(*posted, *reply)) {
      check(state->feedbackId() == posted->feedbackId(), "a state is of the feedback asked");
      fuzz::checkDisplayable(state->reply().value_or(""));
    }
  }
  BWFeedback asked;
  asked.setFeedbackId(7);
  if (auto state = BWFeedbackEngine::feedbackFromStateReply(asked, *reply)) {
    check(state->feedbackId() == 7, "a state is of the feedback asked");
  }

  const BWAppInfoLookup lookup = BWAppInfo::fromLookupReply(*reply);
  if (lookup.info) {
    check(lookup.ok, "a known application comes from a well-formed reply");
    fuzz::checkDisplayable(lookup.info->version);
    fuzz::checkDisplayable(lookup.info->releaseNotes);
  }

  station(*reply);
  return 0;
}
