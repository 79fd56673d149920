// peers, history and serve.
#include <list>

#include "app/foundation/BWDatabaseAgent.h"
#include "app/foundation/BWHistoryService.h"
#include "app/foundation/BWUtils.h"
#include "app/service/BWShareService.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"
#include "cli/RecordFields.h"
#include "core/channel/UserManager.h"
#include "core/common/JsonUtils.h"
#include "core/common/StringUtils.h"

namespace brindlow::cli {

namespace {

constexpr double kDefaultPeersSeconds = 3.0;

std::string statusName(int32_t status) {
  switch (status) {
    case 0: return "new";
    case 1: return "transferring";
    case 2: return "completed";
    case 3: return "failed";
    default: return "unknown";
  }
}

}  // namespace

int runPeers(CliRuntime& runtime, const CommandLine& line) {
  if (!runtime.startSharingBase()) {
    runtime.out().error(runtime.error());
    return kExitFailed;
  }
  BWShareServicePtr service = runtime.service();
  if (!service->startService()) {
    runtime.out().error(service->lastStartError());
    return kExitFailed;
  }
  // The list is taken on the main loop before sharing stops (stopping forgets the users).
  auto list = [&runtime, service] {
    std::list<sdk::channel::UserInfo> online;
    sdk::channel::UserManager::getOnlineUserCopies(online);
    for (const sdk::channel::UserInfo& user : online) {
      BWUserInfoPtr known = service->remoteUserWithDeviceId(user.id);
      if (!known || !known->isOnline()) continue;
      Json::Value v(Json::objectValue);
      v["id"] = user.id;
      v["name"] = sdk::common::WStringToString(user.name);
      v["ip"] = user.ip;
      v["port"] = user.port;
      v["icon"] = user.icon;
      v["status"] = user.status;
      v["app_ver"] = user.appVer;
      v["os_type"] = user.osType;
      v["device_model"] = user.deviceModel;
      std::string text = jsonToString(v);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      runtime.out().line(text);
    }
  };
  runtime.after(line.timeoutSeconds.value_or(kDefaultPeersSeconds), [&runtime, list] {
    list();
    runtime.finish(0);
  });
  runtime.setInterruptHandler([&runtime, list] {
    list();
    runtime.finish(kExitInterrupted);
  });
  return runtime.run();
}

int runHistory(CliRuntime& runtime, const CommandLine& line) {
  BWHistoryPager pager;
  int shown = 0;
  while (shown < line.limit && !pager.atEnd()) {
    const auto batch = pager.nextPage(static_cast<std::size_t>(line.limit - shown));
    if (batch.empty()) break;
    for (const auto& entry : batch) {
      const auto* record = std::get_if<BWShareRecordPtr>(&entry);
      if (!record || !*record) continue;
      const BWShareRecord& r = **record;
      Json::Value v(Json::objectValue);
      v["time"] = BWUtils::stringForDbFromDate(r.timestamp());
      v["direction"] = r.shareType() == BWShareRecord::kShareTypeSend ? "sent" : "received";
      v["device_id"] = r.deviceId().value_or("");
      v["device_name"] = r.deviceName().value_or("");
      v["name"] = r.name().value_or("");
      v["kind"] = r.recordType() == BWShareRecord::kRecordTypeItem ? "item" : "collection";
      v["type"] = BWUtils::contentTypeToNSString(r.contentType());
      v["size"] = Json::UInt64(r.fileSize());
      v["status"] = statusName(r.status());
      v["error"] = r.errorCode();
      v["history_id"] = r.historyId().value_or("");
      v["content_id"] = r.contentId().value_or("");
      if (const auto item = r.contentItem()) {
        v["path"] = BWUtils::absolutePath(item->filePath.value_or(""));
        v["count"] = 1;
      } else if (const auto container = r.contentContainer()) {
        v["path"] = BWUtils::absolutePath(container->filePath.value_or(""));
        v["count"] = container->itemCount;
      }
      const std::string text = v["time"].asString() + "  " +
                               (r.shareType() == BWShareRecord::kShareTypeSend ? "sent    " : "received") +
                               "  " + statusName(r.status()) + "  " + r.name().value_or("?") +
                               "  " + CliOutput::sizeText(r.fileSize()) + "  " +
                               (r.shareType() == BWShareRecord::kShareTypeSend ? "to " : "from ") +
                               r.deviceName().value_or(r.deviceId().value_or("?"));
      runtime.out().event("history", v, text);
      if (++shown >= line.limit) break;
    }
  }
  if (shown == 0 && !runtime.out().json()) runtime.out().line("no transfers yet");
  if (BWDatabaseAgent::lastError()) {
    runtime.out().error("the history cannot be read");
    return kExitFailed;
  }
  return 0;
}

int runServe(CliRuntime& runtime, const CommandLine& line) {
  if (!runtime.startWebServer(line.webdav)) {
    runtime.out().error(runtime.error());
    return kExitFailed;
  }
  Json::Value fields(Json::objectValue);
  fields["port"] = runtime.webPort();
  fields["kind"] = line.webdav ? "webdav" : "browser";
  runtime.out().event("serving", fields,
                      std::string(line.webdav ? "WebDAV" : "the browser page") +
                          " on port " + std::to_string(runtime.webPort()) +
                          "; Ctrl-C ends");
  return runtime.run();
}

}  // namespace brindlow::cli
