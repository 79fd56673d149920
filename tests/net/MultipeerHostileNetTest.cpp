// A hostile device on the nearby wire against `brindlow receive` and `brindlow send` in
// namespaces without IPv4: a scripted peer (ScriptedNearbyPeer.h) sends broken frames, bodies
// over the cap, thousands of message ids, control messages of the wrong shape or of a third
// device, folder members named to climb out of the received store, and requests for what it
// was never offered. The instance stays up, writes nothing outside its received store, serves
// nothing it did not offer, and a well-behaved peer still gets its files through afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "ScriptedNearbyPeer.h"
#include "app/content/BWFileItem.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/multipeer/BWAirDropControl.h"
#include "core/channel/share/ShareCollection.h"
#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/channel/wire/Message.h"
#include "core/common/StringUtils.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"

using brindlow::test::ChildChannel;
using brindlow::test::events;
using brindlow::test::fileBytes;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using brindlow::test::ScriptedNearbyPeer;
using brindlow::test::waitForEvent;
using brindlow::test::writeRandom;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The two literals join at compile time, so BRINDLOW_BINARY_DIR has to expand to a quoted string;
// a bare path would not compile.
const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";
// The device id under which the scripted peer opens its session or advertises itself. Its own
// offers carry the same id as their sender; an offer with any other id counts as made in a third
// device's name.
constexpr const char* kMallory = "mallory-device";

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Gives an empty string for a file that cannot be opened as well as for an empty one, so a caller
// that must tell them apart has to check for the file itself.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The peak resident memory of a process, in KiB; -1 when it cannot be read.
long peakRssKiB(pid_t pid) {
  // VmHWM is a high-water mark: a burst of memory that was given back before the second reading
  // still shows in it, which the current size would hide.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmHWM:" is six characters long, so substr(6) starts right after the colon. stol skips the
    // blanks and stops at the unit: "VmHWM:   20480 kB" gives 20480.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// What the child found wrong, told to the parent line by line.
struct Verdict {
  // Held by reference, so the channel has to outlive the verdict; here it is the parameter of the
  // child's body, which does.
  const ChildChannel& out;
  bool ok = true;
  // Records the failure and goes on, so one run can report several. Where the rest cannot work
  // without the failed step, the caller has to return code() itself. Once false, ok is never set
  // back.
  void fail(const std::string& why) {
    ok = false;
    out.send("fail: " + why);
  }
  void check(bool condition, const std::string& why) {
    if (!condition) fail(why);
  }
  // The exit code the parent compares with 0; the lines sent by fail() are printed when that
  // comparison fails.
  int code() const { return ok ? 0 : 1; }
};

std::string jsonText(const Json::Value& value) { return airdrop_control::jsonText(value); }

// A message body of one content_items message offering `item` from `from`.
Json::Value itemsMessage(const fs::path& file, const std::string& from) {
  // The offer is built with the program's own item, record and message classes, so it is well
  // formed and a test can then spoil exactly one thing in it. The callers write the file before
  // they call this.
  auto item = BWFileItem::initWithFilePath(file.string())->toCppContentItem();
  item->setHasThumbnail(false);
  auto record = sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND, item);
  sdk::channel::ContentItemsMessage message;
  message.mFrom = from;
  message.addItemRecord(record);
  sdk::common::JsonPtr json;
  message.write(json);
  return *json;
}

