#include "app/screens/transfer/BWSendProgressController.h"

#include <cmath>
#include <limits>

#include "app/content/BWContactItem.h"
#include "app/content/BWFileItem.h"
#include "app/library/BWContactExporter.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "core/channel/share/ShareRecord.h"
#include "platform/defaults/UserDefaults.h"
#include "screens/transfer/TransferTestSupport.h"

namespace transfer_test {
namespace {

using sdk::channel::STATUS_COMPLETED;
using sdk::channel::STATUS_FAILED;
using sdk::channel::STATUS_TRANSFERRING;

// A picker below the send screen, as the media picker is: it hears what the send screen tells
// it when it goes back.
class PickerStandIn : public ui::ViewController, public BWPickerContinuation {
 public:
  const char* className() const override { return "BWMediaPickerController"; }
  void setNeedClearSelected(bool clear) override { needClear = clear; }
  void setContinueUser(const BWUserInfoPtr& user) override {
    continueUser = user;
    told = true;
  }
  bool needClear = false;
  bool told = false;
  BWUserInfoPtr continueUser;
};

class SendScreen : public TransferScreens {
 protected:
  void open(bool permit, int records = 3, bool withPicker = true) {
    receiver = makeUser("R", "Rita", 2);
    for (int i = 0; i < records; ++i) {
      sharing.records.push_back(makeRecord(sdk::content::CONTENT_TYPE_FILE,
                                           "file" + std::to_string(i) + ".pdf", 1000 + i, false));
    }
    send = std::make_shared<BWSendProgressController>();
    send->setReceiver(receiver);
    send->setItems({std::make_shared<BWFileItem>("NSDocumentDirectory:/a.pdf")});
    send->setPermitContinueSend(permit);
    main = std::make_shared<BWMainController>();
    nav = std::make_shared<ui::NavigationController>(main);
    nav->setNavigationBarHidden(true);
    driver.setRoot(nav);
    driver.settle();
    if (withPicker) {
      picker = std::make_shared<PickerStandIn>();
      nav->pushViewController(picker, false);
    }
    nav->pushViewController(send, false);
    driver.settle();
  }
  const sdk::channel::ShareRecordPtr& core(int i) { return sharing.records[i]->getRecord(); }
  void finish(int i, bool ok, int32_t code = -1) {
    core(i)->setStatus(ok ? STATUS_COMPLETED : STATUS_FAILED);
    send->shareRecordSendResultWithError(core(i), ok, code);
  }
  std::string title() { return send->lblTitle->text(); }
  std::string counted(int done, int total) {
    return ui::formatLocalized("%@ %@ (%d/%d)", {BWLocalizedString("send_to"), std::string("Rita"),
                                                 int64_t(done), int64_t(total)});
  }

