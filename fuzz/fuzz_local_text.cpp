// Short texts the program reads back from places others can write: the record kept beside a
// partial download, the window frame setting, a hotspot's network name, a request line on the
// instance socket, and the preference file as a whole. Each reader gets the whole input; what
// one of them accepts is written back by its writer and must read back the same.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "app/network/BWNetworkUtils.h"
#include "app/shell/BWInstanceSocket.h"
#include "app/shell/BWWindowSettings.h"
#include "core/tasks/PartialFile.h"
#include "platform/defaults/UserDefaults.h"

namespace fs = std::filesystem;
using fuzz::check;

namespace {

// Compares the two offers and not the two texts, so a record the reader accepts may be spelled
// differently from what recordText writes for it.
void partialRecord(const std::string& text) {
  sdk::tasks::OfferIdentity offer;
  if (!sdk::tasks::PartialFile::parseRecord(text, &offer)) return;
  sdk::tasks::OfferIdentity again;
  const std::string written = sdk::tasks::PartialFile::recordText(offer);
  check(sdk::tasks::PartialFile::parseRecord(written, &again) && again == offer,
        "a record read back from its text is the same offer", written);
}

void windowFrame(const std::string& text) {
  (void)BWWindowSettings::isScale(text);
  const auto kept = BWWindowSettings::parse(text);
  if (!kept) return;
  const auto& frame = kept->frame;
  // Tested apart from the round trip, since a frame of zero width that is written and read back
  // the same would pass that one.
  check(frame.size.width >= 1 && frame.size.height >= 1, "a kept frame has a size", text);
  // The text keep writes for it.
  const std::string written = BWWindowSettings::textOf(*kept);
  const auto again = BWWindowSettings::parse(written);
  check(again && again->frame == frame && again->maximised == kept->maximised,
        "a kept frame reads back the same", written);
}

void hotspotName(const std::string& text) {
  const auto info = BWNetworkUtils::brindlowWifiInfoFromSSID(text);
  if (!info) return;
  // The length is tested first, so an empty mode fails the check before its first character is
  // looked at.
  check(info->workMode.size() == 1 && info->workMode[0] >= 'A' && info->workMode[0] <= 'F',
        "a hotspot's work mode is A to F", text);
  check(info->subnetIndex <= 3 && info->passwordIndex <= 3, "hotspot indexes are two bits", text);
  check(info->serverAddress().rfind("192.168.", 0) == 0, "a hotspot's owner is on its subnet",
        text);
  if (info->userName) fuzz::checkDisplayable(*info->userName);
}

void instanceRequest(const std::string& text) {
  std::string error;
  const auto request = BWInstanceSocket::parseRequest(text, &error);
  if (!request) {
    check(!error.empty(), "a refused request says why", text);
    return;
  }
  // Only an Open request is held to a file count; other kinds go straight to the round trip, where
  // their files must still match.
  if (request->kind == BWInstanceSocket::Request::Kind::Open) {
    check(!request->files.empty() && request->files.size() <= BWInstanceSocket::kMaxFiles,
          "an open request names 1 to kMaxFiles files", text);
    for (const std::string& file : request->files) {
      check(!file.empty() && file[0] == '/', "an opened file is an absolute path", file);
    }
  }
  const std::string written = BWInstanceSocket::encodeRequest(*request);
  // No error text is asked for here, because a refusal of the encoded request already fails the
  // check below.
  const auto again = BWInstanceSocket::parseRequest(written, nullptr);
  check(again && again->kind == request->kind && again->files == request->files,
        "a request reads back from its encoding", written);
}

void preferenceFile(const std::string& text) {
  const fs::path folder = fuzz::Scratch::fresh("preferences");
  const fs::path file = folder / "defaults.json";
  // The stream is a temporary, flushed and closed at the end of this statement, before the store
  // is built on the path; a named stream could still hold the bytes in its buffer.
  std::ofstream(file, std::ios::binary) << text;
  platform::UserDefaults store(file);
  // The keys come from the store itself, and each is read as every type below whatever it holds,
  // so a string is also asked for as a number or a list.
  for (const std::string& key : store.keys()) {
    (void)store.getString(key);
    (void)store.getInt(key);
    (void)store.getUInt64(key);
    (void)store.getDouble(key);
    (void)store.getBool(key);
    (void)store.getStringList(key);
    (void)store.getJson(key);
    // The comparison is exact, so formatDate has to keep all the precision that getDate gives, or
    // parseDate brings back another date.
    if (const auto date = store.getDate(key)) {
      const std::string written = platform::UserDefaults::formatDate(*date);
      check(platform::UserDefaults::parseDate(written) == date, "a date reads back the same",
            written);
    }
    (void)store.boolValue(key);
    (void)store.intValue(key);
    (void)store.uint64Value(key);
  }
  (void)BWWindowSettings::parse(store.stringValue(BWWindowSettings::kFrameKey));
  (void)platform::UserDefaults::parseDate(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length is passed along, so 0 bytes inside the input stay in the text, and an empty input
  // reaches the readers as an empty text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  partialRecord(text);
  windowFrame(text);
  hotspotName(text);
  instanceRequest(text);
  preferenceFile(text);
  return 0;
}
