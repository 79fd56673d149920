/*
 * Finds devices on the local network and prints each as one line of JSON, working on the channel
 * classes directly. runPeers sets up the home folder, then the local user with its address, then
 * discovery, and waits for the timeout or a signal. The users are copied out before this device
 * goes offline and discovery stops. The signal handler shares just one flag with the waiting loop.
 */
#include "cli/PeersCommand.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <thread>

#include "app/service/BWDiscoveryReceiver.h"
#include "core/channel/LocalUser.h"
#include "core/channel/PeerDeviceDiscovery.h"
#include "core/channel/UserManager.h"
#include "core/common/JsonUtils.h"
#include "core/common/StringUtils.h"
#include "platform/paths/AppHome.h"

namespace brindlow::cli {

namespace {
// Set by the signal handler and polled by runPeers. The handler does nothing else, since little
// more is allowed inside one.
std::atomic<bool> gInterrupted{false};

void onSignal(int) { gInterrupted = true; }

// This installation's device id, made once and kept in the application home.
std::string deviceId() {
  const std::filesystem::path file = platform::AppHome::applicationSupport() / "device-id";
  std::string id;
  {
    std::ifstream in(file);
    std::getline(in, id);
  }
  id = sdk::common::trim(id);
  // An empty id, or one longer than 64 characters, is treated as missing and replaced by a new
  // one.
  if (!id.empty() && id.size() <= 64) return id;
  id = generateUuid();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Written beside the real file and renamed over it, so a reader never finds a half-written id.
  // Errors are not reported: if the file cannot be kept, the id serves this run and the next one
  // makes another.
  const std::filesystem::path temporary = file.string() + ".tmp";
  {
    // The inner scope closes and flushes the stream before the rename.
    std::ofstream out(temporary, std::ios::trunc);
    out << id << "\n";
  }
  std::filesystem::rename(temporary, file, ec);
  return id;
}

std::string hostName() {
  // Zero-filled and passed one byte short, so the name is terminated even when gethostname cuts
  // it.
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "brindlow";
  return name;
}

std::string userLine(const sdk::channel::UserInfo& user) {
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
  // Trailing newlines are removed because the caller ends the line itself; one device has to stay
  // one line.
  std::string text = jsonToString(v);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
}  // namespace

// The first IPv4 address of an interface that is up and not loopback, in the system's order. Empty
// when there is none or the interfaces cannot be listed.
std::string firstLanAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
    // getifaddrs gives a null address for some interfaces, so this is tested before the family is
    // read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text))) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

int runPeers(const PeersOptions& options) {
  using namespace sdk::channel;
  // The root is set before the folders are made and before deviceId() looks for its file below it.
  if (!options.home.empty()) platform::AppHome::setRoot(options.home);
  platform::AppHome::ensureFolders();
  const std::string address = firstLanAddress();
  if (address.empty()) {
    std::fprintf(stderr, "brindlow peers: no local network address\n");
    return 1;
  }
  const std::string name = options.name.empty() ? hostName() : options.name;
  // The local user is initialised before its address and online state are set, and all of this
  // before discovery starts.
  LocalUserManager::init(deviceId(), sdk::common::StringToWString(name), 1, "com.kestra.brindlow",
                         1, 1, 0, 0, "linux", "pc", hostName(), "com.kestra.brindlow.linux");
  LocalUserManager::onIpEvent(address, true, false);
  LocalUserManager::setOnline(true);
  BWDiscoveryReceiver::install();

  struct sigaction action = {};
  action.sa_handler = onSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  auto discovery = std::make_shared<PeerDeviceDiscovery>();
  if (!discovery->startPeerDiscovery()) {
    std::fprintf(stderr, "brindlow peers: discovery cannot start\n");
    return 1;
  }
  // The steady clock keeps the wait right when the system time is changed. Going through double
  // allows fractions, such as 2.5 seconds.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(options.timeoutSeconds));
  // Polls every 20 ms, so a signal ends the wait almost at once; what was found is then still
  // printed and the result is 0.
  while (!gInterrupted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::list<UserInfo> users;
  UserManager::getOnlineUserCopies(users);
  for (const UserInfo& user : users) std::printf("%s\n", userLine(user).c_str());
  std::fflush(stdout);

  // Leaves: the others hear this device go offline.
  LocalUserManager::setOnline(false);
  // Sent while discovery is still running, as it is discovery that carries the message; stopping
  // comes last.
  discovery->broadcastLocalUserStatus(false, true);
  discovery->stopPeerDiscovery();
  return 0;
}

}  // namespace brindlow::cli
