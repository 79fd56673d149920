// The fixture of the tests that run code in network namespaces of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "NetNs.h"
#include "core/common/JsonUtils.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/NetworkState.h"

namespace brindlow::test {

class NetNsTest : public ::testing::Test {
 protected:
  // Skips the test where namespaces cannot be made here. A fixture's own SetUp calls it first
  // and returns when IsSkipped().
  void SetUp() override {
    const std::string reason = NetNs::unavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }

  // `count` fresh namespaces in mNs (on a bridge from three on), removed with the fixture;
  // NetNs::Route::None leaves out the default route; by default only the network transport
  // meets on the links (NetNs::Addressing).
  void makeNamespaces(int count, NetNs::Route route = NetNs::Route::Default,
                      NetNs::Addressing addressing = NetNs::Addressing::Ipv4Only) {
    std::string error;
    mNs = NetNs::create(count, &error, route, addressing);
    ASSERT_TRUE(mNs) << error;
  }

  // Makes the instance of this home see the namespace link as a named local network, with a
  // BSSID of its own per index.
  static void nameTheNetwork(const std::filesystem::path& home, int index) {
    platform::UserDefaults defaults(home / "Library/Preferences/defaults.json");
    platform::net::NetworkOverrides overrides;
    overrides.interfaces[NetNs::kInterface].ssid = "brindlow-lab";
    char bssid[32];
    std::snprintf(bssid, sizeof bssid, "02:00:00:00:00:%02x", index + 1);
    overrides.interfaces[NetNs::kInterface].bssid = bssid;
    ASSERT_TRUE(overrides.saveTo(defaults));
  }

  // Namespace i answers at this address alone on the link (a /24), its default route on it.
  void readdress(int i, const std::string& address) {
    std::string error;
    const std::string& ns = mNs->name(i);
    ASSERT_TRUE(runIp({"-n", ns, "-4", "addr", "flush", "dev", NetNs::kInterface}, &error))
        << error;
    ASSERT_TRUE(runIp({"-n", ns, "addr", "add", address + "/24", "dev", NetNs::kInterface}, &error))
        << error;
    ASSERT_TRUE(runIp({"-n", ns, "route", "replace", "default", "dev", NetNs::kInterface}, &error))
        << error;
  }

  // Bytes received so far on namespace i's link.
  uint64_t receivedOnLink(int i) {
    std::string out;
    std::string error;
    EXPECT_TRUE(
        runIp({"-n", mNs->name(i), "-s", "-j", "link", "show", NetNs::kInterface}, &error, &out))
        << error;
    auto json = std::make_shared<Json::Value>();
    if (!parseJson(out, json) || !json->isArray() || json->empty()) return 0;
    return (*json)[0]["stats64"]["rx"]["bytes"].asUInt64();
  }

  // Namespace i's link sends at most `mbit` megabits a second.
  void shape(int i, int mbit) {
    std::string error;
    ASSERT_TRUE(runIp(
        {"netns", "exec", mNs->name(i), "tc", "qdisc", "replace", "dev", NetNs::kInterface, "root",
         "tbf", "rate", std::to_string(mbit) + "mbit", "burst", "64kb", "latency", "50ms"},
        &error))
        << error;
  }

  // What is left of partial downloads and their records in a receiver's home: in the
  // received store, and any file in its temporary folder.
  static std::vector<std::filesystem::path> partialLeftovers(const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    std::error_code ec;
    for (const fs::path& root : {home / "Documents" / "Received", home / "tmp"}) {
      for (auto it = fs::recursive_directory_iterator(root, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".offer") || name.ends_with(".tmp") ||
            (root == home / "tmp" && it->is_regular_file(ec) && it->file_size(ec) > 0)) {
          out.push_back(it->path());
        }
      }
    }
    return out;
  }

  std::unique_ptr<NetNs> mNs;
};

// Two devices, each with a home of its own, on one link that both see as a named local
// network. A fixture's own SetUp calls this one first and returns when IsSkipped().
class TwoDeviceNetTest : public NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    const NetNs::Addressing link = addressing();
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(
        2, link == NetNs::Addressing::LinkLocalOnly ? NetNs::Route::None : NetNs::Route::Default,
        link));
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(nameTheNetwork(home(i), i));
    // Received photos, videos and cards are filed into the libraries: each device keeps
    // its own inside its home, never the machine user's.
    for (int i = 0; i < 2; ++i) {
      platform::UserDefaults defaults(home(i) / "Library/Preferences/defaults.json");
      ASSERT_TRUE(defaults.setString("library.photos.folder", (home(i) / "Pictures").string()));
      ASSERT_TRUE(defaults.setString("library.contacts.folder", (home(i) / "contacts").string()));
    }
  }

  // How the link is addressed: by default only the network transport meets on it (Ipv4Only:
  // no IPv6, so no nearby peer); LinkLocalOnly: no IPv4, so only the nearby one; Both.
  virtual NetNs::Addressing addressing() const { return NetNs::Addressing::Ipv4Only; }
  // The link on which only the named transport ("multipeer" or "network") meets.
  static NetNs::Addressing linkOf(const std::string& transport) {
    return transport == "multipeer" ? NetNs::Addressing::LinkLocalOnly
                                    : NetNs::Addressing::Ipv4Only;
  }

  // Keeps received photos and videos where they were received (no automatic import).
  void keepReceivedMedia(int i) const {
    platform::UserDefaults defaults(home(i) / "Library/Preferences/defaults.json");
    ASSERT_TRUE(defaults.setBool("config.auto.import", false));
  }

  std::filesystem::path home(int i) const { return mHomes[i].path(); }

  testing_support::TempDir mHomes[2];
};

}  // namespace brindlow::test