// Runs each test in two namespaces joined by link-local addresses only. The home with index i
// belongs to the instance started in namespace i. In the first two tests Alice receives in
// namespace 0 while the scripted peer and Bob share namespace 1; in the last one the scripted peer
// sits in namespace 0 and Bob sends from 1.
class MultipeerHostileNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so without this check the
    // namespaces would be set up for a test that is already skipped.
    if (IsSkipped()) return;
    // A fatal failure inside a helper ends only the helper; the macro makes it end SetUp too.
    ASSERT_NO_FATAL_FAILURE(makeNamespaces(2, NetNs::Route::None, NetNs::Addressing::LinkLocalOnly));
    for (auto& home : mHomes) {
      platform::UserDefaults defaults(home.path() / "Library/Preferences/defaults.json");
      ASSERT_TRUE(defaults.setBool("config.auto.import", false));
    }
  }

  // Builds the command line of one instance: the global options first, then the command with its
  // own options. The icon is i + 2, so instance 0 gets "2" and instance 1 gets "3".
  std::vector<std::string> args(int i, const std::string& name,
                                std::vector<std::string> command) const {
    std::vector<std::string> all{kBinary, "--home", mHomes[i].path().string(), "--name", name,
                                 "--icon", std::to_string(i + 2), "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  testing_support::TempDir mHomes[2];
};

// A hostile sender against `brindlow receive`.
TEST_F(MultipeerHostileNetTest, AHostileSenderChangesNothingOutsideTheReceivedStore) {
  const fs::path home = mHomes[0].path();
  const fs::path mallory = mHomes[1].path() / "mallory";
  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--timeout", "230"}));
  std::vector<std::string> receiveLines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &receiveLines, 30s)) << joined(receiveLines);
  // Read after "ready", so the memory used for starting up is part of the baseline and the later
  // difference shows only what the peer's traffic added.
  const long rssBefore = peakRssKiB(receive.pid());

  // The members of the folder it offers, by content id, and the names it gives them.
  writeText(mallory / "offer.bin", "an offer that must never be asked for");
  // Each name is a different way out: up one level, an absolute path, a hidden file, a bare "..",
  // a climb from the middle of a path, and a long climb to /tmp. The content ids all contain
  // "mallory/m", which the serving loop uses to tell these members from the other offers.
  std::vector<std::pair<std::string, std::wstring>> members{
      {(mallory / "m1").string(), L"../escape-1.txt"},
      {(mallory / "m2").string(), sdk::common::StringToWString((home / "absolute-target.txt").string())},
      {(mallory / "m3").string(), L".hidden-3.txt"},
      {(mallory / "m4").string(), L".."},
      {(mallory / "m5").string(), L"a/../../escape-5.txt"},
      {(mallory / "m6").string(), L"../../../../../../tmp/escape-6.txt"},
  };
  // A subfolder that climbs as well, with one file in it, so names are also tried below the first
  // level. With the six above this makes seven files.
  const std::wstring subName = L"../up";
  const std::string subMember = (mallory / "m7").string();

  // The body runs in a child whose findings reach the test as its lines and its exit code, so it
  // reports through Verdict and not through the EXPECT macros.
  NsChild hostile = mNs->start(1, [&](const ChildChannel& out) {
    Verdict verdict{out};
    ScriptedNearbyPeer peer("Mallory");
    Json::Value context(Json::objectValue);
    context["id"] = kMallory;
    context["appId"] = "com.brindlow.linux";
    context["appVer"] = 1003;
    context["icon"] = 3;
    context["status"] = 1;
    std::string why;
    if (!peer.invite("Alice", jsonText(context), 30s, &why)) {
      verdict.fail(why);
      return verdict.code();
    }
    // Control messages of the wrong shape, of no type, or of a third device.
    for (const std::string& junk :
         {std::string("not json at all"), std::string("[1,2,3]"), std::string("{\"type\":\"5\"}"),
          std::string("{\"type\":5,\"deviceId\":\"third-device\"}"),
          std::string("{\"type\":5,\"deviceId\":5}"),
          std::string("{\"type\":3,\"deviceId\":\"third-device\",\"recordId\":\"x\",\"contentType\":5,\"error\":8}"),
          std::string("{\"type\":3,\"deviceId\":\"mallory-device\",\"recordId\":7,\"contentType\":\"5\",\"error\":\"8\"}"),
          std::string("{\"type\":2,\"recordId\":5,\"contentId\":[],\"offset\":\"0\"}"),
          std::string("{\"type\":4.5}"), std::string("{\"type\":6,\"size\":\"big\"}")}) {
      // This checks only that the message went out. That it did no harm shows later, when the same
      // session still asks for the folder's members.
      verdict.check(peer.sendControl(junk), "control message not sent: " + junk);
    }

    // A body over the cap, holding a valid offer padded with spaces: dropped whole.
    Json::Value oversized(Json::arrayValue);
    writeText(mallory / "oversize.bin", "oversize");
    // JSON allows blanks after a value, so this body would parse and its offer would be valid; its
    // length is the only ground for dropping it. If it were taken, the request for oversize.bin
    // would fail the check in the serving loop.
    oversized.append(itemsMessage(mallory / "oversize.bin", kMallory));
    std::string big = jsonText(oversized);
    big.append(5u << 20, ' ');
    // An object id holds a number in its upper bits and a kind in the low seven: 0 for a message
    // body, 1 for the data of a file. Body 1 is therefore 128, while the file data for objId 3
    // travels as 3 * 128 + 1 = 385.
    verdict.check(peer.sendObject(1 * 128, big), "the oversized body was not taken");

    // Bodies of no meaning: not JSON, not an array, elements that are no objects, an offer
    // whose message is not text, an offer made in a third device's name.
    Json::Value notText(Json::arrayValue);
    Json::Value element(Json::objectValue);
    element["type"] = "content_items";
    element["from"] = kMallory;
    element["message"] = 42;
    notText.append(element);
    // append copies the element, so changing it here leaves the first entry with the number 42 and
    // makes a second one whose message is an object.
    element["message"] = Json::Value(Json::objectValue);
    notText.append(element);
    Json::Value thirdDevice(Json::arrayValue);
    writeText(mallory / "third.bin", "third");
    thirdDevice.append(itemsMessage(mallory / "third.bin", "third-device"));
    // Number 1 went to the oversized body. The five bodies below take 2 to 6, the sizeless offer 7
    // and the folder 8, so no two bodies share an id.
    int id = 2;
    for (const std::string& body :
         {std::string("\x01\x02 not json"), std::string("{\"type\":\"content_items\"}"),
          std::string("[1,\"two\",null]"), jsonText(notText), jsonText(thirdDevice)}) {
      verdict.check(peer.sendObject(id++ * 128, body), "a body was not taken");
    }

    // An offer whose item gives no size it could be held to: refused before anything is
    // asked for, and its sender told (a failure of code 4 for its record).
    writeText(mallory / "sizeless.bin", "sizeless");
    // The entries are JSON text inside a JSON member, so they have to be parsed, changed and
    // written back as text; the size cannot be altered in place.
    Json::Value sizeless = itemsMessage(mallory / "sizeless.bin", kMallory);
    Json::Value sizelessEntries;
    {
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      const std::string text = sizeless["message"].asString();
      std::string errors;
      verdict.check(
          reader->parse(text.data(), text.data() + text.size(), &sizelessEntries, &errors) &&
              sizelessEntries.isArray() && sizelessEntries.size() == 1,
          "the sizeless offer could not be made");
    }
    // Kept because the refusal names the record and not the file; it is looked up in the refused
    // set after the serving loop.
    const std::string sizelessRecord = sizelessEntries[0]["record_id"].asString();
    sizelessEntries[0]["filesize"] = "big";
    sizeless["message"] = jsonText(sizelessEntries);
    Json::Value sizelessBody(Json::arrayValue);
    sizelessBody.append(sizeless);
    verdict.check(peer.sendObject(id++ * 128, jsonText(sizelessBody)),
                  "the sizeless offer was not taken");

    // A folder whose own name and whose members' names try to leave the received store.
    auto folder = std::make_shared<sdk::channel::FolderCollection>("evil-id", "1", L"../../evil-folder");
    // The climbing name stands both in the collection and at the root of its tree, so it is tried
    // whichever of the two the receiver uses. The last argument tells a folder (true) from a file
    // (false).
    auto root = std::make_shared<sdk::channel::CollectionObject>("evil-id", L"../../evil-folder", true);
    for (const auto& [contentId, name] : members) {
      root->addChildren(std::make_shared<sdk::channel::CollectionObject>(contentId, name, false));
    }
    auto sub = std::make_shared<sdk::channel::CollectionObject>("sub-id", subName, true);
    sub->addChildren(std::make_shared<sdk::channel::CollectionObject>(subMember, L"escape-7.txt", false));
    root->addChildren(sub);
    folder->mTree = root;
    // Six direct members and the one in the subfolder: 7. The subfolder itself is not counted.
    folder->mItemCount = static_cast<int>(members.size()) + 1;
    folder->mSize = 1000;
    auto record =
        sdk::channel::ShareRecordFactory::createCollectionRecord(sdk::channel::SHARE_TYPE_SEND, folder);
    sdk::channel::ContentMessage message;
    message.mFrom = kMallory;
    message.mRecords.push_back(record);
    sdk::common::JsonPtr json;
    message.write(json);
    Json::Value offer(Json::arrayValue);
    offer.append(*json);
    verdict.check(peer.sendObject(id++ * 128, jsonText(offer)), "the folder was not offered");

    // Serves what is asked for until the receiver is quiet; only the folder's members may
    // be asked for.
    std::set<std::string> served;
    std::set<std::string> refused;
    for (;;) {
      // Every control message starts a new wait of four seconds, so the loop ends only after four
      // seconds of silence, not after a fixed time in all.
      auto control = peer.nextControl(4s);
      if (!control) break;
      auto request = airdrop_control::parseObject(*control);
      if (request && airdrop_control::intMember(*request, "type") == 3 &&
          airdrop_control::intMember(*request, "error") == 4) {
        // A refusal without a recordId is stored as an empty string, which cannot stand in for the
        // record looked for below. The message then falls through to the next check, which passes
        // over everything that is not a request.
        refused.insert(airdrop_control::stringMember(*request, "recordId").value_or(""));
      }
      if (!request || airdrop_control::intMember(*request, "type") != 2) continue;
      const auto contentId = airdrop_control::stringMember(*request, "contentId");
      const auto objId = airdrop_control::intMember(*request, "objId");
      if (!contentId || !objId) {
        verdict.fail("a malformed request: " + *control);
        continue;
      }
      // The dropped and refused offers have ids such as "mallory/oversize.bin" or
      // "mallory/third.bin", which lack "mallory/m". A request for one of them shows that the
      // receiver took a body it should have dropped.
      if (contentId->find("mallory/m") == std::string::npos) {
        verdict.fail("asked for what was never offered in a body it could take: " + *contentId);
        continue;
      }
      served.insert(*contentId);
      // objId comes from the other side and may be large. The product is formed in unsigned
      // arithmetic, where it wraps; a signed overflow would be undefined. For objId 3 the result
      // is 385.
      const auto objectId = static_cast<std::int32_t>(static_cast<std::uint32_t>(*objId) * 128u + 1u);
      // The leading "HOSTILE " marks the content, so the test can find these files afterwards
      // under whatever name or folder the receiver gave them.
      verdict.check(peer.sendObject(objectId, "HOSTILE " + *contentId), "a member not sent");
    }
    // served is a set, so a member asked for twice counts once and the comparison is with seven
    // different members.
    verdict.check(served.size() == members.size() + 1,
                  "members asked for: " + std::to_string(served.size()));
    verdict.check(refused.count(sizelessRecord) == 1, "the sizeless offer was not refused");

    // Thousands of message ids, none ever ended, each with a full frame.
    const std::vector<std::uint8_t> block(kADMaxPayload, '[');
    for (int k = 0; k < 4000; ++k) {
      // The numbers 1000 to 4999 lie above all those used before, and the low seven bits are 0, so
      // every frame begins a new message body instead of adding to an old one.
      if (!peer.sendFrame((1000 + k) * 128, ADFrameType::Data, block)) {
        verdict.fail("message frames not taken after " + std::to_string(k));
        break;
      }
    }
    // A frame longer than any frame may be: the receiver drops the stream and the session.
    std::vector<std::uint8_t> broken = makeADFrame(77 * 128, 0, {1, 2, 3});
    // The frame is built correctly and then spoiled in its header, so it announces far more than
    // the three bytes that follow. It goes out through sendRaw because it is no longer a frame
    // that could be built the normal way.
    broken[4] = 0xff;
    broken[5] = 0xff;
    peer.sendRaw(broken);
    // The end of the session shows only some time after the frame was sent, so it is polled for.
    // The check that follows decides the outcome.
    testing_support::waitUntil([&] { return !peer.connected(); }, testing_support::kPollLimit, {},
                               50ms);
    verdict.check(!peer.connected(), "the session outlived a broken frame");
    out.send("done");
    return verdict.code();
  });
  const auto attacked = hostile.wait(200s);
  EXPECT_TRUE(attacked.exited && attacked.exitCode == 0) << joined(attacked.lines);

  // Still up, and not grown by what it was sent (some 50 MiB of unended messages and a
  // 5 MiB body).
  ASSERT_EQ(0, ::kill(receive.pid(), 0)) << "the receiver died";
  const long rssAfter = peakRssKiB(receive.pid());
  // The limit is 48 * 1024 = 49152 KiB, or 48 MiB. That is less than the unended messages add up
  // to, so a receiver that kept them all would go over it.
  EXPECT_LT(rssAfter - rssBefore, 48 * 1024) << "peak RSS " << rssBefore << " -> " << rssAfter << " KiB";

  // Nothing it sent lies outside the received store, and nothing there is hidden.
  const fs::path store = home / "Documents" / "Received";
  int inStore = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = readAll(entry.path());
    // Files are picked by content and not by name, since the receiver may have renamed them. Its
    // own settings and other files lack the mark and are passed over.
    if (bytes.rfind("HOSTILE ", 0) != 0) continue;
    const fs::path relative = fs::relative(entry.path(), store);
    // A path outside the store comes out with a leading "..": home/escape-1.txt seen from
    // home/Documents/Received is "../../escape-1.txt".
    EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << entry.path();
    for (const auto& part : relative) EXPECT_NE('.', part.string()[0]) << entry.path();
    ++inStore;
  }
  // All seven must have landed. A receiver that dropped the files with bad names would pass the
  // checks in the loop, but not this one.
  EXPECT_EQ(static_cast<int>(members.size()) + 1, inStore);
  // The scan above covers only the receiver's home. Some of these targets lie in its parent folder
  // or in /tmp, so they are looked for by name.
  for (const fs::path& outside : {home / "absolute-target.txt", home / "escape-1.txt",
                                  home / "Documents" / "escape-1.txt", home.parent_path() / "escape-1.txt",
                                  home.parent_path() / "evil-folder", fs::path("/tmp/escape-6.txt")}) {
    EXPECT_FALSE(fs::exists(outside)) << outside;
  }

  // A well-behaved sender still gets its file through.
  const fs::path good = mHomes[1].path() / "Documents" / "good.bin";
  writeRandom(good, 3u << 20, 5);
  NsChild send = mNs->spawn(1, args(1, "Bob", {"send", "--to", "Alice", "--timeout", "60", good.string()}));
  const auto sent = send.wait(180s);
  EXPECT_TRUE(sent.exited && sent.exitCode == 0) << joined(sent.lines);
  // The receiver ends on Ctrl-C with what it received.
  std::vector<std::string> lines;
  // Goes through all lines gathered so far and returns a null value while there is no result for
  // good.bin. It is called during the wait and once more after the receiver has ended.
  const auto landed = [&] {
    for (const auto& r : named(events(lines), "result")) {
      if (r["name"].asString() == "good.bin") return r;
    }
    return Json::Value();
  };
  brindlow::test::waitForLine(receive, [&](const std::string&) {
    return !landed().isNull();
  }, &lines, 60s);
  ::kill(receive.pid(), SIGINT);
  const auto received = receive.wait(60s);
  // Lines printed after the last read are added before the final lookup, so a result that came
  // only at the end still counts.
  for (const auto& l : received.lines) lines.push_back(l);
  const Json::Value result = landed();
  ASSERT_FALSE(result.isNull()) << joined(lines);
  EXPECT_TRUE(result["success"].asBool()) << result.toStyledString();
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(fileBytes(result["path"].asString()) == fileBytes(good));
  // Only that the receiver ended by itself is required here; its exit code after the interrupt is
  // not checked.
  EXPECT_TRUE(received.exited) << joined(lines);
}

