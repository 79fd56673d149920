// peers, history and serve.
#include <algorithm>
#include <vector>

#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWHistoryService.h"
#include "app/network/BWNetworkUtils.h"
#include "app/service/BWShareService.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"
#include "cli/RecordFields.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/DisplayText.h"
#include "core/common/JsonUtils.h"
#include "core/common/StringUtils.h"

namespace brindlow::cli {

namespace {

// How long `peers` listens when no timeout is given.
constexpr double kDefaultPeersSeconds = 3.0;

std::string statusName(int32_t status) {
  switch (status) {
    case sdk::channel::STATUS_NEW: return "new";
    case sdk::channel::STATUS_TRANSFERRING: return "transferring";
    case sdk::channel::STATUS_COMPLETED: return "completed";
    case sdk::channel::STATUS_FAILED: return "failed";
    default: return "unknown";
  }
}

// The rows as aligned columns: every cell escaped, cut to its column's widest and padded
// by display width, so that names of any script or length keep the table straight.
std::vector<std::string> tableLines(const std::vector<std::vector<std::string>>& rows,
                                    const std::vector<std::size_t>& maxColumns) {
  using sdk::common::displayWidth;
  // Two passes: a column's width is known only once each of its cells has been escaped and cut, so
  // padding has to wait for the second.
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> widths(maxColumns.size(), 0);
  for (const auto& row : rows) {
    std::vector<std::string> shown;
    // Cells beyond the last entry of maxColumns are dropped; a short row simply ends early.
    for (std::size_t i = 0; i < row.size() && i < maxColumns.size(); ++i) {
      shown.push_back(sdk::common::cutToDisplayWidth(sdk::common::escapeForDisplay(row[i]),
                                                     maxColumns[i]));
      widths[i] = std::max(widths[i], displayWidth(shown.back()));
    }
    cells.push_back(std::move(shown));
  }
  std::vector<std::string> lines;
  for (const auto& row : cells) {
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) {
      text += row[i];
      // Pads to the column's width plus a gap of 2: in a column 6 wide, a cell of 2 gets 6 blanks.
      // The width is the maximum over these same cells, so the unsigned subtraction cannot wrap.
      // The last cell of a row is not padded.
      if (i + 1 < row.size()) text.append(widths[i] - displayWidth(row[i]) + 2, ' ');
    }
    lines.push_back(text);
  }
  return lines;
}

}  // namespace