  BWUserInfoPtr receiver;
  std::shared_ptr<BWSendProgressController> send;
  std::shared_ptr<PickerStandIn> picker;
};

TEST_F(SendScreen, SendsOnceListsTheRecordsAndCountsFinishedOnes) {
  open(true);
  EXPECT_EQ(sharing.take(), (std::vector<std::string>{"send delegate", "send 1"}));
  EXPECT_EQ(send->rowCount(), 3u);
  EXPECT_EQ(title(), counted(0, 3));
  EXPECT_TRUE(send->activityIndicator->hidden());
  EXPECT_FALSE(send->btnRepick->enabled());
  // Progress: the start (0 bytes) and a record that is not transferring change nothing.
  core(0)->setStatus(STATUS_TRANSFERRING);
  send->shareRecordSentTotal(core(0), 0, 1000);
  send->shareRecordSentTotal(core(1), 500, 1001);
  EXPECT_EQ(send->getRecord({0, 1})->progress(), 0u);
  send->shareRecordSentTotal(core(0), 500, 1000);
  EXPECT_EQ(send->getRecord({0, 0})->progress(), 500u);
  auto cell =
      std::dynamic_pointer_cast<BWSendProgressCell>(send->tableView->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->lblProgress->text(), "50%");
  EXPECT_TRUE(render("send-progress"));
  finish(0, true);
  finish(1, false, sdk::channel::ERROR_CODE_NETWORK_ERROR);
  EXPECT_EQ(title(), counted(2, 3));
  finish(2, true);
  EXPECT_EQ(title(), counted(3, 3));
  EXPECT_TRUE(send->btnRepick->enabled());
  // A failed row shows its error; its button removes it, and both counts drop.
  cell =
      std::dynamic_pointer_cast<BWSendProgressCell>(send->tableView->cellForRowAtIndexPath({0, 1}));
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->lblError->hidden());
  EXPECT_TRUE(render("send-rows-finished"));
  ASSERT_TRUE(driver.tap(cell->button.get()));
  driver.settle();
  EXPECT_EQ(send->rowCount(), 2u);
  EXPECT_EQ(title(), counted(2, 2));
  EXPECT_TRUE(sharing.called("cancel send"));
  // A late result for the removed record changes nothing.
  send->shareRecordSendResultWithError(core(1), false, 1);
  EXPECT_EQ(send->rowCount(), 2u);
  // Appearing again (a screen presented over it went) sends nothing again.
  send->viewDidAppear(false);
  EXPECT_FALSE(sharing.called("send 1"));
}

// Pressing the button of a transferring row asks for the cancel and keeps the row.
TEST_F(SendScreen, CancellingARunningRecordKeepsItsRow) {
  open(false);
  core(0)->setStatus(STATUS_TRANSFERRING);
  auto cell =
      std::dynamic_pointer_cast<BWSendProgressCell>(send->tableView->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(driver.tap(cell->button.get()));
  driver.settle();
  EXPECT_TRUE(sharing.called("cancel send"));
  EXPECT_EQ(send->rowCount(), 3u);
}

// A lost receiver (code 6) fails every unfinished record at once, on the main loop, and lets
// the user pick again even when the screen was opened without that permission.
TEST_F(SendScreen, PeerLossFailsEveryUnfinishedRecord) {
  open(false);
  EXPECT_TRUE(send->btnRepick->hidden());
  finish(0, true);
  core(1)->setStatus(STATUS_TRANSFERRING);
  finish(2, false, sdk::channel::ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(title(), counted(3, 3));
  EXPECT_EQ(BWRecord::statusOfRecord(*send->getRecord({0, 1})), STATUS_FAILED);
  EXPECT_EQ(send->getRecord({0, 1})->errorCode(), sdk::channel::ERROR_CODE_PEER_DISCONNECTED);
  EXPECT_EQ(send->getRecord({0, 0})->errorCode(), -1);
  EXPECT_FALSE(send->btnRepick->hidden());
  EXPECT_TRUE(send->btnRepick->enabled());
  EXPECT_TRUE(send->permitContinueSend());
}

// Nothing could be offered: the spinner stops and the user can leave.
TEST_F(SendScreen, AnEmptySendStopsTheSpinner) {
  open(true, 0);
  EXPECT_TRUE(send->activityIndicator->hidden());
  EXPECT_EQ(title(), counted(0, 0));
  EXPECT_TRUE(send->btnRepick->enabled());
}

// Pick-again goes back to the picker with this receiver; leaving otherwise asks the survey in
// "zh-Hans" and in English of any region, and goes straight back in other languages.
TEST_F(SendScreen, ExitsByPermissionAndLanguage) {
  open(true);
  for (int i = 0; i < 3; ++i) finish(i, true);
  ASSERT_TRUE(driver.tap("btnRepick"));
  driver.advance(1);
  EXPECT_TRUE(picker->needClear);
  EXPECT_EQ(picker->continueUser, receiver);
  EXPECT_EQ(driver.stack().back(), picker.get());

  struct Case {
    const char* language;
    bool survey;
  } cases[] = {{"en-GB", true}, {"en", true}, {"zh-Hans", true}, {"zh-Hant", false}, {"fr", false}};
  for (const auto& c : cases) {
    driver.setRoot(nullptr);
    sharing.records.clear();
    BWSetStringsLanguage(c.language);
    // preferredLanguage reads the strings language's source: the setting of the language.
    platform::UserDefaults::standard().setStringList("AppleLanguages", {c.language});
    open(false);
    ASSERT_TRUE(driver.tap("btnClose"));
    driver.advance(1);
    if (c.survey) {
      ASSERT_EQ(driver.alerts().size(), 1u) << c.language;
      EXPECT_EQ(driver.alerts().front()->title(),
                BWLocalizedString("survey_cancel_sharing_question"));
      if (std::string(c.language) == "en-GB") {
        EXPECT_TRUE(render("send-survey"));
      }
      // Its cancel button leaves the screen as it was.
      ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("survey_cancel_button_text")));
      driver.advance(1);
      EXPECT_EQ(driver.stack().back(), send.get()) << c.language;
      ASSERT_TRUE(driver.tap("btnClose"));
      ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("survey_cancel_sharing_answer2")));
      driver.advance(1);
    }
    EXPECT_EQ(driver.stack().size(), 1u) << c.language;
    EXPECT_TRUE(picker->told) << c.language;
    EXPECT_FALSE(picker->continueUser) << c.language;
  }
  platform::UserDefaults::standard().remove("AppleLanguages");
}

