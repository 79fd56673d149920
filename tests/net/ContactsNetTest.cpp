// Contacts between two `brindlow` processes in two network namespaces: a contact of the
// sender's address book is sent as its own card bytes, imported on the receiver into its
// address book, and the received file and item row follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CliRuns.h"
#include "NetNs.h"
#include "NetNsTest.h"
#include "ServiceChild.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/network/BWNetworkManager.h"
#include "app/service/BWShareService.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentItem.h"
#include "fixtures/TempDir.h"
#include "fixtures/VCardFixtures.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"

using brindlow::test::ChildChannel;
using brindlow::test::events;
using brindlow::test::joined;
using brindlow::test::named;
using brindlow::test::NsChild;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

const std::string kAnnCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nN:;Ann;;;\r\n"
    "item1.TEL;type=pref:+47 555 0100\r\nitem1.X-ABLabel:_$!<Mobile>!$_\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:AAECAw\r\n QFBgcICQ==\r\nUID:ann-net\r\nEND:VCARD\r\n";

std::string sqlite3(const fs::path& db, const std::string& sql) {
  std::string output;
  const std::string command =
      "sqlite3 -batch '" + db.string() + "' \"" + sql + "\" 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

// Every name in the folder, hidden ones included, sorted.
std::vector<std::string> allEntries(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> cardFiles(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().front() != '.') out.push_back(entry.path());
  }
  return out;
}

// A receiver that accepts every sender and tells the parent what was offered ("offer
// <type> <id> <name>") and where each item was saved ("saved <absolute path>").
class Accepter : public BWShareServiceReceiveDelegate {
 public:
  Accepter(BWShareServicePtr service, const ChildChannel& out) : mService(service), mOut(out) {}
  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override {
    if (event == static_cast<int32_t>(sdk::channel::UserEventType::Connect)) {
      mService->acceptUserWithValue(user, true);
    }
  }
  void shareRecordBeginReceive(const std::vector<BWRecordPtr>& records) override {
    for (const BWRecordPtr& view : records) {
      auto item = view->getRecord() ? view->getRecord()->getItem() : nullptr;
      if (!item) continue;
      mOut.send("offer " + std::to_string(item->getContentType()) + " " + item->getId() + " " +
                sdk::common::WStringToString(item->getName()));
    }
  }
  void shareRecordReceivedTotal(const BWRecordPtr&, uint64_t, uint64_t) override {}
  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr&, const std::string&,
                                                const std::string& path) override {
    mOut.send("saved " + BWUtils::absolutePath(path));
  }
  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr&, bool, int32_t,
                                                    bool) override {}

 private:
  BWShareServicePtr mService;
  const ChildChannel& mOut;
};

class ContactsNetTest : public brindlow::test::TwoDeviceNetTest {
 protected:
  fs::path contacts(int i) const { return home(i) / "contacts"; }

