/*
 * Exercises BWUserInfo as a plain record, as a copy of the core's user record and as the local
 * user kept in a UserDefaults file. The icon number and the custom avatar path are tied together:
 * a new number drops the path, and several tests depend on that. Tests that touch files use the
 * database fixture for its folder, while the others build users in memory. The last test changes
 * one user while other threads read it.
 */
#include "app/foundation/database/BWUserInfo.h"

#include <thread>

#include "DatabaseFixture.h"
#include "app/foundation/database/BWRelativePathAgent.h"
#include "app/foundation/values/ADPeer.h"
#include "platform/defaults/UserDefaults.h"

namespace brindlow_test {
namespace {

using UserModel = DatabaseTest;

TEST(UserModelIcon, FoldsIntoTheBuiltInRangeAndDropsTheCustomAvatarOnChange) {
  // The stored numbers follow the remainder by 8, with a remainder of 0 turned into 8: 9 gives 1,
  // 16 gives 8 and -8 gives 8. C++ remainders keep the sign of the left side, so -3 stays -3.
  struct Case {
    int32_t asked, stored;
  } cases[] = {{1, 1}, {8, 8}, {9, 1}, {16, 8}, {17, 1}, {-3, -3}, {-8, 8}};
  for (const Case& c : cases) {
    BWUserInfo user;
    // The path is set before each icon change, because its disappearance is half of what is
    // checked.
    user.setAvatarPath("NSDocumentDirectory:/avatar/x.jpg");
    user.setUserIcon(c.asked);
    EXPECT_EQ(user.userIcon(), c.stored) << c.asked;
    EXPECT_FALSE(user.avatarPath()) << c.asked;
  }
  BWUserInfo user;
  // On a new user 0 stays 0, although other multiples of 8 become 8.
  user.setUserIcon(0);
  EXPECT_EQ(user.userIcon(), 0);
  user.setUserIcon(3);
  user.setAvatarPath("NSDocumentDirectory:/avatar/x.jpg");
  user.setUserIcon(3);  // the same number keeps the custom avatar
  EXPECT_EQ(user.avatarPath(), "NSDocumentDirectory:/avatar/x.jpg");
}

TEST(UserModelCore, CopiesTheCoreRecordAndReportsVisibleChanges) {
  // The core keeps the name as a wide string, while the user hands it out as a narrow one.
  sdk::channel::UserInfo core;
  core.id = "dev-1";
  core.name = L"Ann";
  core.icon = 3;
  core.online = true;
  core.ip = "10.0.0.2";
  core.appVer = 1003;
  core.appId = "app";
  core.osVer = 12;
  core.screenWidth = 1080;
  core.screenHeight = 1920;
  core.osType = "android";
  core.deviceCategory = "phone";
  core.deviceModel = "Pixel";
  core.releaseChannel = "store";
  core.status = 0;
  core.pending = true;
  BWUserInfoPtr user = BWUserInfo::initWithCppUser(core);
  EXPECT_EQ(user->deviceId(), "dev-1");
  EXPECT_EQ(user->userName(), "Ann");
  EXPECT_EQ(user->userIcon(), 3);
  EXPECT_TRUE(user->isOnline());
  EXPECT_TRUE(user->isPending());
  EXPECT_EQ(user->hostAddress(), "10.0.0.2");
  EXPECT_EQ(user->appVer(), 1003);
  EXPECT_EQ(user->osType(), "android");
  EXPECT_EQ(user->deviceModel(), "Pixel");
  EXPECT_EQ(user->releaseChannel(), "store");
  EXPECT_EQ(user->screenHeight(), 1920);
  // Compares the DeviceFacts part of the core record as a whole, beside the single getters above.
  EXPECT_EQ(user->deviceFacts(), static_cast<const sdk::channel::DeviceFacts&>(core));

  // A version the peer announced is the same number on both sides, negative ones included.
  core.appVer = -1;
  core.osVer = -7;
  user->updateWithCppUser(core);
  EXPECT_EQ(user->appVer(), -1);
  EXPECT_EQ(user->osVer(), -7);
  EXPECT_EQ(user->deviceFacts(), static_cast<const sdk::channel::DeviceFacts&>(core));

  // The result tells whether a change is worth showing, not whether anything was copied. A new
  // address is taken over and still gives false, while name, icon and status give true.
  EXPECT_FALSE(user->updateWithCppUser(core));
  core.ip = "10.0.0.3";
  EXPECT_FALSE(user->updateWithCppUser(core));
  EXPECT_EQ(user->hostAddress(), "10.0.0.3");
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one braced list.
  for (auto change : {+[](sdk::channel::UserInfo& u) { u.name = L"Bob"; },
                      +[](sdk::channel::UserInfo& u) { u.icon = 4; },
                      +[](sdk::channel::UserInfo& u) { u.status = 1; }}) {
    // The changes pile up in the same core record. The second update then returns false only if
    // the first one really stored the new value.
    change(core);
    EXPECT_TRUE(user->updateWithCppUser(core));
    EXPECT_FALSE(user->updateWithCppUser(core));
  }
  EXPECT_EQ(user->userName(), "Bob");
  EXPECT_EQ(user->status(), 1);
}

TEST(UserModelEquality, DeviceIdsMatchOnlyWithEqualPeers) {
  // Two separate objects with the same id, so that equality has to come from the peer's content
  // and not from its address.
  auto peerA = std::make_shared<ADPeer>("peer-a");
  auto peerA2 = std::make_shared<ADPeer>("peer-a");
  auto peerB = std::make_shared<ADPeer>("peer-b");
  // Users hold their peer weakly, so the peers passed in must live outside this helper; those
  // above last until the test ends.
  auto make = [](const std::string& id, std::shared_ptr<ADPeer> peer) {
    auto user = std::make_shared<BWUserInfo>();
    user->setDeviceId(id);
    user->setUserName("n");
    user->setOsType("ios");
    user->setPeer(peer);
    return user;
  };
  auto plain = make("d", nullptr);
  // Without a peer a user equals only itself: another one with the same id, name and system does
  // not match.
  EXPECT_TRUE(plain->isEqual(*plain));
  EXPECT_FALSE(plain->isEqual(*make("d", nullptr)));
  EXPECT_TRUE(make("d", peerA)->isEqual(*make("d", peerA2)));
  EXPECT_FALSE(make("d", peerA)->isEqual(*make("d", peerB)));
  // The same peer does not make up for different device ids.
  EXPECT_FALSE(make("d", peerA)->isEqual(*make("e", peerA)));
  // Without a device id, name, icon and system decide, with equal peers.
  EXPECT_TRUE(make("", peerA)->isEqual(*make("", peerA2)));
  auto other = make("", peerA);
  other->setUserName("m");
  EXPECT_FALSE(make("", peerA)->isEqual(*other));
}

TEST(UserModelNetwork, MultipeerOnlyForIosUsersWithAPeer) {
  auto peer = std::make_shared<ADPeer>("p");
  // any_cast needs the exact type that was stored, so the value goes in as a std::string and not
  // as a character pointer.
  peer->setInfo(ADPeer::kStreamKey, std::string("stream-1"));
  BWUserInfo ios, android;
  ios.setOsType("ios");
  ios.setPeer(peer);
  android.setOsType("android");
  android.setPeer(peer);
  EXPECT_EQ(std::any_cast<std::string>(ios.stream()), "stream-1");
  // For the iOS user the peer decides before the hotspot test is asked, so both rounds give
  // multipeer. The Android user has the same peer and still follows the hotspot answer.
  for (bool hotspot : {false, true}) {
    BWUserInfo::setHotspotClientTest([hotspot] { return hotspot; });
    EXPECT_EQ(BWUserInfo::getNetworkType(ios), "multipeer");
    EXPECT_EQ(BWUserInfo::getNetworkType(android), hotspot ? "hotspot" : "wifi");
  }
  // The hotspot test is shared by all users, so it is taken out again before later tests run.
  BWUserInfo::setHotspotClientTest(nullptr);
  EXPECT_EQ(BWUserInfo::getNetworkType(android), "wifi");
  peer.reset();  // the peer is held weakly
  EXPECT_FALSE(ios.peer());
  EXPECT_EQ(BWUserInfo::getNetworkType(ios), "wifi");
}

TEST(UserModelText, DescribesTheUser) {
  BWUserInfo user;
  user.setDeviceId("d1");
  user.setUserName("Ann");
  user.setUserIcon(2);
  user.setOsType("ios");
  user.setOsVer(8);
  user.setAppVer(1003);
  user.setScreenWidth(640);
  user.setScreenHeight(1136);
  // Fields that were not set show as empty text, and a new user counts as offline.
  EXPECT_EQ(user.description(),
            "BWUserInfo[deviceId=d1, userName=Ann, userIcon=2, osType=ios, osVer=8, deviceCategory=, "
            "deviceModel=, appId=, appVer=1003, screen=(640,1136), online=No]");
}

TEST_F(UserModel, FirstStartStoresANewIdentityThatLaterStartsReadBack) {
  platform::UserDefaults defaults(mRoot / "defaults.json");
  BWUserInfoPtr first = BWUserInfo::makeLocalUser(defaults);
  EXPECT_FALSE(first->deviceId().empty());
  EXPECT_FALSE(first->userName().empty());
  // The first picture is chosen from the built-in range, 1 to 8, and never left at the 0 of an
  // empty user.
  EXPECT_GE(first->userIcon(), 1);
  EXPECT_LE(first->userIcon(), 8);
  EXPECT_EQ(first->appVer(), BWUserInfo::kApplicationVersion);
  EXPECT_TRUE(first->isOnline());
  EXPECT_EQ(defaults.getString(BWUserInfo::kDeviceIdKey), first->deviceId());
  EXPECT_EQ(defaults.getInt(BWUserInfo::kUserIconKey), first->userIcon());
  EXPECT_FALSE(defaults.contains(BWUserInfo::kAvatarPathKey));

  BWUserInfoPtr again = BWUserInfo::makeLocalUser(defaults);
  EXPECT_EQ(again->deviceId(), first->deviceId());
  EXPECT_EQ(again->userName(), first->userName());
  EXPECT_EQ(again->userIcon(), first->userIcon());
  // A second, empty store leads to a different device id, so the id belongs to the stored defaults
  // and is not a fixed property of the machine.
  platform::UserDefaults otherHome(mRoot / "other.json");
  EXPECT_NE(BWUserInfo::makeLocalUser(otherHome)->deviceId(), first->deviceId());
}

TEST_F(UserModel, ABuiltInPictureReplacesTheCustomAvatarForGood) {
  platform::UserDefaults defaults(mRoot / "defaults.json");
  BWUserInfoPtr local = BWUserInfo::makeLocalUser(defaults);
  local->setAvatarPath("NSDocumentDirectory:/avatar/" + local->deviceId() + ".jpg");
  // setAvatarPath changes only the user object; the path reaches the defaults with this call.
  BWUserInfo::saveToLocalUserInfo(*local, defaults);
  EXPECT_TRUE(BWUserInfo::makeLocalUser(defaults)->avatarPath());

  // Always gives another number from 1 to 8, for example 3 to 4 and 8 to 1. This matters because
  // setting the same number would keep the custom avatar.
  local->setUserIcon(local->userIcon() % 8 + 1);
  BWUserInfo::saveToLocalUserInfo(*local, defaults);
  // Saving a user without an avatar path has to remove the old key; otherwise the next start would
  // bring the custom picture back.
  EXPECT_FALSE(defaults.contains(BWUserInfo::kAvatarPathKey));
  BWUserInfoPtr next = BWUserInfo::makeLocalUser(defaults);
  EXPECT_FALSE(next->avatarPath());
  EXPECT_EQ(next->userIcon(), local->userIcon());
}

TEST_F(UserModel, ACustomPhotoIsStoredAsTheAvatarFile) {
  BWUserInfo user;
  // The id comes before the photo because it names the file, here dev-7.jpg.
  user.setDeviceId("dev-7");
  user.setUserIcon(2);
  platform::Image photo = platform::Image::solid(40, 30, {200, 10, 10, 255});
  user.setOriginImage(photo);
  ASSERT_EQ(user.avatarPath(), "NSDocumentDirectory:/avatar/dev-7.jpg");
  fs::path file = platform::AppHome::documents() / "avatar" / "dev-7.jpg";
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(BWRelativePathAgent::absolutePath(*user.avatarPath()), file.string());
  EXPECT_TRUE(user.originImage().sameAs(photo));
  // The photo shows round inside the avatar's frame: its corners stay clear.
  platform::Image avatar = user.avatarImage();
  // The avatar has a fixed width of 120, whatever the size of the photo, here 40 by 30. Pixel (60,
  // 60) is therefore in the middle and shows the photo's red.
  ASSERT_EQ(avatar.width(), 120);
  EXPECT_EQ(avatar.pixel(60, 60).r, 200);
  EXPECT_EQ(avatar.pixel(60, 60).a, 255);
  EXPECT_EQ(avatar.pixel(2, 2).a, 0);

  // This user knows only the path, so the picture must come from the file. JPEG loses detail,
  // which is why size is compared here and not each pixel.
  BWUserInfo reader;
  reader.setAvatarPath(user.avatarPath());
  platform::Image read = reader.originImage();
  EXPECT_EQ(read.width(), 40);
  EXPECT_EQ(read.height(), 30);

  // An empty image means no custom photo: the path is cleared together with the picture.
  user.setOriginImage(platform::Image());
  EXPECT_FALSE(user.avatarPath());
  EXPECT_TRUE(user.originImage().empty());
  EXPECT_TRUE(fs::exists(file));  // the old file stays
  BWUserInfo missing;
  missing.setAvatarPath("NSDocumentDirectory:/avatar/none.jpg");
  EXPECT_TRUE(missing.originImage().empty());
}

TEST(UserModelThreads, FieldsCanBeReadFromOtherThreadsWhileTheyChange) {
  auto user = std::make_shared<BWUserInfo>();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    // The readers capture user and stop by reference, so they must be joined before either goes
    // out of scope.
    readers.emplace_back([&] {
      while (!stop) {
        std::string text = user->userName() + user->description();
        (void)user->userIcon();
        (void)user->avatarPath();
        (void)user->isEqual(*user);
      }
    });
  }
  // The path keeps switching between none and a value while the readers run. At i = 9 the icon
  // goes from 8 to 1, which drops the path set for 8, and the next line sets a new one.
  for (int i = 0; i < 2000; ++i) {
    user->setUserName("name " + std::to_string(i));
    user->setUserIcon(i);
    user->setAvatarPath("NSDocumentDirectory:/avatar/" + std::to_string(i) + ".jpg");
    user->setStatus(i % 4);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(user->userName(), "name 1999");
}

}  // namespace
}  // namespace brindlow_test