// Finish stops sharing and the upload server and returns to the main screen.
TEST_F(SendScreen, FinishStopsSharing) {
  open(true);
  for (int i = 0; i < 3; ++i) finish(i, true);
  sharing.take();
  ASSERT_TRUE(driver.tap("btnOver"));
  driver.advance(1);
  driver.settle();
  const auto calls = sharing.take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "stop"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "uploader off"), calls.end());
  EXPECT_EQ(driver.stack().size(), 1u);
}

// The receivers that take one merged card, and the fraction a row shows.
TEST(SendRows, MergeTableAndFractions) {
  struct Receiver {
    const char* os;
    int32_t version;
    const char* channel;
    bool merged;
  } receivers[] = {
      {"android", 4020716, "Dev", true}, {"android", 4020716, "Play", false},
      {"android", 4020717, "", true},    {"ios", 2100, "", false},
      {"ios", 2101, "", true},           {"windows", 1, "", true},
      {"wp", 99999999, "Dev", false},
  };
  for (const auto& r : receivers) {
    BWUserInfo user;
    user.setOsType(r.os);
    user.setAppVer(r.version);
    user.setReleaseChannel(r.channel);
    EXPECT_EQ(BWContactExporter::receiverAcceptsMergedCard(user), r.merged)
        << r.os << " " << r.version;
  }
  const float nan = BWProgressView::progressLLByFull(0, 0);
  const float inf = BWProgressView::progressLLByFull(5, 0);
  struct Fraction {
    float value;
    int percent;
    double share;
  } fractions[] = {{0, 0, 0},  {0.999f, 99, 0.999}, {1.5f, 100, 1},
                   {-1, 0, 0}, {nan, 0, 0},         {inf, 100, 1}};
  for (const auto& f : fractions) {
    EXPECT_EQ(BWProgressView::percentOf(f.value), f.percent) << f.value;
    EXPECT_NEAR(BWProgressView::shareOf(f.value), f.share, 1e-6) << f.value;
    BWProgressView bar;
    bar.setFrame({0, 0, 100, 8});
    bar.setProgress(f.value);
    EXPECT_EQ(bar.fillShown(), f.share > 0) << f.value;
    if (f.share > 0) {
      EXPECT_NEAR(bar.progressImageView->frame().size.width, 100 * f.share, 0.01);
    }
  }
}

}  // namespace
}  // namespace transfer_test