  std::vector<std::string> args(int i, std::vector<std::string> command) const {
    std::vector<std::string> all{kBinary, "--home", home(i).string(), "--name",
                                 i == 0 ? "Alice" : "Bob", "--contacts", contacts(i).string(),
                                 "--json"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }
};

TEST_F(ContactsNetTest, ASentContactIsItsCardAndTheReceiverImportsItOnce) {
  testing_support::writeText(contacts(1) / "ann.vcf", kAnnCard);
  testing_support::writeText(contacts(1) / "bob.vcf", testing_support::kGoogleCard);

  NsChild receive = mNs->spawn(
      0, args(0, {"receive", "--yes", "--count", "1", "--timeout", "60", "--import-contacts"}));
  NsChild send = mNs->spawn(
      1, args(1, {"--http-port", "8080", "send", "--timeout", "60", "--contact", "Ann"}));
  const auto sent = send.wait(120s);
  const auto received = receive.wait(120s);
  ASSERT_EQ(0, sent.exitCode) << joined(sent.lines);
  ASSERT_EQ(0, received.exitCode) << joined(received.lines);

  const auto offers = named(received.lines, "offer");
  ASSERT_EQ(1u, offers.size()) << joined(received.lines);
  EXPECT_EQ("contact", offers[0]["type"].asString());
  EXPECT_EQ("+47 555 0100", offers[0]["tel_number"].asString());
  EXPECT_GT(offers[0]["tel_tag"].asInt(), 0);
  EXPECT_EQ(static_cast<int64_t>(kAnnCard.size()), offers[0]["size"].asInt64());

  const auto results = named(received.lines, "result");
  ASSERT_EQ(1u, results.size());
  const fs::path receivedFile = results[0]["path"].asString();
  const auto imports = named(received.lines, "contact_import");
  ASSERT_EQ(1u, imports.size()) << joined(received.lines);
  EXPECT_TRUE(imports[0]["success"].asBool());
  const int recordId = imports[0]["record_id"].asInt();
  EXPECT_GT(recordId, 0);

  // The receiver's address book gained exactly the card's bytes; the received file is gone.
  const auto cards = cardFiles(contacts(0));
  ASSERT_EQ(1u, cards.size());
  EXPECT_EQ(kAnnCard, testing_support::readText(cards[0]));
  EXPECT_FALSE(fs::exists(receivedFile)) << receivedFile;
  // The address books hold the cards and nothing of ours: sending wrote nothing into the
  // sender's, importing only the card into the receiver's; the ids are kept at home.
  EXPECT_EQ(allEntries(contacts(1)), (std::vector<std::string>{"ann.vcf", "bob.vcf"}));
  EXPECT_EQ(allEntries(contacts(0)), std::vector<std::string>{cards[0].filename().string()});
  EXPECT_EQ(cardFiles(home(0) / "Library" / "Application Support" / "contact-ids").size(), 1u);
  const fs::path db = home(0) / "Library" / "Application Support" / "brindlow.db";
  EXPECT_EQ(std::to_string(recordId) + "|1\n",
            sqlite3(db, "SELECT file_path, item_exist FROM item WHERE item_type='contact'"));

  // The receiver lists it; the id survives a restart.
  auto listed = mNs->spawn(0, args(0, {"library", "contacts"})).wait(60s);
  const auto rows = named(listed.lines, "contact");
  ASSERT_EQ(1u, rows.size()) << joined(listed.lines);
  EXPECT_EQ(recordId, rows[0]["id"].asInt());
  EXPECT_EQ("Ann", rows[0]["name"].asString());
  EXPECT_EQ("A", rows[0]["group"].asString());

  // The same card sent again adds nothing (its UID is in the book already).
  NsChild again = mNs->spawn(
      0, args(0, {"receive", "--yes", "--count", "1", "--timeout", "60", "--import-contacts"}));
  const auto resent = mNs->spawn(1, args(1, {"--http-port", "8080", "send", "--timeout", "60",
                                              "--contact", "ann"})).wait(120s);
  const auto second = again.wait(120s);
  ASSERT_EQ(0, resent.exitCode) << joined(resent.lines);
  EXPECT_EQ(1u, cardFiles(contacts(0)).size()) << joined(second.lines);
  const auto secondImports = named(second.lines, "contact_import");
  ASSERT_EQ(1u, secondImports.size());
  EXPECT_EQ(recordId, secondImports[0]["record_id"].asInt());
}

// Several contacts to a receiver that takes one combined card (it announces a version
// that does) go as one merged file of all their cards, offered under a "vcardfile_" id.
TEST_F(ContactsNetTest, SeveralContactsReachAReceiverThatTakesOneMergedCardAsOneFile) {
  const std::string bob = "BEGIN:VCARD\nVERSION:3.0\nFN:Bob\nTEL:2\nEND:VCARD\n";
  const std::string cy = "BEGIN:VCARD\nVERSION:2.1\nN:;Cy;;;\nEND:VCARD\n";
  testing_support::writeText(contacts(1) / "ann.vcf", kAnnCard);
  testing_support::writeText(contacts(1) / "b.vcf", bob);
  testing_support::writeText(contacts(1) / "c.vcf", cy);

  const fs::path receiverHome = home(0);
  NsChild receiver = mNs->start(0, [receiverHome](const ChildChannel& out) {
    return brindlow::test::runReceivingService(
        receiverHome, out,
        [&out](BWShareServicePtr service) { return std::make_shared<Accepter>(service, out); },
        60s, [] {
          // The facts a receiver that takes merged cards announces.
          BWUserInfo::localUser()->setOsType("android");
          BWUserInfo::localUser()->setAppVer(4020717);
          BWUserInfo::localUser()->setUserName("Droid");
        });
  });
  std::string line;
  ASSERT_TRUE(receiver.readLine(&line, 30s));
  ASSERT_EQ("running", line);

  const auto sent = mNs->spawn(1, args(1, {"--http-port", "0", "send", "--timeout", "60",
                                           "--contact", "Ann", "--contact", "Bob",
                                           "--contact", "Cy"})).wait(120s);
  ASSERT_EQ(0, sent.exitCode) << joined(sent.lines);
  ASSERT_TRUE(receiver.readLine(&line, 30s));
  ASSERT_EQ(0u, line.rfind("offer 4 vcardfile_", 0)) << line;
  // The file "(3)Ann,Bob,Cy.vcf" is offered under its name without extension.
  EXPECT_EQ("(3)Ann,Bob,Cy", line.substr(line.rfind(' ') + 1));
  ASSERT_TRUE(receiver.readLine(&line, 30s));
  ASSERT_EQ(0u, line.rfind("saved ", 0)) << line;
  EXPECT_EQ("(3)Ann,Bob,Cy.vcf", fs::path(line.substr(6)).filename().string());
  EXPECT_EQ(kAnnCard + "\n" + bob + "\n" + cy + "\n", testing_support::readText(line.substr(6)));
  EXPECT_FALSE(receiver.readLine(&line, 2s)) << "one offer only: " << line;
}

}  // namespace