// Starts sharing, lets devices announce themselves while the main loop runs, and prints the list
// once, when the time is up or on an interrupt.
int runPeers(CliRuntime& runtime, const CommandLine& line) {
  if (!runtime.startSharingBase(true)) {
    runtime.out().error(runtime.error());
    return kExitFailed;
  }
  BWShareServicePtr service = runtime.service();
  // Without an IPv4 network only the nearby devices of the multipeer transport are listed.
  const bool network = service->startService();
  if (!network) runtime.out().line("no IPv4 network: listing nearby devices only");
  BWAirDropServicePtr nearby = service->browseNearby();
  const double seconds = line.timeoutSeconds.value_or(kDefaultPeersSeconds);
  // The list is taken on the main loop before sharing stops (stopping forgets the users).
  // A device seen over both transports is one row (and one event) naming both.
  auto list = [&runtime, service, nearby, seconds] {
    // One device under construction. The row's order matters: find() compares row[1], the device
    // id, and sorting goes by row[0], the name.
    struct Seen {
      Json::Value fields;
      std::vector<std::string> row;  // name, device id, address, status, model
      std::vector<std::string> transports;
    };
    std::vector<Seen> devices;
    std::vector<std::string> conflicts;  // said under the table
    // The pointer returned points into devices and is valid only until the next push_back, so it
    // is used at once.
    auto find = [&devices](const std::string& id) -> Seen* {
      for (Seen& seen : devices) {
        if (seen.row[1] == id) return &seen;
      }
      return nullptr;
    };
    // Network devices come first. One that is also nearby keeps the name, address and status taken
    // here, and the second loop adds just the transport.
    for (const sdk::channel::UserInfo& user : service->onlineDevices()) {
      const std::string name = sdk::common::WStringToString(user.name);
      Json::Value v(Json::objectValue);
      v["id"] = user.id;
      v["name"] = name;
      v["ip"] = user.ip;
      v["port"] = user.port;
      v["icon"] = user.icon;
      v["status"] = user.status;
      v["status_name"] = userStatusName(user.status);
      v["app_ver"] = user.appVer;
      v["os_type"] = user.osType;
      v["device_model"] = user.deviceModel;
      v["network"] = "network";
      // The conflict is a field of the device's event and also a sentence kept for the end, where
      // it does not break up the table.
      if (!user.conflictIp.empty()) {
        v["conflict_ip"] = user.conflictIp;
        conflicts.push_back((name.empty() ? user.id : name) + " (" + user.id +
                            ") is also announced from " + user.conflictIp +
                            ", which is not its address: it is reached at " + user.ip +
                            ", where it was first seen (another device may be posing as it)");
      }
      devices.push_back(
          {v,
           {name.empty() ? user.id : name, user.id, user.ip + ":" + std::to_string(user.port),
            userStatusName(user.status), user.deviceModel},
           {"network"}});
    }
    // A device not yet listed gets a row of its own, with "-" as address and no model. It has no
    // "ip", "port" or "device_model" field.
    for (const BWUserInfoPtr& user : nearby->availableUsers()) {
      if (Seen* both = find(user->deviceId())) {
        both->transports.push_back("multipeer");
        continue;
      }
      Json::Value v(Json::objectValue);
      v["id"] = user->deviceId();
      v["name"] = user->userName();
      v["icon"] = user->userIcon();
      v["status"] = user->status();
      v["status_name"] = userStatusName(user->status());
      v["app_ver"] = user->appVer();
      v["os_type"] = user->osType();
      v["network"] = "multipeer";
      devices.push_back({v,
                         {user->userName().empty() ? user->deviceId() : user->userName(),
                          user->deviceId(), "-", userStatusName(user->status()), ""},
                         {"multipeer"}});
    }
    std::vector<std::vector<std::string>> rows;
    // The transports are filled in only now, after both loops, when each device's list is
    // complete. "network" still names the transport the device was first listed under.
    for (Seen& seen : devices) {
      Json::Value transports(Json::arrayValue);
      std::string names;
      for (const std::string& transport : seen.transports) {
        transports.append(transport);
        names += (names.empty() ? "" : ", ") + transport;
      }
      seen.fields["transports"] = transports;
      // Events go out in the order the devices were collected; only the table is sorted.
      runtime.out().event("peer", seen.fields, "");
      seen.row.push_back(names);
      rows.push_back(seen.row);
    }
    Json::Value done(Json::objectValue);
    done["count"] = static_cast<int>(rows.size());
    done["seconds"] = seconds;
    runtime.out().event("done", done, "");
    if (rows.empty()) {
      runtime.out().line("no devices seen in " + CliOutput::durationText(seconds) +
                         " (a longer --timeout waits longer)");
      return;
    }
    // Sorted before the header is put in front, so the header stays first. Rows compare cell by
    // cell: by name, then by device id.
    std::sort(rows.begin(), rows.end());
    rows.insert(rows.begin(), {"NAME", "DEVICE ID", "ADDRESS", "STATUS", "MODEL", "TRANSPORTS"});
    for (const std::string& text : tableLines(rows, {24, 40, 21, 9, 24, 20})) {
      // Cuts the blanks left where the last cells are empty. For a line of blanks only, npos + 1
      // is 0 and the line comes out empty.
      runtime.out().line(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    for (const std::string& text : conflicts) runtime.out().line(text);
  };
  // The timer and the interrupt handler each hold a copy of list, and with it the service and the
  // nearby browser. The list has to run before finish().
  runtime.after(seconds, [&runtime, list] {
    list();
    runtime.finish(0);
  });
  // An interrupt still prints what has been seen so far; only the exit code differs from a run
  // that lasted its full time.
  runtime.setInterruptHandler([&runtime, list] {
    list();
    runtime.finish(kExitInterrupted);
  });
  return runtime.run();
}

// Pages through the history until the limit is reached or the records run out. Each record gives
// an event at once, while its table row waits, because the column widths depend on all rows.
int runHistory(CliRuntime& runtime, const CommandLine& line) {
  BWHistoryPager pager;
  int shown = 0;
  // As text the rows are one table, its columns lined up over every row shown.
  std::vector<std::vector<std::string>> rows{
      {"TIME", "DIRECTION", "STATUS", "NAME", "SIZE", "PEER", "RESULT"}};
  // Asks only for what is still lacking. Entries that are skipped do not count: with a limit of 20
  // and 3 skipped in the first page of 20, the next request is for 3. A limit of 0 or less reads
  // nothing.
  while (shown < line.limit && !pager.atEnd()) {
    const auto batch = pager.nextPage(static_cast<std::size_t>(line.limit - shown));
    // An empty page ends the loop even if the pager does not report its end, which would otherwise
    // repeat for ever.
    if (batch.empty()) break;
    for (const auto& entry : batch) {
      // The pager's entries are variants: other kinds of entry and null records are passed over.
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
      // A single item counts as 1, a collection gives its own count. A record with neither has no
      // "path" and no "count" field.
      if (const auto item = r.contentItem()) {
        v["path"] = BWUtils::absolutePath(item->filePath().value_or(""));
        v["count"] = 1;
      } else if (const auto container = r.contentContainer()) {
        v["path"] = BWUtils::absolutePath(container->filePath().value_or(""));
        v["count"] = container->itemCount();
      }
      const bool failed = r.status() == sdk::channel::STATUS_FAILED;
      // The numeric "error" is given for every record, its name only for failed ones.
      if (failed) v["error_name"] = errorName(r.errorCode());
      const bool sent = r.shareType() == BWShareRecord::kShareTypeSend;
      // The peer by name: the row's own, else the one the device was last known by.
      std::string peer = r.deviceName().value_or("");
      if (peer.empty() && r.user()) peer = r.user()->userName();
      if (peer.empty()) peer = r.deviceId().value_or("?");
      runtime.out().event("history", v, "");
      // The cells follow the header row's order. The time is read back from the field, so both
      // outputs show the same text.
      rows.push_back({v["time"].asString(), sent ? "sent" : "received", statusName(r.status()),
                      r.name().value_or("?"), BWString::stringOfFileSize(r.fileSize()),
                      (sent ? "to " : "from ") + peer, failed ? errorText(r.errorCode()) : ""});
      if (++shown >= line.limit) break;
    }
  }
  Json::Value done(Json::objectValue);
  done["count"] = shown;
  runtime.out().event("done", done, "");
  if (shown == 0) {
    runtime.out().line("no transfers yet");
  } else {
    // The maxima match the seven header columns in order.
    for (const std::string& text : tableLines(rows, {19, 9, 12, 40, 10, 30, 60})) {
      // A row without a result ends in blanks: they go.
      runtime.out().line(text.substr(0, text.find_last_not_of(' ') + 1));
    }
  }
  // Checked after printing, so rows read before a database error are still shown, and the exit
  // code then tells that the list may be incomplete.
  if (BWDatabaseAgent::lastError()) {
    runtime.out().error("the history cannot be read");
    return kExitFailed;
  }
  return 0;
}

// Starts the web server, tells the addresses it is reached at, and stays in the main loop. No
// timer is set here, so serving has no time limit of its own.
int runServe(CliRuntime& runtime, const CommandLine& line) {
  if (!runtime.startWebServer(line.webdav ? BWStartup::WebUse::WebDAV
                                          : BWStartup::WebUse::Browser)) {
    runtime.out().error(runtime.error());
    return kExitFailed;
  }
  Json::Value fields(Json::objectValue);
  fields["port"] = runtime.webPort();
  fields["kind"] = line.webdav ? "webdav" : "browser";
  // The address a browser is given for each of this device's addresses, loopback last.
  std::vector<std::pair<std::string, std::string>> urls;  // address, interface
  for (const auto& [name, address] : BWNetworkUtils::getIpAddresses()) {
    // An interface without an address would give a URL without a host.
    if (address.address.empty()) continue;
    urls.emplace_back("http://" + address.address + ":" + std::to_string(runtime.webPort()) + "/",
                      name);
  }
  std::stable_partition(urls.begin(), urls.end(),
                        [](const auto& url) { return url.first.rfind("http://127.", 0) != 0; });
  Json::Value list(Json::arrayValue);
  for (const auto& url : urls) list.append(url.first);
  fields["urls"] = list;
  std::string text = std::string(line.webdav ? "WebDAV" : "the browser page") + " on port " +
                     std::to_string(runtime.webPort()) + "; Ctrl-C ends";
  // Without addresses the text ends at "Ctrl-C ends", as no list follows to introduce.
  if (!urls.empty()) text += line.webdav ? ". Connect a file manager to:" : ". Open in a browser:";
  runtime.out().event("serving", fields, text);
  for (const auto& [url, name] : urls) runtime.out().line("  " + url + "  (" + name + ")");
  return runtime.run();
}

}  // namespace brindlow::cli