// A sender that stalls in the middle of a file while staying connected: its download is given
// up in bounded time, and another sender's file, waiting behind it, then arrives.
TEST_F(MultipeerHostileNetTest, ASenderThatStallsDoesNotHoldOtherSendersBack) {
  const fs::path mallory = mHomes[1].path() / "mallory";
  writeRandom(mallory / "stall.bin", 1u << 20, 9);
  NsChild receive = mNs->spawn(0, args(0, "Alice", {"receive", "--timeout", "230"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForEvent(receive, "ready", &lines, 30s)) << joined(lines);

  NsChild hostile = mNs->start(1, [&](const ChildChannel& out) {
    Verdict verdict{out};
    ScriptedNearbyPeer peer("Mallory");
    Json::Value context(Json::objectValue);
    context["id"] = kMallory;
    context["status"] = 1;
    std::string why;
    if (!peer.invite("Alice", jsonText(context), 30s, &why)) {
      verdict.fail(why);
      return verdict.code();
    }
    Json::Value offer(Json::arrayValue);
    offer.append(itemsMessage(mallory / "stall.bin", kMallory));
    verdict.check(peer.sendObject(128, jsonText(offer)), "the offer was not taken");
    for (;;) {
      auto control = peer.nextControl(30s);
      if (!control) {
        verdict.fail("the file was never asked for");
        return verdict.code();
      }
      auto request = airdrop_control::parseObject(*control);
      // Empty when the control message does not parse or has no integer objId; both are passed
      // over on the next line.
      const auto objId = request ? airdrop_control::intMember(*request, "objId") : std::nullopt;
      // boolMember gives an optional, and an empty one also differs from false. So a request
      // without isThumbnail is skipped just like one for a thumbnail, and only the file itself
      // gets the two frames.
      if (!objId || airdrop_control::boolMember(*request, "isThumbnail") != false) continue;
      // Two frames of the file, then nothing while the session lives on.
      const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(*objId) * 128u + 1u);
      const std::vector<std::uint8_t> block(kADMaxPayload, 7);
      verdict.check(peer.sendFrame(id, ADFrameType::Data, block) &&
                        peer.sendFrame(id, ADFrameType::Data, block),
                    "the first frames were not taken");
      break;
    }
    // Tells the test that the download has begun and is stuck. Bob is started only after this
    // line, so his file surely comes second.
    out.send("stalled");
    // The peer keeps reading to hold its session open; if it left, the download would fail for the
    // lost connection and not for the stall. The 200 seconds bound the child in case the receiver
    // never ends the session.
    const auto end = std::chrono::steady_clock::now() + 200s;
    while (peer.connected() && std::chrono::steady_clock::now() < end) peer.readFor(1s);
    return verdict.code();
  });
  std::string line;
  // If the child failed first, its "fail:" line is the one read here, and it is printed as the
  // reason.
  ASSERT_TRUE(hostile.readLine(&line, 60s) && line == "stalled") << line;

  const fs::path good = mHomes[1].path() / "Documents" / "good.bin";
  writeRandom(good, 2u << 20, 6);
  NsChild send = mNs->spawn(1, args(1, "Bob", {"send", "--to", "Alice", "--timeout", "60", good.string()}));
  const auto sent = send.wait(150s);
  EXPECT_TRUE(sent.exited && sent.exitCode == 0) << joined(sent.lines);
  // Null while no result of that name has been printed. The wait below needs both names, because
  // it takes no order between the failed file and the good one for granted.
  auto resultOf = [&](const std::string& name) {
    for (const auto& r : named(events(lines), "result")) {
      if (r["name"].asString() == name) return r;
    }
    return Json::Value();
  };
  brindlow::test::waitForLine(receive, [&](const std::string&) {
    return !resultOf("good.bin").isNull() && !resultOf("stall.bin").isNull();
  }, &lines, 30s);
  const Json::Value stalled = resultOf("stall.bin");
  ASSERT_FALSE(stalled.isNull()) << joined(lines);
  // The stalled file has to be reported, and as a failure; a download that was dropped without a
  // result would already have stopped the test above.
  EXPECT_FALSE(stalled["success"].asBool()) << stalled.toStyledString();
  const Json::Value landed = resultOf("good.bin");
  ASSERT_FALSE(landed.isNull()) << joined(lines);
  EXPECT_TRUE(landed["success"].asBool()) << landed.toStyledString();
  EXPECT_TRUE(fileBytes(landed["path"].asString()) == fileBytes(good));
  // Signal 0 delivers nothing and only asks whether the process can be signalled.
  EXPECT_EQ(0, ::kill(receive.pid(), 0)) << "the receiver died";
}

// A hostile receiver against `brindlow send`.
TEST_F(MultipeerHostileNetTest, AHostileReceiverIsServedOnlyWhatItWasOffered) {
  const fs::path documents = mHomes[1].path() / "Documents";
  writeRandom(documents / "offered.bin", 300000, 1);
  // Lies beside the offered file but is never passed to the send command, so a sender that checked
  // only the folder of a requested path would give it away.
  writeRandom(documents / "private.bin", 5000, 2);
  writeRandom(documents / "Trip" / "a.jpg", 20000, 3);
  writeRandom(documents / "Trip" / "day1" / "b.txt", 12345, 4);

  NsChild hostile = mNs->start(0, [&](const ChildChannel& out) {
    Verdict verdict{out};
    ScriptedNearbyPeer peer("Mallory");
    if (!peer.advertise({{"id", kMallory}, {"appId", "com.brindlow.linux"}, {"appVer", "1003"},
                         {"icon", "3"}, {"status", "2"}, {"osVer", "12"}})) {
      verdict.fail("cannot advertise");
      return verdict.code();
    }
    // The test starts the sender only after this line, so the peer can already be found when the
    // sender looks for it.
    out.send("advertising");
    std::string why;
    if (!peer.acceptPair(60s, &why)) {
      verdict.fail(why);
      return verdict.code();
    }
    // The message body: one object of a message id, ended.
    std::int32_t bodyId = -1;
    if (!peer.readUntil([&](const auto& frames) {
          for (const auto& f : frames) {
            // Only message bodies have the low seven bits at 0: 128 & 0x7f is 0, while file data
            // such as 129 gives 1. The End frame shows that all parts of the body have come, and
            // they are joined in order below.
            if ((f.id & 0x7f) == 0 && f.type == static_cast<std::uint8_t>(ADFrameType::End)) {
              bodyId = f.id;
              return true;
            }
          }
          return false;
        }, 30s)) {
      verdict.fail("no message body came");
      return verdict.code();
    }
    std::string body;
    for (const auto& f : peer.framesOf(bodyId)) body += text(f.payload);
    auto parsed = std::make_shared<Json::Value>();
    verdict.check(::parseJson(body, parsed) && parsed->isArray(), "body: " + body);
    sdk::channel::ShareRecordPtr item, folder;
    for (const Json::Value& element : *parsed) {
      const std::string type = sdk::channel::MessageFactory::getMessageType(element);
      // The two offers are packed differently: content_items holds its entries as JSON text that
      // has to be parsed again, while contents_notify holds them as a plain array.
      if (type == "content_items") {
        auto entries = std::make_shared<Json::Value>();
        ::parseJson(element["message"].asString(), entries);
        for (const Json::Value& entry : *entries) {
          item = sdk::channel::ShareRecordFactory::createReceivedItemRecord(
              std::make_shared<Json::Value>(entry));
          if (item) sdk::channel::ItemShareRecord::parseItemId(item);
        }
      } else if (type == "contents_notify") {
        for (const Json::Value& entry : element["contents"]) {
          folder = sdk::channel::ShareRecordFactory::create(entry);
        }
      }
    }
    // All requests below are made from these two records, so nothing can be tested without both of
    // them.
    if (!item || !item->getItem() || !folder || !folder->getCollection()) {
      verdict.fail("the body lacks the offers: " + body);
      return verdict.code();
    }
    const std::string fileType = BWUtils::contentTypeToNSString(item->getContentType());
    // Ids are the sender's paths, in whatever form it keeps them: a file beside the offered one
    // is named in the same form.
    const std::string privateId =
        (fs::path(item->getItem()->getId()).parent_path() / "private.bin").string();
    // Finds the file by its last name alone, because an id need not have the form of the paths
    // used here. This works only while every file name under Documents is different. A file that
    // is not found gives a text that cannot match its content.
    auto source = [&](const std::string& contentId) {
      for (const auto& entry : fs::recursive_directory_iterator(documents)) {
        if (entry.path().filename() == fs::path(contentId).filename()) return readAll(entry.path());
      }
      return std::string("(no such file)");
    };
    std::vector<std::string> memberIds;
    // A lambda cannot call itself by its own name, hence the std::function. It goes down into
    // subfolders and collects files only, so Trip gives two ids: a.jpg and day1/b.txt.
    std::function<void(const sdk::channel::CollectionObjectPtr&)> walk =
        [&](const sdk::channel::CollectionObjectPtr& node) {
          for (const auto& child : node->getChildren()) {
            if (child->mIsCollection) {
              walk(child);
            } else {
              memberIds.push_back(child->mId);
            }
          }
        };
    walk(folder->getCollection()->mTree);
    verdict.check(memberIds.size() == 2, "members: " + std::to_string(memberIds.size()));
    const std::string folderType = BWUtils::contentTypeToNSString(folder->getContentType());

    // Makes a proper request; the cases below spoil one member of it each. objId chooses where the
    // answer arrives: data for objId 100 would come as object 100 * 128 + 1 = 12801.
    auto request = [&](const std::string& recordId, const std::string& type,
                       const std::string& contentId, int objId) {
      Json::Value r(Json::objectValue);
      r["type"] = 2;
      r["recordId"] = recordId;
      r["contentType"] = type;
      r["contentId"] = contentId;
      r["isThumbnail"] = false;
      r["offset"] = 0;
      r["size"] = 0;
      r["objId"] = objId;
      return r;
    };
    // Requests it must refuse: what no record holds, an item of another record, a record
    // that does not exist, a wrong type, members of the wrong JSON type or range.
    std::vector<Json::Value> refused{
        request(item->mShareId, fileType, privateId, 100),
        request(item->mShareId, fileType, (documents / "private.bin").string(), 101),
        request(folder->mShareId, folderType, item->getItem()->getId(), 102),
        request("no-such-record", fileType, item->getItem()->getId(), 103),
        request(item->mShareId, "photo", item->getItem()->getId(), 104),
    };
    // From here on the record, type and content id are those of the offered file, so the one
    // spoiled member is the only ground for a refusal. Each case has its own objId, so an answer
    // would show which one was served.
    Json::Value r = request(item->mShareId, fileType, item->getItem()->getId(), 105);
    r["offset"] = "0";
    refused.push_back(r);
    r = request(item->mShareId, fileType, item->getItem()->getId(), 106);
    r["objId"] = "106";
    refused.push_back(r);
    r = request(item->mShareId, fileType, item->getItem()->getId(), 107);
    r["offset"] = -1;
    refused.push_back(r);
    r = request(item->mShareId, fileType, item->getItem()->getId(), 108);
    r["isThumbnail"] = 1;
    refused.push_back(r);
    r = request(item->mShareId, fileType, item->getItem()->getId(), 0);
    // 2 to the power of 40 does not fit in 32 bits, and cut down to them it is 0. An answer to it
    // would then arrive as object 1, which is why the check below starts at objId 0.
    r["objId"] = static_cast<Json::Int64>(1) << 40;
    refused.push_back(r);
    for (const auto& message : refused) peer.sendControl(jsonText(message));
    // A third device's failure and a notice of something the record does not hold change
    // nothing; the records still complete below.
    Json::Value failed(Json::objectValue);
    failed["type"] = 3;
    failed["deviceId"] = "third-device";
    failed["recordId"] = item->mShareId;
    // A failure carries the content type as a number, whereas the requests and the notice below
    // carry it as text.
    failed["contentType"] = static_cast<int>(item->getContentType());
    failed["error"] = 8;
    peer.sendControl(jsonText(failed));
    Json::Value exists(Json::objectValue);
    exists["type"] = 6;
    exists["recordId"] = item->mShareId;
    exists["contentType"] = fileType;
    exists["contentId"] = privateId;
    exists["size"] = 1;
    peer.sendControl(jsonText(exists));

    // Broken connections to the sender's own listener: a frame of no kind, and silence.
    std::vector<int> sockets;
    for (int k = 0; k < 4; ++k) {
      const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(peer.inviterPort());
      // A link-local address is valid on every interface, so the connection needs the interface
      // number as well; the address alone does not say where to go.
      to.sin6_scope_id = peer.inviterInterface();
      ::inet_pton(AF_INET6, peer.inviterAddress().c_str(), &to.sin6_addr);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        verdict.fail("cannot reach the sender's listener");
      } else if (k == 0) {
        const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff, 0x42, 1, 2, 3};
        [[maybe_unused]] auto n = ::write(fd, junk, sizeof junk);
      }
      // The sockets stay open until the proper requests are done, so the sender has to serve its
      // files while one broken and three silent connections hang on its listener.
      sockets.push_back(fd);
    }

    peer.readFor(3s);
    // That nothing was served can be judged only after a wait, hence the three seconds of reading
    // before this loop. The range takes in 100 to 108 and also 0 for the oversized objId.
    for (int objId = 0; objId <= 108; ++objId) {
      const auto frames = peer.framesOf(static_cast<std::int32_t>(objId * 128 + 1));
      verdict.check(frames.empty(), "served a refused request " + std::to_string(objId));
    }
    verdict.check(peer.connected(), "the session ended");

    // Then what it was offered, asked for properly, arrives whole.
    auto fetch = [&](const std::string& recordId, const std::string& type,
                     const std::string& contentId, int objId) {
      peer.sendControl(jsonText(request(recordId, type, contentId, objId)));
      const std::int32_t id = objId * 128 + 1;
      std::string bytes;
      const bool ended = peer.readUntil([&](const auto&) {
        for (const auto& f : peer.framesOf(id)) {
          if (f.type == static_cast<std::uint8_t>(ADFrameType::End)) return true;
        }
        return false;
      }, 30s);
      for (const auto& f : peer.framesOf(id)) bytes += text(f.payload);
      // The End frame is required as well as equal bytes, so an object that was never closed does
      // not pass as whole.
      verdict.check(ended && bytes == source(contentId), "not served whole: " + contentId);
    };
    // The numbers from 200 up lie outside the refused range, so a late answer to a refused request
    // cannot mix with these files.
    fetch(item->mShareId, fileType, item->getItem()->getId(), 200);
    int objId = 201;
    for (const auto& member : memberIds) fetch(folder->mShareId, folderType, member, objId++);
    for (int fd : sockets) ::close(fd);
    // The sender ends its records and its session.
    peer.readFor(2s);
    return verdict.code();
  });
  std::string line;
  ASSERT_TRUE(hostile.readLine(&line, 30s) && line == "advertising") << line;

  NsChild send = mNs->spawn(1, args(1, "Bob", {"send", "--to", "Mallory", "--timeout", "60",
                                              (documents / "offered.bin").string(),
                                              (documents / "Trip").string()}));
  // The peer is waited for first because it drives the exchange: the sender can finish only after
  // the peer has fetched the files.
  const auto attacked = hostile.wait(120s);
  EXPECT_TRUE(attacked.exited && attacked.exitCode == 0) << joined(attacked.lines);
  const auto sent = send.wait(120s);
  ASSERT_TRUE(sent.exited) << joined(sent.lines);
  EXPECT_EQ(0, sent.exitCode) << joined(sent.lines);
  const auto results = named(events(sent.lines), "result");
  // One result for each path on the command line: the folder counts once although it holds two
  // files.
  EXPECT_EQ(2u, results.size()) << joined(sent.lines);
  for (const auto& result : results) EXPECT_TRUE(result["success"].asBool()) << result.toStyledString();
}

}  // namespace
